// Configuration, power, measurement, pin and packet lines against the virtual
// bench over TCP: the bench parses every line as a bridge would and answers
// with the element the engine waits for.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>

#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/streams/socket/stream.h"

namespace lines_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Gives each test its own temp folder, registry file, bench process and engine connected over
// loopback TCP. SetUp prepares the registry alone; a test calls Start itself, since the scenario
// has to be filled in before the bench launches. The tests then drive the engine and check both
// its results and, through State, what the bench recorded.
class BenchLines : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before Start builds the engine, so the variable already points at this test's own
        // file by the time any engine code runs.
        setenv("ORVANE_REGISTRY", registry_.c_str(), 1);
        // The stream is a temporary, so the file is flushed and closed when this statement ends.
        // It holds a section header and no values, which leaves every setting absent.
        std::ofstream(registry_) << "[Software\\Orvane\\Tplx]\n";
    }
    void TearDown() override {
        // The engine was built on the raw pointer from stream_, so it has to go first; the other
        // order would leave it holding a dangling pointer while it is destroyed.
        engine_.reset();
        stream_.reset();
        unsetenv("ORVANE_REGISTRY");
    }
    // A failed ASSERT returns from this helper only, not from the test that called it. Callers
    // therefore wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they would go on to use a null
    // engine_.
    void Start(VbenchScenario scenario = {}) {
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        stream_ = std::make_unique<CTplxOverSocket>();
        // The port is known only once the bench is running, so the address is put together after
        // its Start succeeds and set on the stream before Connect.
        std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream_->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
        ASSERT_EQ(engine_->Connect(), ESuccess) << engine_->GetLastErrorMsgString();
    }
    // Asks the bench for its state again on each call, so the value reflects the commands sent so
    // far. A missing key yields "(absent)", which makes a failed comparison readable.
    std::string State(const char* key) {
        auto state = bench_.TargetState();
        auto it = state.find(key);
        return it == state.end() ? std::string("(absent)") : it->second;
    }

    // Must stay above registry_, whose initializer uses it: members are built in declaration
    // order. Destruction runs in reverse, so the folder outlives the bench, stream and engine.
    testsupport::TempFolder temp_{"orvane-bench-lines"};
    const std::string registry_ = temp_ / "registry.ini";
    VbenchProcess bench_;
    std::unique_ptr<CTplxOverSocket> stream_;
    std::unique_ptr<CAPI> engine_;
};

// A namespace-scope constant, so the lambdas in the case table below can use it without a capture.
constexpr uint32_t kTimeout = 2000;

