// F54 report capture against the bench's sensor modules: the report bytes, the
// settings put back after a capture, and every way a capture fails.

#include <gtest/gtest.h>

#include <vector>

#include "sensor/sensor_bench.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/log/buffer.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/sensor/f54_commands.h"
#include "tavrel/sensor/report_values.h"
#include "tavrel/sensor/sensor_test.h"

namespace capture_test {

using namespace sensor_bench;

// A sensor test that only captures, with the options a test picks.
class ProbeTest : public ISensorTest {
  public:
    ProbeTest(int32_t type, int32_t size, bool override55, bool suspend) {
        testName_ = "ProbeTest";
        reportType_ = type;
        reportSize_ = size;
        overrideF55Control3_ = override55;
        suspendSignalClarity_ = suspend;
        waitForIdleCommand_ = true;
        rows_ = kRows;
        columns_ = kColumns;
    }
    int32_t Run(const std::string& serialNumber) override {
        // The filler 0xEE makes the later checks meaningful: zeros in the buffer after a failure
        // must have been written by the capture.
        report.assign(ReportSize(), 0xEE);
        return CaptureOrReport(serialNumber, report) ? kResultPass : kResultFail;
    }
    // Must be called before Run, which sizes the report buffer from the settings in force at that
    // moment.
    void SetDimensions(int32_t rows, int32_t columns) {
        rows_ = rows;
        columns_ = columns;
    }

    std::vector<uint8_t> report;
};

// Gives the tests one bench pointer obtained from SensorBench::Get. Because modules can carry
// state from one test to the next, the tests reset the module they use before touching it.
class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bench_ = SensorBench::Get();
        ASSERT_NE(bench_, nullptr);
        // The log instance is shared by the whole process, so older messages are consumed first;
        // otherwise a search for a failure message could find one from an earlier test.
        LogBuffer::Instance().Consume();
    }

    SensorBench* bench_ = nullptr;
};

TEST_F(CaptureTest, AFullRawReportHoldsOneValuePerCellAndPutsTheTuningBack) {
    bench_->Reset(kHealthy);
    const std::string& serial = bench_->Serial(kHealthy);
    // Saved before the capture, because the override changes this register while the report is
    // taken.
    const std::vector<uint8_t> control3 = bench_->Peek(kHealthy, kF55Control3, 8);
    // A nonzero starting value is written so that the check after the capture can tell a restored
    // register from one left at 0.
    uint8_t clarity = 0x02;
    ASSERT_EQ(WriteNamedRegister(serial, Registers::kF54Control41, &clarity, 1), 0);

    ProbeTest probe(20, 0, true, true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.Run(serial), kResultPass);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.CaptureError(), "");
    // Two bytes per cell: 30 rows by 18 columns make the 1080 bytes that the failure messages
    // below mention.
    ASSERT_EQ(probe.report.size(), static_cast<size_t>(kRows * kColumns * 2));
    for (int16_t value : LittleEndianValues(probe.report)) {
        EXPECT_GE(value, 1980);
        EXPECT_LE(value, 2020);
    }
    // The F55 override and the suspended signal clarity last only for the capture.
    EXPECT_EQ(bench_->Peek(kHealthy, kF55Control3, 8), control3);
    uint8_t after = 0;
    ASSERT_EQ(ReadNamedRegister(serial, Registers::kF54Control41, &after, 1), 0);
    EXPECT_EQ(after, 0x02);
    // The get-report request must be finished by the time the capture returns.
    EXPECT_TRUE(IsGetReportClear(serial));
}

TEST_F(CaptureTest, TheF55OverrideReadsItsRegisterOnceAndWritesItTwice) {
    bench_->Reset(kHealthy);
    const std::string& serial = bench_->Serial(kHealthy);
    const std::string where = SensorBench::Where(kHealthy);
    const std::string address = std::to_string(kF55Control3);
    const std::vector<uint8_t> control3 = bench_->Peek(kHealthy, kF55Control3, 8);
    orvane::test::VbenchProcess& vbench = bench_->bench();
    // The counters are reset after the Peek above and queried before the Peek below, so the count
    // covers the span of the capture alone.
    ASSERT_EQ(vbench.Control("register-transfers " + where + " reset"), "ok");

    ProbeTest probe(20, 0, true, false);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.Run(serial), kResultPass);
    testing::internal::GetCapturedStdout();
    // One read saves the register, one write sets all four fields, one puts it back.
    EXPECT_EQ(vbench.Control("register-transfers " + where + " " + address), "ok reads=1 writes=2");
    EXPECT_EQ(bench_->Peek(kHealthy, kF55Control3, 8), control3);
}

