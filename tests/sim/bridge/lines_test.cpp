// The bench's answers to the bridge command lines the library builds: configuration, power,
// measurement, reset, GPIO, options and packets, checked as exact reply lines over a plain socket.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/bench_suite.h"

namespace bridge_lines_test {

using orvane::test::LineBenchSuite;
using orvane::test::VbenchBridge;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Replies are compared as whole strings, so attribute order, quoting and spacing count in each of
// these constants.
const std::string kConfigOk = "<config status=\"ok\"/>";
const std::string kOk = "<ok/>";
const std::string kPowerOk = "<power status=\"ok\"/>";
// The same text Error(209, "target not configured") would build. It is the expected reply both for
// a target with no configuration and for an rmi line sent to a target configured for a packet bus.
const std::string kNotConfigured = "<error err=\"209\" err_msg=\"target not configured\"/>";
// Names neither base64 nor attnType, the two fields on which the bridge kinds below differ, so it
// serves as plain setup where only the existence of a configuration matters.
const std::string kI2cConfig = "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=none";

// Error(405, "missing parameter speed") gives <error err="405" err_msg="missing parameter
// speed"/>. The text goes in without XML escaping, so it has to be exactly what appears between
// the quotes of the reply.
std::string Error(int code, const std::string& text) {
    return "<error err=\"" + std::to_string(code) + "\" err_msg=\"" + text + "\"/>";
}

// One bench per bridge kind, each test on a new connection from the scenario's start state.
VbenchScenario OneBridge(const VbenchBridge& bridge) {
    VbenchScenario scenario;
    // Only bridge 0 is replaced; the rest of the scenario keeps its defaults.
    scenario.bridges[0] = bridge;
    return scenario;
}

// A type-18 bridge with firmware 1.25: knows base64, not the attention-type field.
class Type18LinesTest : public LineBenchSuite<Type18LinesTest> {
  protected:
    // GoogleTest calls this once for each suite that uses the fixture: for Type18LinesTest and
    // again for the derived Type18LineTableTest. Both therefore run against the same bridge
    // settings.
    static void SetUpTestSuite() {
        VbenchBridge bridge;
        // Bits 0 and 2 are high, which the GpioRead row sees as input="5". In
        // GpioWriteDrivesOutputs, pins 0 and 15 are outputs and 00008000 is written: pin 15 goes
        // high, pin 0 is driven low over its input level, and pin 2 still reads high. That makes
        // 0x8004, reported in decimal as 32772. Changing this value means recomputing those rows.
        bridge.gpio_input = 0x5;
        StartBench(OneBridge(bridge));
    }
};

// One row of the table: the setup lines, the request under test and its full expected reply.
struct LineCase {
    // Becomes the last part of the GoogleTest name, so it must be unique in the table and use only
    // letters and digits.
    const char* name;
    std::vector<std::string> before;  // lines sent first, each answered with <ok/> or an ok element
    std::string request;
    std::string reply;
};

// Takes WithParamInterface rather than TestWithParam because the fixture already derives from
// testing::Test; a second Test base would make its members ambiguous.
class Type18LineTableTest : public Type18LinesTest, public ::testing::WithParamInterface<LineCase> {};

// Sends the setup lines in order, then the request, and accepts the reply only if it matches to
// the last character and nothing follows it.
TEST_P(Type18LineTableTest, AnswersExactly) {
    for (const auto& line : GetParam().before) {
        std::string reply = Ask(line);
        // With a start position of 0, rfind can match only at the beginning of the reply, so this
        // means "does not begin with <error". Setup replies are not checked further than that.
        // ASSERT ends the row here, since the final reply would say nothing useful after a failed
        // setup.
        ASSERT_NE(reply.rfind("<error", 0), 0u) << line << " -> " << reply;
    }
    EXPECT_EQ(Ask(GetParam().request), GetParam().reply);
    // Catches a request that is answered twice, for instance by an ok element and then <ok/>. The
    // wait is short because each row of the table spends it.
    EXPECT_TRUE(client_.Quiet(std::chrono::milliseconds(20)));
}

// The measurement rows depend on vdd=3300: the expected average is 3300.0, with a minimum and
// maximum 0.5 percent away (16.5 either side, so 3283.5 and 3316.5). Without this line first, the
// same voltage request reports 0.0 throughout.
const std::string kPowered = "target=0 power on vdd=3300 vpu=1800 vled=3000";

// Rows are grouped by the kind of request, and the refusals also pin which fault is reported. With
// the old word pullups, the line has both an unknown parameter and a missing one, and the expected
// error is 405 for the missing pull-ups, not 411. The codes separate the cases: 400 for a bad
// value, 405 for something missing, 406 for a repeated parameter, 411 for an unknown one and 413
// for an empty value. The lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Lines, Type18LineTableTest,
    ::testing::Values(
        // Configurations answered with <config status="ok"/> (code 22).
        LineCase{"I2c", {}, "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low", kConfigOk},
        LineCase{"I2cBase64",
                 {},
                 "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low base64=yes",
                 kConfigOk},
        LineCase{"I2cAttentionPullups",
                 {},
                 "target=1 config rmi pl=i2c pull-ups=no attnPull-ups=yes speed=100 attn=high,low",
                 kConfigOk},
        LineCase{"Spi",
                 {},
                 "target=0 config rmi pl=spi pull-ups=yes spiMode=3 byteDelay=100 bitRate=500 attn=low "
                 "ssActive=low "
                 "mode=master base64=yes",
                 kConfigOk},
        LineCase{"Mep3w", {}, "target=0 config mep pl=m3w pull-ups=yes", kConfigOk},
        LineCase{
            "MepSlave", {}, "target=0 config mep pl=i2c pull-ups=yes speed=400 attn=low map=1:2c", kConfigOk},
        LineCase{"MepMasterSlave",
                 {},
                 "target=0 config mep pl=i2c mode=master-slave host-addr=a5 map=3:20",
                 kConfigOk},
        LineCase{"Quad", {}, "target=0 config quad pl=quad", kConfigOk},
        LineCase{"AcwWithTrailingBlank", {}, "target=0 config acw pl=acw ", kConfigOk},
        LineCase{"DebugServer", {}, "target=1 config debug pl=i2c speed=400", kConfigOk},
        LineCase{"Deconfig", {kI2cConfig}, "target=0 config none", kConfigOk},
        // Configurations the library waits for with code 14: <ok/>.
        LineCase{"Smbus", {}, "target=0 config rmi pl=smbus pull-ups=yes speed=100 host-addr=25", kOk},
        LineCase{"SmbusWithoutHost", {}, "target=0 config rmi pl=smbus pull-ups=no speed=100", kOk},
        LineCase{"Native", {}, "target=0 config rmi pl=native attn=high", kOk},
        LineCase{"Ps2", {}, "target=0 config ps2 pl=ps2 resendEnable=yes", kOk},
        LineCase{"RmiOverPs2", {}, "target=0 config rmi pl=ps2 resendEnable=no turbo=yes base64=yes", kOk},
        // Configuration refusals.
        LineCase{"AttentionTypeUnknownToType18",
                 {},
                 "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low attnType=line",
                 Error(411, "unknown parameter attnType")},
        LineCase{"OldPullupsWordUnknown",
                 {},
                 "target=0 config rmi pl=spi pullups=yes spiMode=3 byteDelay=100 bitRate=500 attn=low "
                 "ssActive=low "
                 "mode=master",
                 Error(405, "missing parameter pull-ups")},
        LineCase{"MissingSpeed",
                 {},
                 "target=0 config rmi pl=i2c pull-ups=yes attn=low",
                 Error(405, "missing parameter speed")},
        LineCase{"BadAttention",
                 {},
                 "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=both",
                 Error(400, "illegal value for attn")},
        LineCase{"BadBus", {}, "target=0 config rmi pl=usb", Error(400, "illegal value for pl")},
        LineCase{"NoSuchTarget", {}, "target=4 config rmi pl=native attn=low", Error(400, "no such target")},
        LineCase{
            "ConfigWithoutTarget", {}, "config rmi pl=native attn=low", Error(405, "config needs a target")},
        LineCase{"RepeatedParameter",
                 {},
                 "target=0 config rmi pl=native attn=low attn=high",
                 Error(406, "parameter attn given twice")},
        LineCase{
            "EmptyValue", {}, "target=0 config rmi pl=native attn=", Error(413, "missing value for attn")},
        // Power and measurement.
        LineCase{"PowerOn", {}, "target=0 power on vdd=3300 vpu=1800 vled=3300", kPowerOk},
        LineCase{"PowerOnWithTx", {}, "target=0 power on vdd=3300 vpu=1800 vled=3300 vddtx=5000", kPowerOk},
        LineCase{"PowerOnDefaults", {}, "target=0 power on", kPowerOk},
        LineCase{"PowerOff", {kPowered}, "target=0 power off", kPowerOk},
        // A target sends only the supplies it was given; the others keep their defaults.
        LineCase{"PowerSomeSupplies", {}, "target=0 power on vdd=3300 vpu=1800", kPowerOk},
        LineCase{"PowerNoSupplies", {}, "target=0 power on", kPowerOk},
        LineCase{"Voltage",
                 {kPowered},
                 "target=0 measure devvolt",
                 "<measure min-devvolt=\"3283.5\" max-devvolt=\"3316.5\" avg-devvolt=\"3300.0\"/>"},
        LineCase{"Current",
                 {kPowered},
                 "target=0 measure devcurrent",
                 "<measure min-devcurrent=\"1492.5\" max-devcurrent=\"1507.5\" avg-devcurrent=\"1500.0\"/>"},
        LineCase{"LedCurrentWithoutLed",
                 {kPowered},
                 "target=0 measure ledcurrent",
                 "<measure min-ledcurrent=\"0.0\" max-ledcurrent=\"0.0\" avg-ledcurrent=\"0.0\"/>"},
        LineCase{"VoltageUnpowered",
                 {},
                 "target=0 measure devvolt",
                 "<measure min-devvolt=\"0.0\" max-devvolt=\"0.0\" avg-devvolt=\"0.0\"/>"},
        LineCase{"VoltageBeforeCollector",
                 {kPowered},
                 "target=0 measure vdd",
                 "<measure name=\"vdd\" min=\"3283.5\" max=\"3316.5\" avg=\"3300.0\"/>"},
        LineCase{"AttentionPeriodWithoutAssertions",
                 {kPowered},
                 "target=0 measure attnPeriod wr=14 attn-assert=low",
                 Error(218, "no attention assertions")},
        LineCase{"UnknownMeasurement",
                 {},
                 "target=0 measure humidity",
                 Error(400, "illegal value for measurement")},
        // Resets and calibration.
        LineCase{"ResetPin", {}, "target=3 asic reset level=high output=open-drain time=50", kOk},
        LineCase{"ResetPinBadLevel",
                 {},
                 "target=3 asic reset level=mid output=open-drain time=50",
                 Error(400, "illegal value for level")},
        LineCase{"Calibrate", {}, "calibrate", "<calibrate status=\"ok\"/>"},
        LineCase{"CalibrateWithTarget", {}, "target=0 calibrate", Error(404, "calibrate takes no target")},
        LineCase{"BridgeReset", {}, "reset", "<reset status=\"ok\"/>"},
        LineCase{"NotConfiguredAfterBridgeReset",
                 {kI2cConfig, "reset"},
                 "target=0 rmi wr=0010 rd=1",
                 kNotConfigured},
        // Pins and options.
        LineCase{"GpioRead", {}, "target=0 gpio", "<gpio input=\"5\"/>"},
        LineCase{"GpioConfigure",
                 {},
                 "target=0 gpio config setModeOutput=00008000 setModeInput=00000000 setModeIdle=00000000 "
                 "pp=00009000 "
                 "od=00000000 pu=00000000 pd=00000000",
                 "<gpio input=\"5\"/>"},
        LineCase{"GpioWriteDrivesOutputs",
                 {"target=0 gpio config setModeOutput=00008001 setModeInput=00000000 setModeIdle=00000000 "
                  "pp=00000000 od=00000000 pu=00000000 pd=00000000"},
                 "target=0 gpio mask=00008001 value=00008000",
                 "<gpio input=\"32772\"/>"},
        LineCase{"GpioShortMask",
                 {},
                 "target=0 gpio mask=8000 value=00008000",
                 Error(400, "illegal value for mask")},
        LineCase{"SetOption", {}, "set a=b", kOk}, LineCase{"SetNumericOption", {}, "set speed=400", kOk},
        LineCase{"SetWithoutValue", {}, "set a", Error(411, "unknown parameter a")},
        LineCase{"BackdoorEnter", {}, "target=0 set rmiBackdoor=enter", kOk},
        LineCase{"BackdoorExit", {}, "target=0 set rmiBackdoor=exit", kOk},
        LineCase{"BackdoorBadValue",
                 {},
                 "target=0 set rmiBackdoor=open",
                 Error(400, "illegal value for rmiBackdoor")},
        // Packets need a configuration of their kind.
        LineCase{"MepTx", {"target=0 config mep pl=m3w"}, "target=0 mep tx=0a", kOk},
        LineCase{"MepTxNotConfigured", {}, "target=0 mep tx=0a", kNotConfigured},
        LineCase{"PacketTxWithParity",
                 {"target=0 config quad pl=quad"},
                 "target=0 quad tx=010203 parityFail=5",
                 kOk},
        LineCase{"Ps2Tx", {"target=0 config ps2 pl=ps2 resendEnable=yes"}, "target=0 ps2 tx=f4", kOk},
        LineCase{
            "Ps2Inhibit", {"target=0 config ps2 pl=ps2 resendEnable=yes"}, "target=0 ps2 inhibit=yes", kOk},
        LineCase{"AcwOddHex",
                 {"target=0 config acw pl=acw "},
                 "target=0 acw tx=abc",
                 Error(400, "illegal value for tx")},
        LineCase{"RmiNotConfigured", {}, "target=0 rmi wr=0010 rd=4", kNotConfigured},
        LineCase{
            "RmiOnPacketBus", {"target=0 config quad pl=quad"}, "target=0 rmi wr=0010 rd=4", kNotConfigured}),
    [](const auto& info) { return std::string(info.param.name); });

