// The bench's PS/2 face of a module: acknowledgements, the reset answer, the backdoor into RMI
// mode, register writes and reads in both byte encodings, and the fault switches.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace ps2_front_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchModule;
using orvane::test::VbenchScenario;

const std::string kPowerOk = "<power status=\"ok\"/>";
const std::string kBackdoor = "F5E801E803E803E803F314";

std::string Answer(const std::string& hex) {
    return "<ps2 pd=\"" + hex + "\"/>";
}

std::string Acks(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "FA";
    return text;
}

// One data byte as four set-resolution commands, two bits each, high bits first.
std::string Encoded(uint8_t value) {
    static const char* kGroups[] = {"00", "01", "02", "03"};
    std::string text;
    for (int shift = 6; shift >= 0; shift -= 2) text += std::string("E8") + kGroups[(value >> shift) & 3];
    return text;
}

class Ps2FrontTest : public LineBenchSuite<Ps2FrontTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        VbenchModule module;
        module.registers = {{0x0040, {0x11, 0x22, 0x33, 0x44, 0x55}}};
        scenario.bridges[0].modules = {module};
        StartBench(scenario);
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LineBenchSuite::SetUp());
        ASSERT_EQ(Ask("target=0 config ps2 pl=ps2 resendEnable=no"), "<ok/>");
        ASSERT_EQ(Ask("target=0 power on vdd=3300 vpu=1800"), kPowerOk);
    }

    // The device's answer to one transmission (the line after the bridge's <ok/>).
    std::string Tx(const std::string& hex) {
        std::string reply = Ask("target=0 ps2 tx=" + hex);
        if (reply != "<ok/>") return "reply " + reply;
        return client_.ReadLine().value_or("no answer");
    }

    std::string Register(uint16_t address, int count) {
        return bench_->Control("reg-read " + std::to_string(address) + " " + std::to_string(count));
    }
};

TEST_F(Ps2FrontTest, APlainDeviceAcknowledgesEveryByteAndAnswersAReset) {
    EXPECT_EQ(Tx("E7"), Answer("FA"));
    EXPECT_EQ(Tx("E803F314"), Answer("FAFAFAFA"));
    EXPECT_EQ(Tx("FF"), Answer("FAAA00"));
    // Without the backdoor nothing reaches the registers.
    EXPECT_EQ(Tx("E7" + Encoded(0x40) + Encoded(0x99)), Answer(Acks(17)));
    EXPECT_EQ(Register(0x40, 1), "ok 11");
    EXPECT_EQ(bench_->Control("ps2"), "ok mode=ps2 packets=4 received=23 sent=25 resends=0 resets=1 fault=none");
}

TEST_F(Ps2FrontTest, TheBackdoorOpensRmiModeForEncodedWritesAndReads) {
    EXPECT_EQ(Tx(kBackdoor), Answer(Acks(11)));
    EXPECT_EQ(bench_->Control("ps2").substr(0, 11), "ok mode=rmi");
    // Address mark, address 0x41, then two data bytes to consecutive registers.
    EXPECT_EQ(Tx("E7"), Answer("FA"));
    EXPECT_EQ(Tx(Encoded(0x41)), Answer(Acks(8)));
    EXPECT_EQ(Tx(Encoded(0xA5)), Answer(Acks(8)));
    EXPECT_EQ(Tx(Encoded(0x3C)), Answer(Acks(8)));
    EXPECT_EQ(Register(0x40, 4), "ok 11A53C44");
    // A read: address, then three bytes per status request.
    EXPECT_EQ(Tx("E7" + Encoded(0x40)), Answer(Acks(9)));
    EXPECT_EQ(Tx("E9"), Answer("FA11A53C"));
    EXPECT_EQ(Tx("E9"), Answer("FA4455" "00"));
}

TEST_F(Ps2FrontTest, TurboBackdoorAndSampleRateBytesReachThePageSelectedRegisters) {
    EXPECT_EQ(Tx("82"), Answer("FA"));
    // Page 1 through register 0xFF, then 0x0110.
    EXPECT_EQ(Tx("E7F3FFF301"), Answer("FAFAFAFAFA"));
    EXPECT_EQ(Tx("E7F310F377F388"), Answer("FAFAFAFAFAFAFA"));
    EXPECT_EQ(Register(0x0110, 2), "ok 7788");
    EXPECT_EQ(Tx("E7F310E9"), Answer("FAFAFAFA778800"));
}

TEST_F(Ps2FrontTest, AnF01ResetAnswersAaThenLeavesRmiMode) {
    ASSERT_EQ(Tx("82"), Answer("FA"));
    // F01's command register of the default table is 0x15.
    EXPECT_EQ(Tx("E7F315F301"), Answer("FAFAFAFAFAAA00"));
    EXPECT_EQ(bench_->Control("module").find("resets=1") != std::string::npos, true);
    EXPECT_EQ(bench_->Control("ps2").substr(0, 11), "ok mode=ps2");
}

