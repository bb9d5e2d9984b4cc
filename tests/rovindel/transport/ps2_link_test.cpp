// The PS/2 link against the bench's PS/2 module behind the bridge library:
// the backdoor at start, register writes and reads in normal and turbo mode
// with their byte counts, 0xFE answers, bytes left over, bytes lost to a full
// ring, late answers, the reset acknowledgement and a library without packets.
#include "support/timing.h"
#include "transport/bench_engine.h"

namespace rovindel::test {
namespace ps2_link_test {

orvane::test::VbenchScenario Ps2Scenario() {
    orvane::test::VbenchModule module = FlashModule(Link::kI2c, "");
    module.registers = {{0x0060, {0x11, 0x22, 0x33, 0x44, 0x55}}};
    return ScenarioWith(Link::kI2c, module);
}

class Ps2LinkTest : public BenchEngine {
  protected:
    // Binds the bridge library for PS/2 and starts the module as a command would.
    void OpenPs2(bool turbo, const orvane::test::VbenchScenario& scenario = Ps2Scenario()) {
        StartBench(Link::kI2c, scenario);
        if (HasFatalFailure()) return;
        flash_ = std::make_unique<ReflashFuncs>(&errors_, nullptr);
        flash_->libraryFolder = ORVANE_BIN_DIR;
        flash_->callbacks.AddKeyedMessage(&BenchEngine::Collect, this);
        SetPhysicalProtocol(flash_->settings, kProtocolPs2);
        flash_->settings.ps2Turbo = turbo;
        flash_->settings.ui.attention = 0;
        flash_->settings.bootloader.attention = 0;
        ASSERT_EQ(Run([&] { flash_->EnsureInitialized(); }), 0u) << LastError();
        ASSERT_EQ(Run([&] { flash_->PowerCycleAndConfigure(); }), 0u) << LastError();
    }

    // The bench's "ps2" counters and mode, after which they start again from 0.
    std::map<std::string, std::string> Ps2State(bool reset = false) {
        std::string reply = bench_.Control(reset ? "ps2 reset" : "ps2");
        std::map<std::string, std::string> fields;
        size_t at = reply.find(' ');
        while (at != std::string::npos) {
            const size_t end = reply.find(' ', at + 1);
            const std::string field = reply.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            const size_t equals = field.find('=');
            if (equals != std::string::npos) fields[field.substr(0, equals)] = field.substr(equals + 1);
            at = end;
        }
        return fields;
    }

    std::string Registers(uint16_t address, int count) {
        return bench_.Control("reg-read " + std::to_string(address) + " " + std::to_string(count));
    }
};

class Ps2ModeTest : public Ps2LinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(Ps2ModeTest, RegistersAreWrittenAndReadBackThroughTheBackdoor) {
    const bool turbo = GetParam();
    OpenPs2(turbo);
    if (HasFatalFailure()) return;
    auto state = Ps2State(true);
    EXPECT_EQ(state["mode"], "rmi");
    // The backdoor at start: one byte in turbo mode, eleven otherwise.
    EXPECT_EQ(state["received"], turbo ? "1" : "11");

    const uint8_t data[] = {0xA5, 0x3C};
    ASSERT_EQ(flash_->WriteRegister(0x0061, data, 2), ESuccess);
    state = Ps2State(true);
    // Address mark, address byte, two data bytes: four packets; every byte acknowledged.
    EXPECT_EQ(state["packets"], "4");
    EXPECT_EQ(state["received"], turbo ? "7" : "25");
    EXPECT_EQ(state["sent"], turbo ? "7" : "25");
    EXPECT_EQ(Registers(0x60, 4), "ok 11A53C44");

    uint8_t buffer[5] = {};
    ASSERT_EQ(flash_->ReadRegister(0x0060, buffer, 5), ESuccess);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 5), (std::vector<uint8_t>{0x11, 0xA5, 0x3C, 0x44, 0x55}));
    // Two status requests of three bytes fill five.
    EXPECT_EQ(Ps2State()["packets"], "4");

    // The page goes through the page-select register.
    ASSERT_EQ(Run([&] { flash_->WritePageSelect(1); }), 0u) << LastError();
    const uint8_t high = 0x77;
    ASSERT_EQ(flash_->WriteRegister(0x0110, &high, 1), ESuccess);
    EXPECT_EQ(Registers(0x0110, 1), "ok 77");
    EXPECT_FALSE(Said("Warning"));
}

INSTANTIATE_TEST_SUITE_P(NormalAndTurbo, Ps2ModeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Turbo" : "Normal"; });

TEST_F(Ps2LinkTest, ResendAnswersFailWithNineAfterTenAttempts) {
    OpenPs2(false);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bench_.Control("ps2-fault resend"), "ok");
    Ps2State(true);
    const uint8_t value = 0x99;
    EXPECT_EQ(flash_->WriteRegister(0x0060, &value, 1), EErrorResponsePacket);
    // Each attempt ends at its address mark.
    EXPECT_EQ(Ps2State()["packets"], "10");
    EXPECT_EQ(Registers(0x60, 1), "ok 11");
    // A few refusals are outlasted by the attempts.
    ASSERT_EQ(bench_.Control("ps2-fault resend 3"), "ok");
    EXPECT_EQ(flash_->WriteRegister(0x0060, &value, 1), ESuccess);
    EXPECT_EQ(Registers(0x60, 1), "ok 99");
}