// The table checks only what the bench answers; this test also asks the bench process for the
// state it keeps, to show that an accepted line took effect and a refused one did not.
TEST_F(Type18LinesTest, ConfigurationSetsTheTargetState) {
    ASSERT_EQ(Ask("target=1 config rmi pl=spi pull-ups=yes spiMode=3 byteDelay=100 bitRate=500 attn=high,low "
                  "ssActive=low mode=master base64=yes"),
              kConfigOk);
    // vdd and vddtx get different values, so a supply stored under the other's name would show up
    // below.
    ASSERT_EQ(Ask("target=1 power on vdd=1800 vpu=1800 vled=0 vddtx=5000"), kPowerOk);
    // Selects bridge 0 and target 1, the target the lines above addressed.
    auto state = bench_->TargetState(VbenchProcess::Where(0, 1));
    // The state joins the protocol word and the pl value of the config line: rmi with pl=spi reads
    // rmi-spi.
    EXPECT_EQ(state["bus"], "rmi-spi");
    EXPECT_EQ(state["base64"], "yes");
    EXPECT_EQ(state["attn"], "high,low");
    EXPECT_EQ(state["powered"], "yes");
    EXPECT_EQ(state["vdd"], "1800");
    EXPECT_EQ(state["vddtx"], "5000");
    // A refused line leaves the configuration as it was.
    EXPECT_EQ(Ask("target=1 config rmi pl=i2c pull-ups=maybe speed=400 attn=low"),
              Error(400, "illegal value for pull-ups"));
    // The refused line named a valid new bus, pl=i2c, ahead of the bad pull-ups value. A bench
    // that applied parameters while still parsing would have left the bus changed. The state is
    // fetched again because the earlier copy predates that line.
    EXPECT_EQ(bench_->TargetState(VbenchProcess::Where(0, 1))["bus"], "rmi-spi");
    EXPECT_EQ(Ask("target=1 config none"), kConfigOk);
    EXPECT_EQ(bench_->TargetState(VbenchProcess::Where(0, 1))["bus"], "none");
}