TEST_F(CaptureTest, TheHighResistanceReportIsSixBytesWhateverTheImageSize) {
    bench_->Reset(kHealthy);
    ProbeTest probe(4, 6, false, true);
    // The size of 6 passed to the constructor decides the report length here. With a size of 0, as
    // in the NoRows case, zero rows make the capture fail.
    probe.SetDimensions(0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.Run(bench_->Serial(kHealthy)), kResultPass);
    testing::internal::GetCapturedStdout();
    // Six bytes make three 16-bit values, lowest byte first.
    EXPECT_EQ(LittleEndianValues(probe.report), (std::vector<int16_t>{500, 500, 500}));
}

struct FailureCase {
    const char* name;
    Module module;
    int32_t type;
    int32_t rows;
    const char* message;
};

// Adds the parameter to the existing fixture, so these cases share its set-up and log clearing.
class CaptureFailureTest : public CaptureTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CaptureFailureTest, FailsWithItsMessageAndAZeroedBuffer) {
    const FailureCase& c = GetParam();
    bench_->Reset(c.module);
    // The override is switched on so that the last check can show that the register was put back.
    ProbeTest probe(c.type, 0, true, false);
    probe.SetDimensions(c.rows, kColumns);
    testing::internal::CaptureStdout();
    EXPECT_EQ(probe.Run(bench_->Serial(c.module)), kResultFail);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(probe.CaptureError(), c.message);
    // The message must appear in three places: CaptureError, the console, and the shared log,
    // where the test's name precedes it.
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
    EXPECT_NE(LogBuffer::Instance().Unread().find(std::string("ProbeTest: ") + c.message), std::string::npos);
    for (uint8_t byte : probe.report) ASSERT_EQ(byte, 0);
    // The F55 override is written back on the failing paths too.
    EXPECT_EQ(bench_->Peek(c.module, kF55Control3, 8),
              (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

// The stuck and short-report cases need modules that misbehave; the other two provoke the failure
// on the healthy module through the report type or the row count. The function at the end turns
// the case name into the test's name, so names must be unique and hold just letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptureFailureTest,
    ::testing::Values(
        FailureCase{"StuckCommand", kStuckCommand, 20, kRows, "The device did not complete report type 20 (result 4099)"},
        FailureCase{"RefusedType", kHealthy, 99, kRows, "The device refused report type 99"},
        FailureCase{"ShortReport", kShortReport, 20, kRows,
                    "Could not read the 1080 bytes of report type 20 (result 4)"},
        FailureCase{"NoRows", kHealthy, 20, 0, "No report to capture: the sensor has 0 rows and 18 columns"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(CaptureTest, ABufferSmallerThanTheReportIsNotWritten) {
    bench_->Reset(kHealthy);
    ProbeTest probe(20, 0, false, false);
    std::vector<uint8_t> small(100, 0xEE);
    // CaptureReport is called directly because Run would size the buffer to fit. The 100 filler
    // bytes must survive, which shows that the size is checked before anything is stored.
    EXPECT_NE(probe.CaptureReport(bench_->Serial(kHealthy), small), 0);
    EXPECT_EQ(probe.CaptureError(), "The report of 1080 bytes does not fit the buffer of 100");
    for (uint8_t byte : small) ASSERT_EQ(byte, 0xEE);
}

TEST_F(CaptureTest, WaitCommandIdleGivesUpOnAStuckCommand) {
    bench_->Reset(kStuckCommand);
    const std::string& serial = bench_->Serial(kStuckCommand);
    // The module is idle until a command is sent. ForceUpdate then leaves its command pending and
    // returns 4099, after which the wait gives up with false.
    EXPECT_TRUE(WaitCommandIdle(serial));
    EXPECT_EQ(ForceUpdate(serial), 4099);
    EXPECT_FALSE(WaitCommandIdle(serial));
    // The get-report request is separate from the stuck update command, so it still reads as
    // clear.
    EXPECT_TRUE(IsGetReportClear(serial));
    // Clears the stuck command so that it does not stay behind on the module for later tests.
    bench_->Reset(kStuckCommand);
}

}  // namespace capture_test