// One session in working order: configure, power up, measure, power off, deconfigure. ASSERT
// guards steps that later ones build on; EXPECT lets the rest of the run continue after a failure.
TEST_F(BenchLines, ConfigurePowerMeasureAndReset) {
    ASSERT_NO_FATAL_FAILURE(Start());  // the bench's bridge: type 18, firmware 1.25
    ASSERT_EQ(engine_->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow,
                                    kTimeout),
              ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindI2c);
    EXPECT_EQ(State("base64"), "yes");  // the setting absent means on, and this bridge takes it

    ASSERT_EQ(engine_->PowerOn(0, 3300, 1800, 0, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(State("powered"), "yes");
    float min = 0, max = 0, avg = 0;
    ASSERT_EQ(engine_->ReadDeviceVoltage(0, &min, &max, &avg, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_LE(min, avg);
    EXPECT_LE(avg, max);
    // The expected value is the 3300 given to PowerOn above, so an average from 3100 to 3500
    // passes.
    EXPECT_NEAR(avg, 3300, 200);
    ASSERT_EQ(engine_->ReadDeviceCurrent(0, &min, &max, &avg, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_GT(avg, 0);
    EXPECT_EQ(engine_->ReadDeviceLedCurrent(0, &min, &max, &avg, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();

    EXPECT_EQ(engine_->PulseResetPin(0, 50, ePulseLevelLow, ePinOutputOpenDrain, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Calibrate(kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->SetControllerOption("a", "b", kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->SetControllerOption("n", 7u, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->SetRmiBackdoor(0, true, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->SetRmiBackdoor(0, false, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->PowerOff(0, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    // Read from the bench rather than the engine, so it shows that the command took effect at the
    // other end.
    EXPECT_EQ(State("powered"), "no");
    EXPECT_EQ(engine_->Deconfig(0, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindI2c);  // the kind stays
    EXPECT_EQ(engine_->ResetController(kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
}

// All rows run on one connection with no Deconfig between them, so each configuration has to take
// over from the one before. The last row returns to I2C after a run of PS/2 rows, which shows that
// the kind can change back.
TEST_F(BenchLines, EveryBusConfigurationIsAnsweredWithItsElement) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        const char* name;
        // The configuration calls differ in their parameters; wrapping each in a lambda gives the
        // loop one signature to call.
        std::function<EError(CAPI&)> call;
        uint32_t kind;
    };
    const Case cases[] = {
        {"Smbus", [](CAPI& e) { return e.ConfigRmiOverSMBus(0, ePullupsOn, 100, uint16_t{0xA5}, kTimeout); },
         kTransactionKindSmbus},
        {"Native", [](CAPI& e) { return e.ConfigRmiNative(0, eAttentionLow, kTimeout); },
         kTransactionKindNative},
        {"Spi",
         [](CAPI& e) {
             return e.ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeMaster, ePullupsOn, eSlaveSelectActiveLow,
                                   0, 1000, 3, eAttentionLow, kTimeout);
         },
         kTransactionKindSpi},
        {"Ps2", [](CAPI& e) { return e.ConfigPs2(0, true, kTimeout); }, kTransactionKindPs2},
        {"RmiOverPs2", [](CAPI& e) { return e.ConfigRmiOverPs2(0, true, false, kTimeout); },
         kTransactionKindPs2},
        {"Mep3W", [](CAPI& e) { return e.ConfigMep3W(0, true, kTimeout); }, kTransactionKindPs2},
        {"MepSlaveOnly",
         [](CAPI& e) {
             return e.ConfigMepI2CSlaveOnly(0, true, 400, eAttentionLow, TMepToI2CAddr{32, 0x2c}, kTimeout);
         },
         kTransactionKindPs2},
        {"MepMasterSlave",
         [](CAPI& e) {
             return e.ConfigMepI2CMasterSlave(0, true, 0x20, TMepToI2CAddr{32, 0x2c}, kTimeout);
         },
         kTransactionKindPs2},
        {"Quad", [](CAPI& e) { return e.ConfigQuad(0, true, kTimeout); }, kTransactionKindPs2},
        {"Acw", [](CAPI& e) { return e.ConfigAcw(0, kTimeout); }, kTransactionKindPs2},
        {"I2cBool", [](CAPI& e) { return e.ConfigI2CReg(0, false, 100, eAttentionHigh, kTimeout); },
         kTransactionKindI2c},
    };
    for (const auto& c : cases) {
        // Adds the row's name to any failure in this pass. With EXPECT below, one failing row does
        // not stop the others.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*engine_), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(engine_->TransactionKind(), c.kind);
    }
}

TEST_F(BenchLines, PinsAndPackets) {
    VbenchScenario scenario;
    scenario.bridges[0].gpio_input = 5;
    scenario.bridges[0].mep_tx_element = true;
    ASSERT_NO_FATAL_FAILURE(Start(scenario));
    // Starts at a value other than the scenario's 5, so a read that reports success without
    // storing anything fails the next check.
    uint32_t value = 77;
    ASSERT_EQ(engine_->GpioRead(0, &value, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(engine_->GpioConfigure(0, 0x1, 0x2, 0, 0, 0, 0, 0, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->GpioWrite(0, 0x1, 0x1, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();

    const uint8_t bytes[] = {0xF4, 0x00};
    // Has to come before the first bus configuration in this test, because the refusal is what is
    // expected here. The pin calls above succeed without one.
    EXPECT_EQ(engine_->Packet_Tx(0, bytes, 2, kTimeout), EErrorTargetNotConfigured);
    ASSERT_EQ(engine_->ConfigMep3W(0, false, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    const TMepPacket packet{{0x03, 0x10, 0x20, 0x30, 0, 0, 0, 0}};
    EXPECT_EQ(engine_->Mep_Tx(0, &packet, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    // Switches the same target from the earlier packet configuration, so the sends below run under
    // this one.
    ASSERT_EQ(engine_->ConfigPs2(0, true, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Ps2_Tx(0, bytes, 2, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Packet_Tx(0, bytes, 2, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Packet_Tx(0, bytes, 2, 1, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Ps2_Inhibit(0, true), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(engine_->Ps2_Inhibit(0, false), ESuccess) << engine_->GetLastErrorMsgString();
}

TEST_F(BenchLines, AttentionPeriod) {
    VbenchScenario scenario;
    // Guarantees that modules[0] exists before the next line indexes it.
    scenario.bridges[0].modules.emplace_back();
    scenario.bridges[0].modules[0].attention_period = 12.5;
    ASSERT_NO_FATAL_FAILURE(Start(scenario));
    ASSERT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    ASSERT_EQ(engine_->PowerOn(0, kTimeout), ESuccess) << engine_->GetLastErrorMsgString();
    float min = 0, max = 0, avg = 0;
    ASSERT_EQ(engine_->MeasureAttentionPeriod(0, 0x14, eAttentionLow, &min, &max, &avg, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    // Accepts 10.5 to 14.5 around the period set in the scenario; the second call below is held to
    // the same range.
    EXPECT_NEAR(avg, 12.5, 2);
    ASSERT_EQ(engine_->ReadDeviceAttnPeriod(0, false, &min, &max, &avg, kTimeout), ESuccess)
        << engine_->GetLastErrorMsgString();
    EXPECT_NEAR(avg, 12.5, 2);
}

}  // namespace