// Configuration and power are both set up first; otherwise the checks for "none" and "no" would
// pass without the reset doing anything.
TEST_F(Type18LinesTest, BridgeResetDropsConfigurationAndSupplies) {
    ASSERT_EQ(Ask(kI2cConfig), kConfigOk);
    ASSERT_EQ(Ask(kPowered), kPowerOk);
    // The line carries no target: it resets the bridge as a whole, yet target 0 must lose its
    // settings.
    ASSERT_EQ(Ask("reset"), "<reset status=\"ok\"/>");
    auto state = bench_->TargetState();
    EXPECT_EQ(state["bus"], "none");
    EXPECT_EQ(state["powered"], "no");
    // Power is recorded for the target and for the module behind it, and the reset has to clear
    // both.
    EXPECT_EQ(bench_->ModuleState()["powered"], "no");
}

// A type-16 bridge with firmware 1.22: the attention-type field and the old pull-up word, no base64.
class Type16LinesTest : public LineBenchSuite<Type16LinesTest> {
  protected:
    static void SetUpTestSuite() {
        VbenchBridge bridge;
        bridge.bridge_type = 16;
        bridge.firmware = "1.22";
        // Makes a plain mep transmit answer with a tx element. The type-18 fixture leaves this at
        // its default, and its MepTx row expects <ok/> for the same line.
        bridge.mep_tx_element = true;
        StartBench(OneBridge(bridge));
    }
};