TEST_F(Ps2LinkTest, BytesLeftFromAnEarlierExchangeAreFlushedWithAWarning) {
    OpenPs2(true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bench_.Control("ps2-fault over 2"), "ok");
    const uint8_t value = 0x5A;
    EXPECT_EQ(flash_->WriteRegister(0x0062, &value, 1), ESuccess);
    EXPECT_TRUE(Said("Warning: flushing unprocessed data (2 bytes) in PS/2 receive buffer!"));
    EXPECT_EQ(Registers(0x62, 1), "ok 5A");
}

TEST_F(Ps2LinkTest, BytesLostToAFullRingFailTheExchangeAndAreReported) {
    OpenPs2(true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(bench_.Control("ps2-fault over 300"), "ok");
    uint8_t page = 0xEE;
    EXPECT_EQ(flash_->ReadRegister(0xFF, &page, 1), EErrorResponsePacket);
    EXPECT_TRUE(Said("Warning: PS/2 receive buffer overflow, 45 bytes lost, 256 bytes flushed!"));
    // Once the device behaves, the next exchange starts clean.
    ASSERT_EQ(bench_.Control("ps2-fault none"), "ok");
    EXPECT_EQ(flash_->ReadRegister(0xFF, &page, 1), ESuccess);
    EXPECT_EQ(page, 0);
}

TEST_F(Ps2LinkTest, ALateAcknowledgementIsATimeOutAndIsFlushedLater) {
    OpenPs2(true);
    if (HasFatalFailure()) return;
    // Late but within the acknowledgement wait: nothing is amiss.
    ASSERT_EQ(bench_.Control("ps2-fault late 20"), "ok");
    EXPECT_EQ(flash_->PS2AddressMark(), ESuccess);
    ASSERT_EQ(bench_.Control("ps2-fault late 600"), "ok");
    EXPECT_EQ(flash_->PS2AddressMark(), EErrorReadTimeout);
    ASSERT_EQ(bench_.Control("ps2-fault none"), "ok");
    // The late byte is due 600 ms after the transmission; the next command goes once it waits in
    // the receive buffer.
    ASSERT_TRUE(orvane::test::WaitUntil([&] { return flash_->ps2Receive.Waiting() > 0; }));
    EXPECT_EQ(flash_->PS2AddressMark(), ESuccess);
    EXPECT_TRUE(Said("Warning: flushing unprocessed data (1 bytes) in PS/2 receive buffer!"));
}

TEST_F(Ps2LinkTest, AResetIsAcknowledgedAndTheBackdoorOpenedAgain) {
    OpenPs2(false);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run([&] { flash_->ReadPageDescriptionTable(true); }), 0u) << LastError();
    Ps2State(true);
    ASSERT_EQ(Run([&] { flash_->ResetDevice(); }), 0u) << LastError();
    auto state = Ps2State();
    EXPECT_EQ(state["resets"], "1");
    EXPECT_EQ(state["mode"], "rmi");
    EXPECT_EQ(bench_.ModuleState()["resets"], "1");
    // Nothing waits: the acknowledgement was taken, and a missing one is a time-out.
    EXPECT_EQ(flash_->Ps2ResetAcknowledgement(), EErrorReadTimeout);
    // Anything but 0xAA 0x00 is the wrong answer.
    ASSERT_EQ(bench_.Control("ps2-fault over 2"), "ok");
    EXPECT_EQ(flash_->PS2AddressMark(), ESuccess);
    EXPECT_EQ(flash_->Ps2ResetAcknowledgement(), EErrorResponsePacket);
}

TEST_F(Ps2LinkTest, FlashEnableIsAcknowledgedAsARestartAndTheBootloaderAnswersThroughTheBackdoor) {
    OpenPs2(true);
    if (HasFatalFailure()) return;
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->QueryDeviceInfo(), 0u); }), 0u) << LastError();
    Ps2State(true);
    ASSERT_EQ(Run([&] { ASSERT_EQ(flash_->EnterBootloader(true), 0u); }), 0u) << LastError();
    EXPECT_TRUE(flash_->inBootloader);
    auto state = Ps2State();
    EXPECT_EQ(state["resets"], "1");
    EXPECT_EQ(state["mode"], "rmi");
    EXPECT_FALSE(Said("Warning"));
}

TEST_F(Ps2LinkTest, ALibraryWithoutPacketsFailsTheSendWithItsResult) {
    orvane::test::VbenchScenario scenario = FlashScenario(Link::kHidUsb, "");
    StartBench(Link::kHidUsb, scenario);
    if (HasFatalFailure()) return;
    flash_ = std::make_unique<ReflashFuncs>(&errors_, nullptr);
    flash_->libraryFolder = ORVANE_BIN_DIR;
    SetPhysicalProtocol(flash_->settings, kProtocolPs2);
    // In-system picks the HID library, which has no packet bus.
    flash_->settings.inSystem = true;
    ASSERT_EQ(Run([&] { flash_->EnsureInitialized(); }), 0u) << LastError();
    EXPECT_EQ(Run([&] { flash_->PS2AddressMark(); }), 66u);
    EXPECT_NE(LastError().find("[201]"), std::string::npos) << LastError();
    EXPECT_NE(LastError().find("Function : RMIFuncs::PS2AddressMark\nPacketTx fail \n\ttarget:0 \n\tdata:0xE7"),
              std::string::npos)
        << LastError();
}

}  // namespace ps2_link_test
}  // namespace rovindel::test
