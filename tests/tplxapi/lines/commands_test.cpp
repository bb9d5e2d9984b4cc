/*
 * Checks the functions that build text command lines, without any device. Most cases are rows of
 * LineCase: a name, a call that builds a line, and the exact text or error expected from it. One
 * parameterized test runs them all, from three suites for configuration, power and pins, and
 * packets. Separate tests cover how bridge type and firmware version select the wording, how
 * packet lengths follow from the first byte, and how text that would break a line or exceed its
 * length is refused.
 */
#include "tplxapi/lines/commands.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cl = command_lines;

namespace lines_commands_test {

// One row of the tables below. The result comes last and defaults to ESuccess, so rows that expect
// a line leave it out and rows that expect an error add it after an empty text.
struct LineCase {
    // Becomes part of the gtest name, so it may hold only letters, digits and underscores and must
    // be unique within its suite.
    const char* name;
    // Makes the call under test, writes the line through the pointer and returns the builder's
    // result.
    std::function<EError(std::string*)> build;
    const char* line;  // expected text when the result is 0
    EError result = ESuccess;
};

class CommandLines : public ::testing::TestWithParam<LineCase> {};

// Exact comparison matters because field order, blanks, digit counts and upper or lower case are
// all part of the expected text.
TEST_P(CommandLines, BuildsTheLineByteForByte) {
    const LineCase& c = GetParam();
    // The old content shows that a builder replaces the string and does not append to it, and that
    // a refusal leaves it empty and not unchanged.
    std::string line = "left over";
    EXPECT_EQ(c.build(&line), c.result);
    if (c.result == ESuccess)
        EXPECT_EQ(line, c.line);
    else
        EXPECT_TRUE(line.empty()) << line;
}

// Fills in what the I2C rows vary. The target is not set here, so rows that expect "target=0" also
// check the default in I2cConfig.
cl::I2cConfig I2c(EPullups pullups, EPullups attentionPullups, uint32_t speed, EAttention attention,
                  bool attnType, bool base64) {
    cl::I2cConfig c;
    c.pullups = pullups;
    c.attentionPullups = attentionPullups;
    c.speed = speed;
    c.attention = attention;
    c.attentionTypeLine = attnType;
    c.base64 = base64;
    return c;
}

// Fixes target, mode, byte delay and bit rate so that the rows differ only in the fields passed
// in. The pull-up word is a parameter because its spelling depends on the bridge, as BridgeRules
// shows.
cl::SpiConfig Spi(const char* word, bool pullups, EAttention attention, bool ssHigh, bool slave,
                  bool base64) {
    cl::SpiConfig c;
    c.target = 1;
    c.pullupWord = word;
    c.pullups = pullups;
    c.spiMode = 3;
    c.byteDelay = 10;
    c.bitRate = 2000;
    c.attention = attention;
    c.slaveSelectHigh = ssHigh;
    c.slave = slave;
    c.base64 = base64;
    return c;
}

// Holds a small value, a zero byte and 0xFF, so that lost leading zeros or stopping at a zero byte
// would show in the hex text.
const uint8_t kBytes[] = {0x01, 0xAB, 0x00, 0xFF};

// Host addresses are written as two hex digits. The SMBus row passes 0xA5 and expects 25, since
// 0xA5 & 0x7F = 0x25, and 0x05 is written as 05. With kNoHostAddress the whole field is left out.
// The ACW line ends in a blank that belongs to the expected text, so it must not be trimmed.
INSTANTIATE_TEST_SUITE_P(
    Configuration, CommandLines,
    ::testing::Values(
        LineCase{"I2cOnBridge16",
                 [](std::string* l) {
                     // ePullupsNotGiven leaves out the attnPull-ups field, whereas ePullupsOff
                     // writes it as "no". The attnType and base64 fields appear only when their
                     // flags are true.
                     return cl::I2cConfigLine(
                         I2c(ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, true, false), l);
                 },
                 "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low attnType=line"},
        LineCase{"I2cWithBase64",
                 [](std::string* l) {
                     return cl::I2cConfigLine(
                         I2c(ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, false, true), l);
                 },
                 "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low base64=yes"},
        LineCase{"I2cAttentionPullups",
                 [](std::string* l) {
                     // Both attention edges are accepted in a configuration and written as
                     // "high,low". AttentionPeriodCommand refuses the same value in the next
                     // suite.
                     auto c = I2c(ePullupsOff, ePullupsOn, 100, eAttentionHighLow, false, false);
                     c.target = 7;
                     return cl::I2cConfigLine(c, l);
                 },
                 "target=7 config rmi pl=i2c pull-ups=no attnPull-ups=yes speed=100 attn=high,low"},
        LineCase{"I2cAnyOtherPullupIsNo",
                 [](std::string* l) {
                     // 9 is outside the usual pull-up values and is written as "no", not refused.
                     // Attention values are treated more strictly, as the next row shows.
                     return cl::I2cConfigLine(
                         I2c(static_cast<EPullups>(9), ePullupsOff, 1000, eAttentionNone, false, false), l);
                 },
                 "target=0 config rmi pl=i2c pull-ups=no attnPull-ups=no speed=1000 attn=none"},
        LineCase{"I2cAttentionAboveThree",
                 [](std::string* l) {
                     // Configuration lines accept attention values up to 3. With 4 the builder
                     // returns an error and no partial line.
                     return cl::I2cConfigLine(
                         I2c(ePullupsOn, ePullupsNotGiven, 400, static_cast<EAttention>(4), false, false), l);
                 },
                 "", EErrorInvalidParameter},
        LineCase{"SmbusHostAddressMaskedTo7Bits",
                 [](std::string* l) { return cl::SmbusConfigLine(0, ePullupsOn, 100, 0xA5, l); },
                 "target=0 config rmi pl=smbus pull-ups=yes speed=100 host-addr=25"},
        LineCase{
            "SmbusWithoutHostAddress",
            [](std::string* l) { return cl::SmbusConfigLine(2, ePullupsOff, 100, cl::kNoHostAddress, l); },
            "target=2 config rmi pl=smbus pull-ups=no speed=100"},
        LineCase{"SmbusSmallHostAddressHasTwoDigits",
                 [](std::string* l) { return cl::SmbusConfigLine(0, ePullupsOn, 100, 0x05, l); },
                 "target=0 config rmi pl=smbus pull-ups=yes speed=100 host-addr=05"},
        LineCase{"Native", [](std::string* l) { return cl::NativeConfigLine(3, eAttentionHigh, l); },
                 "target=3 config rmi pl=native attn=high"},
        LineCase{
            "NativeAttentionAboveThree",
            [](std::string* l) { return cl::NativeConfigLine(3, static_cast<EAttention>(0xFFFFFFFF), l); },
            "", EErrorInvalidParameter},
        LineCase{"SpiMaster",
                 [](std::string* l) {
                     // The two false flags select ssActive=low and mode=master, so these fields
                     // are written either way, while a false base64 flag leaves its field out.
                     return cl::SpiConfigLine(Spi("pull-ups", true, eAttentionLow, false, false, false), l);
                 },
                 "target=1 config rmi pl=spi pull-ups=yes spiMode=3 byteDelay=10 bitRate=2000 attn=low "
                 "ssActive=low mode=master"},
        LineCase{"SpiOldWordSlaveBase64",
                 [](std::string* l) {
                     // The caller's word "pullups" is used as the key of the pull-up field, and
                     // its value is a plain yes or no.
                     return cl::SpiConfigLine(Spi("pullups", false, eAttentionNone, true, true, true), l);
                 },
                 "target=1 config rmi pl=spi pullups=no spiMode=3 byteDelay=10 bitRate=2000 attn=none "
                 "ssActive=high mode=slave base64=yes"},
        LineCase{"SpiAttentionAboveThree",
                 [](std::string* l) {
                     return cl::SpiConfigLine(
                         Spi("pull-ups", true, static_cast<EAttention>(5), false, false, false), l);
                 },
                 "", EErrorInvalidParameter},
        LineCase{"Ps2", [](std::string* l) { return cl::Ps2ConfigLine(0, true, l); },
                 "target=0 config ps2 pl=ps2 resendEnable=yes"},
        LineCase{"RmiOverPs2",
                 [](std::string* l) { return cl::RmiOverPs2ConfigLine(0, false, true, false, l); },
                 "target=0 config rmi pl=ps2 resendEnable=no turbo=yes"},
        LineCase{"RmiOverPs2Base64",
                 [](std::string* l) { return cl::RmiOverPs2ConfigLine(1, true, false, true, l); },
                 "target=1 config rmi pl=ps2 resendEnable=yes turbo=no base64=yes"},
        LineCase{"Mep3W", [](std::string* l) { return cl::Mep3WConfigLine(0, false, l); },
                 "target=0 config mep pl=m3w"},
        LineCase{"Mep3WPullups", [](std::string* l) { return cl::Mep3WConfigLine(0, true, l); },
                 "target=0 config mep pl=m3w pull-ups=yes"},
        LineCase{
            "MepI2cSlaveOnly",
            [](std::string* l) {
                // In the map field the first number is decimal and the second is two-digit hex: 32
                // and 0x2c give "32:2c".
                return cl::MepI2cSlaveOnlyConfigLine(0, true, 400, eAttentionLow, TMepToI2CAddr{32, 0x2c}, l);
            },
            "target=0 config mep pl=i2c pull-ups=yes speed=400 attn=low map=32:2c"},
        LineCase{"MepI2cSlaveOnlyAttentionAboveThree",
                 [](std::string* l) {
                     return cl::MepI2cSlaveOnlyConfigLine(0, true, 400, static_cast<EAttention>(4),
                                                          TMepToI2CAddr{1, 2}, l);
                 },
                 "", EErrorInvalidParameter},
        LineCase{"MepI2cMasterSlave",
                 [](std::string* l) {
                     // The host address keeps its low eight bits here, so 0x1A5 becomes a5. The
                     // SMBus line keeps seven and would turn the same value into 25.
                     return cl::MepI2cMasterSlaveConfigLine(0, true, 0x1A5, TMepToI2CAddr{255, 0x0f}, l);
                 },
                 "target=0 config mep pl=i2c pull-ups=yes mode=master-slave host-addr=a5 map=255:0f"},
        LineCase{"MepI2cMasterSlaveNoPullups",
                 [](std::string* l) {
                     // The MEP lines leave out the pull-ups field when it is off, unlike the RMI
                     // lines, which write "no". Zeros in the map still print as 0 and 00.
                     return cl::MepI2cMasterSlaveConfigLine(4, false, 0x20, TMepToI2CAddr{0, 0}, l);
                 },
                 "target=4 config mep pl=i2c mode=master-slave host-addr=20 map=0:00"},
        LineCase{"Quad", [](std::string* l) { return cl::QuadConfigLine(0, true, l); },
                 "target=0 config quad pl=quad pull-ups=yes"},
        LineCase{"AcwKeepsItsTrailingBlank", [](std::string* l) { return cl::AcwConfigLine(0, l); },
                 "target=0 config acw pl=acw "},
        LineCase{"DebugServer", [](std::string* l) { return cl::DebugServerConfigLine(1, 400, l); },
                 "target=1 config debug pl=i2c speed=400"},
        LineCase{"DebugServerSpeedZero", [](std::string* l) { return cl::DebugServerConfigLine(1, 0, l); },
                 "target=1 config debug pl=i2c"},
        LineCase{"Deconfig", [](std::string* l) { return cl::DeconfigLine(65535, l); },
                 "target=65535 config none"}),
    [](const auto& info) { return std::string(info.param.name); });

// Zeros are handled per field: a vled of 0 is written out, while the debug server line above drops
// a speed of 0. The attention period register takes two hex digits for 0x14 with protocol 2 but
// four with 3 and 11, where it becomes 0014. A report timeout of 1999 is sent as 1799, which is
// 200 less, and 0xFFFFFFFF leaves the timeout out. The backdoor lines end in a newline that is
// part of the text.
INSTANTIATE_TEST_SUITE_P(
    PowerAndPins, CommandLines,
    ::testing::Values(
        LineCase{"PowerOn", [](std::string* l) { return cl::PowerOnLine(0, l); }, "target=0 power on"},
        LineCase{"PowerOnVoltages", [](std::string* l) { return cl::PowerOnLine(0, 3300, 1800, 0, l); },
                 "target=0 power on vdd=3300 vpu=1800 vled=0"},
        LineCase{"PowerOnVddtx", [](std::string* l) { return cl::PowerOnLine(2, 3300, 1800, 5000, 6000, l); },
                 "target=2 power on vdd=3300 vpu=1800 vled=5000 vddtx=6000"},
        LineCase{"PowerOff", [](std::string* l) { return cl::PowerOffLine(0, l); }, "target=0 power off"},
        LineCase{"ResetPin",
                 [](std::string* l) { return cl::ResetPinLine(3, 50, ePulseLevelHigh, ePinOutputOpenDrain, l); },
                 "target=3 asic reset level=high output=open-drain time=50"},
        LineCase{"ResetPinLowPushPull",
                 [](std::string* l) { return cl::ResetPinLine(0, 4294967295u, ePulseLevelLow, ePinOutputPushPull, l); },
                 "target=0 asic reset level=low output=push-pull time=4294967295"},
        LineCase{"ResetPinBadLevel",
                 [](std::string* l) {
                     // Both arguments are out of range and the level error is expected, so the
                     // level has to be checked before the output type. The next row passes a valid
                     // level to reach the output error.
                     return cl::ResetPinLine(0, 1, static_cast<EPulseLevel>(2), static_cast<EPinOutput>(7), l);
                 },
                 "", EErrorInvalidEPulseLevelValue},
        LineCase{"ResetPinBadOutput",
                 [](std::string* l) { return cl::ResetPinLine(0, 1, ePulseLevelLow, static_cast<EPinOutput>(2), l); },
                 "", EErrorInvalidEPinOutputValue},
        LineCase{"MeasureBeforeTheCollector", [](std::string* l) { return cl::MeasureLine(0, "vdd", l); },
                 "target=0 measure vdd"},
        LineCase{"MeasureAfterTheCollector", [](std::string* l) { return cl::MeasureLine(0, "devcurrent", l); },
                 "target=0 measure devcurrent"},
        LineCase{"MeasureAttnPeriod",
                 [](std::string* l) { return cl::MeasureLine(0, "attnPeriod wr=14 attn-assert=low", l); },
                 "target=0 measure attnPeriod wr=14 attn-assert=low"},
        LineCase{"AttentionPeriodI2c",
                 [](std::string* l) { return cl::AttentionPeriodCommand(2, 0x14, eAttentionLow, l); },
                 "attnPeriod wr=14 attn-assert=low"},
        LineCase{"AttentionPeriodI2cWideRegister",
                 [](std::string* l) { return cl::AttentionPeriodCommand(2, 0x8014, eAttentionHigh, l); },
                 "attnPeriod wr=8014 attn-assert=high"},
        LineCase{"AttentionPeriodSpi",
                 [](std::string* l) { return cl::AttentionPeriodCommand(3, 0x14, eAttentionNone, l); },
                 "attnPeriod wr=0014 attn-assert=none"},
        LineCase{"AttentionPeriodNative",
                 [](std::string* l) { return cl::AttentionPeriodCommand(11, 0x0203, eAttentionLow, l); },
                 "attnPeriod wr=0203 attn-assert=low"},
        LineCase{"AttentionPeriodHighLow",
                 [](std::string* l) { return cl::AttentionPeriodCommand(2, 0x14, eAttentionHighLow, l); }, "",
                 EErrorInvalidParameter},
        LineCase{"AttentionPeriodUnconfigured",
                 [](std::string* l) { return cl::AttentionPeriodCommand(0, 0x14, eAttentionLow, l); }, "",
                 EErrorInvalidParameter},
        LineCase{"AttentionPeriodHid",
                 [](std::string* l) { return cl::AttentionPeriodCommand(12, 0x14, eAttentionLow, l); }, "",
                 EErrorInvalidParameter},
        LineCase{"ReportPeriodWithoutLimit",
                 [](std::string* l) { return cl::ReportPeriodCommand(0x0b, 0xFFFFFFFF, l); },
                 "reportPeriod command=0b"},
        LineCase{"ReportPeriodTimeout", [](std::string* l) { return cl::ReportPeriodCommand(0x40, 1999, l); },
                 "reportPeriod command=40 timeout=1799"},
        LineCase{"SetText", [](std::string* l) { return cl::SetOptionLine("a", "b", l); }, "set a=b"},
        LineCase{"SetValueWithBlank", [](std::string* l) { return cl::SetOptionLine("name", "two words", l); },
                 "set name=two words"},
        LineCase{"SetNumber", [](std::string* l) { return cl::SetOptionLine("rate", 4000000000u, l); },
                 "set rate=4000000000"},
        LineCase{"GpioConfigure",
                 [](std::string* l) {
                     // The seven values fill the struct in declaration order, and each is written
                     // as eight lower-case hex digits. Using a different value for each field
                     // makes swapped fields visible.
                     return cl::GpioConfigureLine(1, cl::GpioConfig{0x1, 0x2, 0xdeadbeef, 0, 0xFFFFFFFF, 0x10, 0x20},
                                                  l);
                 },
                 "target=1 gpio config setModeOutput=00000001 setModeInput=00000002 setModeIdle=deadbeef "
                 "pp=00000000 od=ffffffff pu=00000010 pd=00000020"},
        LineCase{"GpioWrite", [](std::string* l) { return cl::GpioWriteLine(0, 0xF0, 0xA0, l); },
                 "target=0 gpio mask=000000f0 value=000000a0"},
        LineCase{"GpioRead", [](std::string* l) { return cl::GpioReadLine(2, l); }, "target=2 gpio"},
        LineCase{"BackdoorEnter", [](std::string* l) { return cl::RmiBackdoorLine(0, true, l); },
                 "target=0 set rmiBackdoor=enter\n"},
        LineCase{"BackdoorExit", [](std::string* l) { return cl::RmiBackdoorLine(5, false, l); },
                 "target=5 set rmiBackdoor=exit\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte count decides how much of the buffer is sent: a count of 2 gives 01ab out of the four
// bytes in kBytes. kNoParityMask leaves out the parityFail field. Null data and a null protocol
// word give different errors, so a caller can tell a bad buffer from a target that has no protocol
// yet.
INSTANTIATE_TEST_SUITE_P(
    Packets, CommandLines,
    ::testing::Values(
        LineCase{"MepOneByteWhenBit3IsSet",
                 [](std::string* l) {
                     // 0x0A has bit 3 set, so one byte is sent although the low three bits hold 2.
                     // The other seven bytes are ignored.
                     return cl::MepTxLine(0, TMepPacket{{0x0A, 1, 2, 3, 4, 5, 6, 7}}, l);
                 },
                 "target=0 mep tx=0a"},
        LineCase{"MepFourBytes",
                 [](std::string* l) {
                     // 0x03 has bit 3 clear and low bits of 3, so 1 + 3 = 4 bytes are sent and the
                     // last four of the packet are ignored.
                     return cl::MepTxLine(0, TMepPacket{{0x03, 0xB1, 0xC2, 0xD3, 4, 5, 6, 7}}, l);
                 },
                 "target=0 mep tx=03b1c2d3"},
        LineCase{"MepEightBytes",
                 [](std::string* l) {
                     // 0x07 gives 1 + 7 = 8 bytes, the full size of the packet.
                     return cl::MepTxLine(1, TMepPacket{{0x07, 1, 2, 3, 4, 5, 6, 0xEF}}, l);
                 },
                 "target=1 mep tx=07010203040506ef"},
        LineCase{"Ps2Tx", [](std::string* l) { return cl::Ps2TxLine(0, kBytes, 4, l); },
                 "target=0 ps2 tx=01ab00ff"},
        LineCase{"Ps2TxNull", [](std::string* l) { return cl::Ps2TxLine(0, nullptr, 4, l); }, "",
                 EErrorNullData},
        LineCase{"Ps2Inhibit", [](std::string* l) { return cl::Ps2InhibitLine(0, true, l); },
                 "target=0 ps2 inhibit=yes"},
        LineCase{"Ps2Release", [](std::string* l) { return cl::Ps2InhibitLine(0, false, l); },
                 "target=0 ps2 inhibit=no"},
        LineCase{"PacketTx",
                 [](std::string* l) { return cl::PacketTxLine(0, "quad", kBytes, 2, cl::kNoParityMask, l); },
                 "target=0 quad tx=01ab"},
        LineCase{"PacketTxParity", [](std::string* l) { return cl::PacketTxLine(3, "ps2", kBytes, 3, 5, l); },
                 "target=3 ps2 tx=01ab00 parityFail=5"},
        LineCase{"PacketTxWithoutWord",
                 [](std::string* l) { return cl::PacketTxLine(0, nullptr, kBytes, 2, cl::kNoParityMask, l); },
                 "", EErrorTargetNotConfigured}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows sit on both sides of each version boundary, so a change in a comparison shows up as a
// single failing row.
TEST(CommandLineFacts, BridgeRules) {
    // One bridge with its type, major and minor firmware version, the attention switch, and the
    // four answers expected for it.
    struct Case {
        cl::BridgeFacts bridge;
        uint32_t attnSwitch;
        bool attnType, base64, sixty;
        const char* spiWord;
    };
    // Major is compared before minor. For type 16 the word changes at 1.23, so 0.99 still takes
    // "pullups". Type 17 keeps the old word and has the register limit at 1.4 and 1.10 but not at
    // 1.3. Type 18 takes base64 from 1.25 on, including 2.0 but not 0.30. The attention type line
    // needs type 16 or 17 and a switch other than 0.
    const Case cases[] = {
        {{16, 2, 30}, 1, true, false, false, "pull-ups"},  {{16, 2, 30}, 0, false, false, false, "pull-ups"},
        {{17, 1, 4}, 1, true, false, true, "pullups"},     {{17, 1, 10}, 1, true, false, true, "pullups"},
        {{17, 1, 3}, 1, true, false, false, "pullups"},    {{16, 1, 11}, 1, true, false, false, "pullups"},
        {{16, 1, 22}, 1, true, false, false, "pullups"},   {{16, 1, 23}, 1, true, false, false, "pull-ups"},
        {{16, 0, 99}, 1, true, false, false, "pullups"},   {{18, 1, 25}, 1, false, true, false, "pull-ups"},
        {{18, 1, 24}, 1, false, false, false, "pull-ups"}, {{18, 2, 0}, 1, false, true, false, "pull-ups"},
        {{18, 0, 30}, 1, false, false, false, "pull-ups"}, {{18, 1, 5}, 1, false, false, false, "pull-ups"},
        {{0, 0, 0}, 1, false, false, false, "pull-ups"},
    };
    for (const auto& c : cases) {
        // Names the bridge and the switch in a failure message, since all rows share the same four
        // checks.
        SCOPED_TRACE(testing::Message() << c.bridge.type << " " << c.bridge.firmwareMajor << "."
                                        << c.bridge.firmwareMinor << " switch " << c.attnSwitch);
        EXPECT_EQ(cl::UsesAttentionTypeLine(c.bridge, c.attnSwitch), c.attnType);
        EXPECT_EQ(cl::TakesBase64(c.bridge), c.base64);
        EXPECT_EQ(cl::HasSixtyRegisterLimit(c.bridge), c.sixty);
        // Compares the characters; a plain EXPECT_EQ on two C strings would compare pointers.
        EXPECT_STREQ(cl::SpiPullupWord(c.bridge), c.spiWord);
    }
    tIdentify record{};
    record.bridgeType = 17;
    record.reserved = 0x1234;  // the high half of the id is not the type
    record.firmwareMajor = 1;
    // Version 1.6 lies above the 1.4 boundary, so the register limit below holds only if type and
    // version were both taken over correctly.
    record.firmwareMinor = 6;
    cl::BridgeFacts facts = cl::FactsOf(&record);
    EXPECT_EQ(facts.type, 17u);
    EXPECT_TRUE(cl::HasSixtyRegisterLimit(facts));
    // A null record gives type 0, which the table above shows gets no attention type line, no
    // base64 and no register limit.
    facts = cl::FactsOf(nullptr);
    EXPECT_EQ(facts.type, 0u);
}

// The length is 1 when bit 3 is set and otherwise 1 plus the low three bits. 0xF7 has bit 3 clear
// and low bits of 7, which gives 8, and its upper four bits play no part.
TEST(CommandLineFacts, MepPacketLength) {
    EXPECT_EQ(cl::MepPacketLength(0x0A), 1u);
    EXPECT_EQ(cl::MepPacketLength(0x08), 1u);
    EXPECT_EQ(cl::MepPacketLength(0x03), 4u);
    EXPECT_EQ(cl::MepPacketLength(0x00), 1u);
    EXPECT_EQ(cl::MepPacketLength(0xF7), 8u);
}

// Caller text must never start a second line or a second parameter.
TEST(CommandLineSafety, OptionTextThatWouldInjectIsRefused) {
    struct Case {
        const char* name;
        const char* value;
    };
    // A name may not contain a blank or '=', because either would move the boundary between name
    // and value. Names and values may not contain control characters, including tab, escape and
    // 0x7f. Empty names and null pointers are refused as well. A blank inside a value is allowed,
    // as the SetValueWithBlank row shows.
    const Case refused[] = {
        {"a\r\nreset", "1"}, {"a", "1\nreset"}, {"a", "1\r"},         {"a b", "1"},  {"a=b", "1"},
        {"", "1"},           {nullptr, "1"},    {"a", nullptr},       {"a\tb", "1"}, {"a", "x\x1b[2J"},
        {"a", "x\x7f"},      {"\n", ""},        {"tab\x01", "value"},
    };
    for (const auto& c : refused) {
        std::string line = "left over";
        // The message replaces null pointers with text, since streaming a null C string is
        // undefined.
        EXPECT_EQ(cl::SetOptionLine(c.name, c.value, &line), EErrorInvalidParameter)
            << (c.name ? c.name : "(null)") << " = " << (c.value ? c.value : "(null)");
        EXPECT_TRUE(line.empty());
    }
    std::string line;
    // The numeric overload has to check the name too, even though its value can only be digits.
    EXPECT_EQ(cl::SetOptionLine("a\nreset", 1u, &line), EErrorInvalidParameter);
    EXPECT_EQ(cl::SetOptionLine("a b", 1u, &line), EErrorInvalidParameter);
    EXPECT_EQ(cl::SetOptionLine("a", "", &line), ESuccess);  // an empty value cannot inject anything
    EXPECT_EQ(line, "set a=");
}

// A line and its NUL must fit 256 bytes: the longest that fits is taken whole,
// one byte more is refused, never cut.
TEST(CommandLineSafety, LinesThatWouldNotFitAreRefused) {
    // Reused for all calls, so a refusal also has to clear the line that the call before it left
    // behind.
    std::string line;
    // "set " + name + "=" + value: 5 characters besides the texts.
    std::string value(255 - 5 - 1, 'v');
    EXPECT_EQ(cl::SetOptionLine("n", value.c_str(), &line), ESuccess);
    EXPECT_EQ(line.size(), 255u);
    value += 'v';
    EXPECT_EQ(cl::SetOptionLine("n", value.c_str(), &line), EErrorInvalidParameter);
    EXPECT_TRUE(line.empty());
    // Here the name alone is too long, which shows that the limit covers the whole line and not
    // just the value.
    std::string name(300, 'n');
    EXPECT_EQ(cl::SetOptionLine(name.c_str(), 1u, &line), EErrorInvalidParameter);

    // "target=0 ps2 tx=" is 16 characters: 119 bytes fit, 120 do not.
    std::vector<uint8_t> bytes(4096, 0x5A);
    // Each byte takes two hex digits: 16 + 2 * 119 = 254 characters fit, while 120 bytes need 256
    // and leave no room for the NUL.
    EXPECT_EQ(cl::Ps2TxLine(0, bytes.data(), 119, &line), ESuccess);
    EXPECT_EQ(line.size(), 16u + 238u);
    EXPECT_EQ(cl::Ps2TxLine(0, bytes.data(), 120, &line), EErrorInvalidParameter);
    // The count is far larger than the buffer, so it must be refused before any byte is read. The
    // length must not be computed in 32 bits either: 2 * 0xFFFFFFFF + 16 would wrap to 14 and seem
    // to fit.
    EXPECT_EQ(cl::Ps2TxLine(0, bytes.data(), 0xFFFFFFFF, &line), EErrorInvalidParameter);
    // The parity field counts too: "target=0 quad tx=" (17) + 2n + " parityFail=7" (13).
    EXPECT_EQ(cl::PacketTxLine(0, "quad", bytes.data(), 112, 7, &line), ESuccess);
    EXPECT_EQ(line.size(), 17u + 224u + 13u);
    // One more byte gives 17 + 226 + 13 = 256. Without the parity field the same data would be 243
    // characters and fit, so this refusal depends on that field being counted.
    EXPECT_EQ(cl::PacketTxLine(0, "quad", bytes.data(), 113, 7, &line), EErrorInvalidParameter);
    EXPECT_EQ(cl::PacketTxLine(0, "quad", bytes.data(), 4096, cl::kNoParityMask, &line),
              EErrorInvalidParameter);
}

}  // namespace