// Mirrors the type-18 refusals: here attnType is accepted and base64 is the unknown parameter.
TEST_F(Type16LinesTest, KnowsWhatItsFirmwareKnows) {
    EXPECT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low attnType=line"), kConfigOk);
    EXPECT_EQ(Ask("target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low base64=yes"),
              Error(411, "unknown parameter base64"));
    // The old word pullups belongs to the spi configuration only; the i2c line above is accepted
    // by this same bridge with pull-ups.
    EXPECT_EQ(Ask("target=0 config rmi pl=spi pullups=no spiMode=0 byteDelay=10 bitRate=1000 attn=none "
                  "ssActive=high "
                  "mode=slave"),
              kConfigOk);
    // Same settings with the newer word. As in the type-18 table, the refusal names the required
    // word that is absent, not the unfamiliar one that was sent.
    EXPECT_EQ(Ask("target=0 config rmi pl=spi pull-ups=no spiMode=0 byteDelay=10 bitRate=1000 attn=none "
                  "ssActive=high mode=slave"),
              Error(405, "missing parameter pullups"));
}

// Both requests send the same byte to the same configuration, so the parityFail field alone
// decides which form of reply comes back.
TEST_F(Type16LinesTest, MepTransmitCanAnswerWithTheTxElement) {
    ASSERT_EQ(Ask("target=0 config mep pl=m3w"), kConfigOk);
    EXPECT_EQ(Ask("target=0 mep tx=0a"), "<tx status=\"ok\"/>");
    // A parity mask marks the generic packet write, which waits for <ok/>.
    EXPECT_EQ(Ask("target=0 mep tx=0a parityFail=1"), kOk);
}

}  // namespace
