// CBC switching and the Begin/End preparation of a sensor test on a bench module.

#include <gtest/gtest.h>

#include "sensor/sensor_bench.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/sensor/cbc.h"
#include "tavrel/sensor/sensor_test.h"

namespace cbc_test {

using namespace sensor_bench;

// A failed read is recorded but does not end the test, because the expectation is non-fatal. The
// value starts at 0xEE rather than zero so that a buffer left untouched cannot pass for a cleared
// register.
uint8_t Read(const std::string& serial, const RegisterId& id) {
    uint8_t value = 0xEE;
    EXPECT_EQ(ReadNamedRegister(serial, id, &value, 1), 0);
    return value;
}

// A failed ASSERT_EQ returns only from this helper, so the calling test carries on after the
// recorded failure. The macro also needs the enclosing function to return void.
void Write(const std::string& serial, const RegisterId& id, uint8_t value) {
    ASSERT_EQ(WriteNamedRegister(serial, id, &value, 1), 0);
}

// The smallest concrete sensor test: Run passes without touching the device, so the register
// changes a test sees come from Begin and End. The two getters expose the protected flags in which
// Begin notes which CBC forms it found on.
class PreparedTest : public ISensorTest {
  public:
    explicit PreparedTest(const TestSettings& settings) {
        testName_ = "PreparedTest";
        ApplySettings(settings);
    }
    int32_t Run(const std::string&) override { return kResultPass; }
    bool ZeroDWasOn() const { return cbc0DWasOn_; }
    bool CbcWasOn() const { return cbcWasOn_; }
};

class CbcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = SensorBench::Get();
        ASSERT_NE(bench_, nullptr);
        // The bench is shared by the whole test program, so each test starts from the power-on
        // registers and TearDown resets them again for whatever runs next.
        bench_->Reset(kHealthy);
        serial_ = bench_->Serial(kHealthy);
    }
    void TearDown() override {
        // TearDown runs even when an assertion in SetUp failed, so the bench may still be null
        // here.
        if (bench_ != nullptr) bench_->Reset(kHealthy);
    }

    SensorBench* bench_ = nullptr;
    std::string serial_;
};

// With CBC set in both control 7 (0x10) and control 88 (0x20), only control 88 is cleared, and
// control 7 keeps its 0x10. The 0D form in control 57 is switched off separately. The state filled
// by SwitchOffCbc is what lets RestoreCbc bring back 0x20 and 0x10, so the same object must go to
// both calls.
TEST_F(CbcTest, BothCbcFormsOnSwitchesOnlyControl88AndRestoresIt) {
    Write(serial_, Registers::kF54Control7, 0x10);
    Write(serial_, Registers::kF54Control88, 0x20);
    Write(serial_, Registers::kF54Control57, 0x10);
    CbcState state;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SwitchOffCbc(serial_, state));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n Disabling 0D CBC\n Disabling CBC");
    EXPECT_TRUE(state.zeroDWasOn);
    EXPECT_TRUE(state.wasOn);
    EXPECT_EQ(Read(serial_, Registers::kF54Control88), 0x00);
    EXPECT_EQ(Read(serial_, Registers::kF54Control7), 0x10);
    EXPECT_EQ(Read(serial_, Registers::kF54Control57), 0x00);

    testing::internal::CaptureStdout();
    RestoreCbc(serial_, state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Restoring 0D CBCRestoring CBC");
    EXPECT_EQ(Read(serial_, Registers::kF54Control88), 0x20);
    EXPECT_EQ(Read(serial_, Registers::kF54Control57), 0x10);
}

// On a freshly reset module no CBC bit is set. SwitchOffCbc still returns true, since having
// nothing to switch off is not a failure, and the false flags keep RestoreCbc silent.
TEST_F(CbcTest, NothingOnSwitchesNothingAndRestoresNothing) {
    CbcState state;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(SwitchOffCbc(serial_, state));
    RestoreCbc(serial_, state);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(state.zeroDWasOn);
    EXPECT_FALSE(state.wasOn);
}

TEST_F(CbcTest, BeginNarrowsTheDeviceAndEndPutsItBack) {
    Write(serial_, Registers::kF01Control0, 0x01);
    Write(serial_, Registers::kF01Control1, 0x07);
    Write(serial_, Registers::kF54Control88, 0x20);
    TestSettings settings;
    settings.DisableCbc = 1;
    settings.DisableInterrupt = 1;
    settings.SetNoSleep = 1;
    PreparedTest test(settings);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test.Begin(serial_));
    EXPECT_TRUE(test.CbcWasOn());
    EXPECT_FALSE(test.ZeroDWasOn());
    // The old content of control 0 is kept and bit 2 is added: 0x01 | 0x04 = 0x05. Control 1 is
    // replaced instead, from 0x07 to 0x08.
    EXPECT_EQ(Read(serial_, Registers::kF01Control0), 0x05);
    EXPECT_EQ(Read(serial_, Registers::kF01Control1), 0x08);
    EXPECT_EQ(Read(serial_, Registers::kF54Control88), 0x00);
    test.End(serial_);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Read(serial_, Registers::kF01Control0), 0x01);
    EXPECT_EQ(Read(serial_, Registers::kF01Control1), 0x07);
    EXPECT_EQ(Read(serial_, Registers::kF54Control88), 0x20);
}

// With ResetAtTheEnd the values saved by Begin are not written back. The 0x20 put into control 88
// beforehand is therefore gone after End, where the test above gets it back.
TEST_F(CbcTest, ResetAtTheEndRestoresNothingButTheDevicesOwnPowerOnState) {
    const uint8_t powerOnEnable = Read(serial_, Registers::kF01Control1);
    Write(serial_, Registers::kF54Control88, 0x20);
    TestSettings settings;
    settings.DisableCbc = 1;
    settings.DisableInterrupt = 1;
    settings.SetNoSleep = 1;
    settings.ResetAtTheEnd = 1;
    PreparedTest test(settings);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(test.Begin(serial_));
    // The count is taken after Begin, so the difference of one below belongs to End alone and
    // earlier resets of the module do not matter.
    const auto resets = std::stoul(bench_->bench().ModuleState(SensorBench::Where(kHealthy))["resets"]);
    test.End(serial_);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(console.find("Restoring"), std::string::npos) << console;
    EXPECT_EQ(std::stoul(bench_->bench().ModuleState(SensorBench::Where(kHealthy))["resets"]), resets + 1);
    // The reset brought back the power-on registers; the next access selects the page again.
    EXPECT_EQ(Read(serial_, Registers::kF01Control1), powerOnEnable);
    EXPECT_EQ(Read(serial_, Registers::kF01Control0), 0x00);
    EXPECT_EQ(Read(serial_, Registers::kF54Control88), 0x00);
}

}  // namespace cbc_test