TEST_F(Ps2FrontTest, AnUnpoweredModuleSaysNothing) {
    ASSERT_EQ(Ask("target=0 power off"), kPowerOk);
    EXPECT_EQ(Ask("target=0 ps2 tx=E7"), "<ok/>");
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(200)));
}

TEST_F(Ps2FrontTest, FaultsResendOverDeliverAndAnswerLate) {
    ASSERT_EQ(bench_->Control("ps2-fault resend 1"), "ok");
    EXPECT_EQ(Tx("E7E7"), Answer("FEFA"));
    ASSERT_EQ(bench_->Control("ps2-fault resend"), "ok");
    EXPECT_EQ(Tx("E7E7"), Answer("FEFE"));
    ASSERT_EQ(bench_->Control("ps2-fault over 3"), "ok");
    EXPECT_EQ(bench_->Control("ps2-fault"), "ok over 3");
    EXPECT_EQ(Tx("E7"), Answer("FAEEEEEE"));
    // 2 s late: the quiet stretch below ends before it on a loaded machine too.
    ASSERT_EQ(bench_->Control("ps2-fault late 2000"), "ok");
    EXPECT_EQ(Ask("target=0 ps2 tx=E7"), "<ok/>");
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(150)));
    EXPECT_EQ(client_.ReadLine(std::chrono::milliseconds(5000)).value_or("none"), Answer("FA"));
    EXPECT_EQ(bench_->Control("ps2-fault late"), "error ps2-fault takes none, resend [N], late MS, over N or erase-late MS [N]");
    // restore brings back the scenario's fault (none).
    ASSERT_TRUE(bench_->Restore());
    EXPECT_EQ(bench_->Control("ps2-fault"), "ok none");
}

// The scenario's fault holds from the start and comes back with restore.
class Ps2ScenarioFaultTest : public LineBenchSuite<Ps2ScenarioFaultTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        VbenchModule module;
        module.extra = "ps2_fault = resend 1\n";
        scenario.bridges[0].modules = {module};
        StartBench(scenario);
    }
};

TEST_F(Ps2ScenarioFaultTest, TheFirstAcknowledgementIsAResendRequest) {
    ASSERT_EQ(Ask("target=0 config ps2 pl=ps2 resendEnable=yes"), "<ok/>");
    ASSERT_EQ(Ask("target=0 power on vdd=3300 vpu=1800"), kPowerOk);
    EXPECT_EQ(bench_->Control("ps2-fault"), "ok resend 1");
    ASSERT_EQ(Ask("target=0 ps2 tx=E7E7"), "<ok/>");
    EXPECT_EQ(client_.ReadLine().value_or("none"), Answer("FEFA"));
}

// A module with F34: an erase-all command written over PS/2 leaves the device
// busy erasing. It hears nothing meanwhile and acknowledges the command late.
class Ps2EraseLateTest : public LineBenchSuite<Ps2EraseLateTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchScenario scenario;
        VbenchModule module;
        module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
        module.extra = "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = 4\nconfig_blocks = 2\n"
                       "ps2_fault = erase-late 2000\n";
        scenario.bridges[0].modules = {module};
        StartBench(scenario);
    }
};

TEST_F(Ps2EraseLateTest, TheEraseCommandIsAcknowledgedLateAndNothingIsHeardMeanwhile) {
    ASSERT_EQ(Ask("target=0 config ps2 pl=ps2 resendEnable=no"), "<ok/>");
    ASSERT_EQ(Ask("target=0 power on vdd=3300 vpu=1800"), kPowerOk);
    EXPECT_EQ(bench_->Control("ps2-fault"), "ok erase-late 2000 1");
    ASSERT_EQ(Ask("target=0 ps2 tx=82"), "<ok/>");
    ASSERT_EQ(client_.ReadLine().value_or("none"), Answer("FA"));
    // The flash command register of this map: data + 2 + block size = 0x42; erase all = 3.
    ASSERT_EQ(Ask("target=0 ps2 tx=E7F342F303"), "<ok/>");
    // Busy for 2 s: long enough that the next packet falls inside it on a loaded machine.
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(150)));
    ASSERT_EQ(Ask("target=0 ps2 tx=E7"), "<ok/>");
    EXPECT_EQ(client_.ReadLine(std::chrono::milliseconds(5000)).value_or("none"), Answer(Acks(5)));
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(100)));
    const std::string state = bench_->Control("ps2");
    EXPECT_NE(state.find(" fault=erase-late 2000 1 unheard=1"), std::string::npos) << state;
    // Done erasing: heard again, and the next erase command is answered at once.
    // A late answer would come 2 s after the bench read the packet, so after the line was sent.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(Ask("target=0 ps2 tx=E7F342F303"), "<ok/>");
    EXPECT_EQ(client_.ReadLine().value_or("none"), Answer(Acks(5)));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(2000));
    EXPECT_EQ(bench_->Control("ps2-fault erase-late 10 0"), "error ps2-fault takes none, resend [N], late MS, over N or erase-late MS [N]");
}

}  // namespace ps2_front_test
