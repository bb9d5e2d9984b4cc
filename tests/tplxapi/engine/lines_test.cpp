// The engine's configuration, power, pin and packet operations against an
// in-process scripted bridge: the line each one sends, the reply it waits for,
// and what a reply changes in the engine.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_files.h"
#include "tests/tplxapi/socketpair_stream.h"
#include "tests/tplxapi/streams/debugger_shared/debugger_client.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"
#include "tplxapi/model/factories.h"

namespace engine_lines_test {

// Drives a CAPI engine over a socket pair against a bridge running in the same process, which
// records each line it gets and answers from a script. The fixture points the engine at a settings
// file of its own, starts bridge and engine, and can plant the bridge identity the engine decides
// by. A test then calls an operation and compares its result code, the last line recorded, the
// number of lines and the engine's flags, kind and packet word. Settings and identity have to be
// in place before the configuration call that depends on them.
bool Contains(const std::string& line, const char* part) {
    return line.find(part) != std::string::npos;
}

// What a well-behaved bridge answers to each line of these operations.
std::string BridgeReply(const std::string& line) {
    // The branches are tried from top to bottom and match on substrings, so their order matters.
    // "target=0 gpio config setModeOutput=..." also contains " config " and gets the gpio element
    // only because that test comes first.
    if (line == "identify")
        return "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"fake\" boardRevision=\"3\" "
               "serialNumber=\"1234\"/>";
    // There is no blank after the word, because a read line such as "target=1 gpio" ends there.
    if (Contains(line, " gpio")) return "<gpio input=\"5\"/>";
    if (Contains(line, " config ")) {
        // SMBus, native and PS/2 configurations are answered with a bare ok.
        if (Contains(line, "pl=smbus") || Contains(line, "pl=native") || Contains(line, "pl=ps2"))
            return "<ok/>";
        return "<config status=\"ok\"/>";
    }
    if (Contains(line, " power ")) return "<power status=\"ok\"/>";
    if (Contains(line, " measure devvolt"))
        return "<measure min-devvolt=\"3.25\" max-devvolt=\"3.5\" avg-devvolt=\"3.375\"/>";
    if (Contains(line, " measure devcurrent"))
        return "<measure min-devcurrent=\"1.5\" max-devcurrent=\"2\" avg-devcurrent=\"1.75\"/>";
    if (Contains(line, " measure ledcurrent"))
        return "<measure min-ledcurrent=\"0.5\" max-ledcurrent=\"1\" avg-ledcurrent=\"0.75\"/>";
    // Has to stay below the three named measurements, whose lines also contain " measure ". Only
    // attnPeriod lines reach it, and their attributes are plain min, max and avg without a name
    // suffix.
    if (Contains(line, " measure ")) return "<measure name=\"attnPeriod\" min=\"10\" max=\"12\" avg=\"11\"/>";
    if (line == "calibrate") return "<calibrate status=\"ok\"/>";
    // Compares the whole line, so "target=3 asic reset level=high ..." does not match and falls
    // through to the bare ok.
    if (line == "reset") return "<reset status=\"ok\"/>";
    if (Contains(line, " mep tx=")) return "<tx status=\"ok\"/>";
    return "<ok/>";
}

// Base of all the tests here. It owns the bridge, the stream and the engine, which are created in
// Start and not in SetUp, so that a test can choose the bridge's behaviour first.
class EngineLines : public ::testing::Test {
  protected:
    // Only the path is set here. The file itself does not exist until a test calls WriteSettings,
    // so a test that never does so runs with all settings absent.
    void SetUp() override { setenv("ORVANE_REGISTRY", registry_.c_str(), 1); }
    void TearDown() override {
        // The engine goes first because it was given a raw pointer to stream_. The bridge is
        // stopped next, while scripted_, which its handler reads, still exists: scripted_ is
        // declared after bridge_ and would otherwise be destroyed before it.
        engine_.reset();
        bridge_.Stop();
        stream_.reset();
        unsetenv("ORVANE_REGISTRY");
    }

    void Start(FakeBridge::Handler handler = Answer) {
        // The fixture keeps ownership of the stream; the engine below gets only the bare pointer.
        // That also lets SetBridge reach the stream after the engine has been built.
        stream_ = std::make_unique<SocketPairStream>(bridge_.TakeStreamFd());
        bridge_.Start(std::move(handler));
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
    }
    // The line feed that ends a reply is added here, so the strings in BridgeReply carry none. A
    // handler that calls Send itself must add its own.
    static void Answer(FakeBridge& bridge, const std::string& line) { bridge.Send(BridgeReply(line) + "\n"); }
    // A bridge that answers every line with scripted_ (nothing while it is null).
    // A member, so it outlives the bridge thread that reads it.
    void StartScripted(const char* first) {
        // Stored before Start, so the first line the bridge handles already finds its reply.
        scripted_ = first;
        Start([this](FakeBridge& bridge, const std::string& line) {
            // The lines a request sends first to get back in step after a reply
            // it could not be sure of are answered as a bridge does.
            if (line == "identify" || line == "target=0 gpio") {
                bridge.Send(BridgeReply(line) + "\n");
            } else if (const char* reply = scripted_.load()) {
                bridge.Send(std::string(reply) + "\n");
            }
        });
    }

    // Plants an identify record in the stream, so decisions by bridge type and firmware can be
    // tested without an identify exchange. The operation tests count on this when they expect
    // exactly one line. The other fields of the record stay zero.
    void SetBridge(uint16_t type, uint32_t major, uint32_t minor) {
        tIdentify record{};
        record.bridgeType = type;
        record.firmwareMajor = major;
        record.firmwareMinor = minor;
        stream_->SetCachedIdentify(&record);
    }
    void WriteSettings(const std::string& lines) {
        // Truncates, so each call replaces all earlier settings instead of adding to them. The
        // stream closes when the function returns, which puts the text on disk before the next
        // engine call.
        std::ofstream out(registry_, std::ios::trunc);
        out << "[Software\\Orvane\\Tplx]\n" << lines;
    }
    std::string LastLine() {
        auto lines = bridge_.Lines();
        // The placeholder keeps back() off an empty list and makes a failed comparison readable
        // when nothing was sent.
        return lines.empty() ? std::string("(none)") : lines.back();
    }
    size_t LineCount() { return bridge_.Lines().size(); }

    testsupport::TempFolder temp_{"orvane-lines"};
    // Built from temp_, so it must stay declared after it: members are initialised in order of
    // declaration.
    const std::string registry_ = temp_ / "registry.ini";
    FakeBridge bridge_;
    std::unique_ptr<SocketPairStream> stream_;
    std::unique_ptr<CAPI> engine_;
    // Atomic because the test thread changes it while the bridge thread reads it. It holds only a
    // pointer, so a reply must stay alive as long as the bridge may send it; the string literals
    // used here do.
    std::atomic<const char*> scripted_{nullptr};
};

// ---- every operation: its line and its accepted reply ------------------------

struct OperationCase {
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char* name;
    std::function<EError(CAPI&)> call;
    // The complete expected line without its line feed, compared character by character, blanks
    // included.
    const char* line;
};

class EngineOperations : public EngineLines, public ::testing::WithParamInterface<OperationCase> {};

TEST_P(EngineOperations, SendsTheLineAndTakesItsReply) {
    const OperationCase& c = GetParam();
    // Bridge type 18 with firmware 1.25 would otherwise add " base64=yes" to the I2C, SPI and RMI
    // over PS/2 lines, since a missing setting counts as on. Switching it off keeps the expected
    // lines free of that suffix.
    WriteSettings("bBase64Enable=dword:0\n");
    Start();
    SetBridge(18, 1, 25);
    EXPECT_EQ(c.call(*engine_), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(LastLine(), c.line);
    EXPECT_EQ(LineCount(), 1u);  // one line, and a line that ends in its own line feed gets no second
}

const uint8_t kPacket[] = {0x01, 0x02, 0xFE};
// The first byte decides how much is sent: with 0x03 the line carries four bytes, 03b1c2d3, and
// the four zeros that fill up the array stay behind.
const TMepPacket kMep{{0x03, 0xB1, 0xC2, 0xD3, 0, 0, 0, 0}};

// Numbers differ in base from field to field. Speeds, voltages and times go out in decimal, while
// the host address, register and gpio masks are hexadecimal, the masks padded to eight digits.
// SmbusHost passes 0xA5 and expects 25, the low seven bits of the value in hex; its uint16_t{}
// selects the overload with a host address. The Acw line ends in a blank that is part of the
// expected text.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineOperations,
    ::testing::Values(
        OperationCase{"I2cBool", [](CAPI& e) { return e.ConfigI2CReg(0, true, 400, eAttentionLow, 5000); },
                      "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low"},
        OperationCase{
            "I2cEx",
            [](CAPI& e) { return e.ConfigI2CReg(1, eRmiAddress8Bit, ePullupsOff, 100, eAttentionHigh, 5000); },
            "target=1 config rmi pl=i2c pull-ups=no speed=100 attn=high"},
        OperationCase{"I2cEx2",
                      [](CAPI& e) {
                          // The second pull-up argument belongs to the attention line and adds
                          // attnPull-ups between pull-ups and speed. With ePullupsNotGiven the
                          // word is left out altogether, as the next case shows.
                          return e.ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsOff, 400,
                                                eAttentionNone, 5000);
                      },
                      "target=0 config rmi pl=i2c pull-ups=yes attnPull-ups=no speed=400 attn=none"},
        OperationCase{"HidOverI2c",
                      [](CAPI& e) {
                          // Address mode 9 is no valid value, yet this operation accepts it and
                          // the line does not mention it. ConfigI2CReg refuses such a value with
                          // EErrorInvalidERmiAddressValue.
                          return e.ConfigHidOverI2C(0, static_cast<ERmiAddress>(9), ePullupsOn,
                                                    ePullupsNotGiven, 400, eAttentionLow, 5000);
                      },
                      "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low"},
        OperationCase{"Smbus", [](CAPI& e) { return e.ConfigRmiOverSMBus(0, ePullupsOn, 100, 5000); },
                      "target=0 config rmi pl=smbus pull-ups=yes speed=100"},
        OperationCase{"SmbusHost",
                      [](CAPI& e) { return e.ConfigRmiOverSMBus(0, ePullupsOn, 100, uint16_t{0xA5}, 5000); },
                      "target=0 config rmi pl=smbus pull-ups=yes speed=100 host-addr=25"},
        OperationCase{"Native", [](CAPI& e) { return e.ConfigRmiNative(2, eAttentionHighLow, 5000); },
                      "target=2 config rmi pl=native attn=high,low"},
        OperationCase{"Spi",
                      [](CAPI& e) {
                          // The three numbers are byte delay, bit rate and SPI mode in that order,
                          // while the line puts the mode first: 5, 1000, 3 becomes spiMode=3
                          // byteDelay=5 bitRate=1000. The address mode does not appear in the
                          // line; it shows only in the transaction flags.
                          return e.ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeSlave, ePullupsOn,
                                                eSlaveSelectActiveHigh, 5, 1000, 3, eAttentionLow, 5000);
                      },
                      "target=0 config rmi pl=spi pull-ups=yes spiMode=3 byteDelay=5 bitRate=1000 attn=low "
                      "ssActive=high mode=slave"},
        OperationCase{"Ps2", [](CAPI& e) { return e.ConfigPs2(0, false, 5000); },
                      "target=0 config ps2 pl=ps2 resendEnable=no"},
        OperationCase{"RmiOverPs2", [](CAPI& e) { return e.ConfigRmiOverPs2(0, true, true, 5000); },
                      "target=0 config rmi pl=ps2 resendEnable=yes turbo=yes"},
        OperationCase{"Mep3W", [](CAPI& e) { return e.ConfigMep3W(0, true, 5000); },
                      "target=0 config mep pl=m3w pull-ups=yes"},
        OperationCase{
            "MepSlaveOnly",
            [](CAPI& e) {
                // The two halves of the map are written in different bases: {10, 0x2c} becomes
                // 10:2c, the first number in decimal and the I2C address in hex.
                return e.ConfigMepI2CSlaveOnly(0, false, 400, eAttentionLow, TMepToI2CAddr{10, 0x2c}, 5000);
            },
            "target=0 config mep pl=i2c pull-ups=no speed=400 attn=low map=10:2c"},
        OperationCase{"MepMasterSlave",
                      [](CAPI& e) {
                          // Takes no speed or attention argument, so neither word is in the line.
                          // The host address 0x20 goes out as hex without a prefix.
                          return e.ConfigMepI2CMasterSlave(0, true, 0x20, TMepToI2CAddr{1, 0x2c}, 5000);
                      },
                      "target=0 config mep pl=i2c pull-ups=yes mode=master-slave host-addr=20 map=1:2c"},
        OperationCase{"Quad", [](CAPI& e) { return e.ConfigQuad(0, false, 5000); },
                      "target=0 config quad pl=quad"},
        OperationCase{"Acw", [](CAPI& e) { return e.ConfigAcw(0, 5000); }, "target=0 config acw pl=acw "},
        OperationCase{"Deconfig", [](CAPI& e) { return e.Deconfig(0, 5000); }, "target=0 config none"},
        OperationCase{"PowerOn", [](CAPI& e) { return e.PowerOn(0, 5000); }, "target=0 power on"},
        OperationCase{"PowerOnVoltages", [](CAPI& e) { return e.PowerOn(0, 3300, 1800, 0, 5000); },
                      "target=0 power on vdd=3300 vpu=1800 vled=0"},
        OperationCase{"PowerOnVddtx", [](CAPI& e) { return e.PowerOn(0, 3300, 1800, 0, 5000, 5000); },
                      "target=0 power on vdd=3300 vpu=1800 vled=0 vddtx=5000"},
        OperationCase{"PowerOff", [](CAPI& e) { return e.PowerOff(1, 5000); }, "target=1 power off"},
        OperationCase{
            "ResetPin",
            [](CAPI& e) { return e.PulseResetPin(3, 50, ePulseLevelHigh, ePinOutputOpenDrain, 5000); },
            "target=3 asic reset level=high output=open-drain time=50"},
        OperationCase{
            "AttnPeriodShort",
            [](CAPI& e) { return e.ReadDeviceAttnPeriod(0, false, nullptr, nullptr, nullptr, 5000); },
            "target=0 measure attnPeriod wr=14 attn-assert=low"},
        OperationCase{"AttnPeriodLong",
                      [](CAPI& e) { return e.ReadDeviceAttnPeriod(0, true, nullptr, nullptr, nullptr, 5000); },
                      "target=0 measure attnPeriod wr=8014 attn-assert=low"},
        OperationCase{"Calibrate", [](CAPI& e) { return e.Calibrate(5000); }, "calibrate"},
        OperationCase{"Reset", [](CAPI& e) { return e.ResetController(5000); }, "reset"},
        OperationCase{"SetText", [](CAPI& e) { return e.SetControllerOption("a", "b", 5000); }, "set a=b"},
        OperationCase{"SetNumber", [](CAPI& e) { return e.SetControllerOption("speed", 400u, 5000); },
                      "set speed=400"},
        OperationCase{
            "GpioConfigure", [](CAPI& e) { return e.GpioConfigure(0, 1, 2, 3, 4, 5, 6, 0x80000000, 5000); },
            "target=0 gpio config setModeOutput=00000001 setModeInput=00000002 setModeIdle=00000003 "
            "pp=00000004 od=00000005 pu=00000006 pd=80000000"},
        OperationCase{"GpioWrite", [](CAPI& e) { return e.GpioWrite(0, 0xFF, 0x0F, 5000); },
                      "target=0 gpio mask=000000ff value=0000000f"},
        OperationCase{"BackdoorEnter", [](CAPI& e) { return e.SetRmiBackdoor(0, true, 5000); },
                      "target=0 set rmiBackdoor=enter"},
        OperationCase{"BackdoorExit", [](CAPI& e) { return e.SetRmiBackdoor(0, false, 5000); },
                      "target=0 set rmiBackdoor=exit"},
        OperationCase{"MepTx", [](CAPI& e) { return e.Mep_Tx(0, &kMep, 5000); }, "target=0 mep tx=03b1c2d3"},
        OperationCase{"Ps2Tx", [](CAPI& e) { return e.Ps2_Tx(0, kPacket, 3, 5000); },
                      "target=0 ps2 tx=0102fe"},
        OperationCase{"Ps2Inhibit", [](CAPI& e) { return e.Ps2_Inhibit(0, true); },
                      "target=0 ps2 inhibit=yes"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- configuration state -------------------------------------------------------

TEST_F(EngineLines, I2cOnAnOlderBridgeAsksForTheAttentionLine) {
    WriteSettings("bBase64Enable=dword:0\n");
    Start();
    // With this type and firmware the line gains attnType=line, which the same call on type 18,
    // firmware 1.25 does not produce.
    SetBridge(16, 2, 30);
    EXPECT_EQ(
        engine_->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 5000),
        ESuccess);
    EXPECT_EQ(LastLine(), "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low attnType=line");
    // 16-bit addressing leaves only the top bit set. The 8-bit mode would add 0x2, as the register
    // limit test expects.
    EXPECT_EQ(engine_->TransactionFlags(), 0x80000000u);
    EXPECT_EQ(engine_->AttentionMode(), static_cast<uint32_t>(eAttentionLow));
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindI2c);
}

TEST_F(EngineLines, Base64FollowsTheBridgeAndTheSetting) {
    struct Case {
        const char* settings;
        uint16_t type;
        uint32_t major, minor;
        bool base64;
    };
    // The suffix needs both the setting and the bridge: type 18 with firmware 1.25 or later. 1.24
    // is just below the limit, 3.0 passes although its minor number is smaller, and type 17 gets
    // no suffix even with 2.0.
    const Case cases[] = {
        {"", 18, 1, 25, true},  // the setting absent means on
        {"bBase64Enable=dword:0\n", 18, 1, 25, false},
        {"bBase64Enable=dword:2\n", 18, 3, 0, true},  // any value but 0 is on
        {"", 18, 1, 24, false},
        {"", 17, 2, 0, false},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.settings << c.type << " " << c.major << "." << c.minor);
        // Rewritten while the same engine keeps running, so the engine has to read the setting at
        // the time of the configuration and not once at construction.
        WriteSettings(c.settings);
        SetBridge(c.type, c.major, c.minor);
        ASSERT_EQ(
            engine_->ConfigI2CReg(0, eRmiAddress16Bit, ePullupsOn, ePullupsNotGiven, 400, eAttentionLow, 5000),
            ESuccess);
        std::string i2c = LastLine();
        ASSERT_EQ(engine_->ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeMaster, ePullupsOn,
                                        eSlaveSelectActiveLow, 0, 0, 0, eAttentionNone, 5000),
                  ESuccess);
        std::string spi = LastLine();
        ASSERT_EQ(engine_->ConfigRmiOverPs2(0, false, false, 5000), ESuccess);
        std::string ps2 = LastLine();
        const char* suffix = " base64=yes";
        for (const std::string* line : {&i2c, &spi, &ps2}) {
            // The suffix is 11 characters long. The size check comes first because size() is
            // unsigned and size() - 11 would wrap around on a shorter line such as "(none)".
            bool has = line->size() > 11 && line->compare(line->size() - 11, 11, suffix) == 0;
            EXPECT_EQ(has, c.base64) << *line;
        }
    }
    // The last case runs without base64, so the whole PS/2 line can be compared here and shows
    // that nothing else is added.
    EXPECT_EQ(LastLine(), "target=0 config rmi pl=ps2 resendEnable=no turbo=no");
}

TEST_F(EngineLines, SixtyRegisterLimitFollowsAnyReplyToTheI2cConfiguration) {
    struct Case {
        const char* reply;  // nullptr: no reply
        uint16_t type;
        uint32_t major, minor;
        EError result;
        bool limit;
    };
    // The limit applies to types 16 and 17 with old firmware: 1.10 still has it and 1.11 does not.
    // The third case shows that a refusal with err 209 sets it just like an ok, while the last
    // shows that silence does not.
    static const Case cases[] = {
        {"<config status=\"ok\"/>", 16, 1, 4, ESuccess, true},
        {"<config status=\"ok\"/>", 17, 1, 10, ESuccess, true},
        {"<config err=\"209\" err_msg=\"no\"/>", 16, 1, 6, EErrorTargetNotConfigured, true},
        {"<config status=\"ok\"/>", 16, 1, 11, ESuccess, false},
        {"<config status=\"ok\"/>", 18, 1, 4, ESuccess, false},
        {nullptr, 16, 1, 4, EErrorReadTimeout, false},
    };
    StartScripted(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.reply ? c.reply : "(none)") << " " << c.type << " " << c.major << "." << c.minor);
        scripted_ = c.reply;
        SetBridge(c.type, c.major, c.minor);
        // The short timeout of 200 milliseconds keeps the case without a reply from holding up the
        // run.
        EXPECT_EQ(engine_->ConfigI2CReg(0, eRmiAddress8Bit, ePullupsOn, 400, eAttentionLow, 200), c.result);
        // 0x80000002 is expected even after a refusal or a timeout, so these bits do not depend on
        // the reply; only 0x20000000 does. With the limit the value is 0xA0000002. The fourth case
        // follows one that had the limit and expects it gone, so the flags start afresh with each
        // configuration.
        EXPECT_EQ(engine_->TransactionFlags(), 0x80000002u | (c.limit ? 0x20000000u : 0u));
    }
}

TEST_F(EngineLines, FlagsAndKindsOfEachConfiguration) {
    struct Case {
        const char* name;
        std::function<EError(CAPI&)> call;
        uint32_t flags;
        uint32_t kind;     // kinds stay from the case before when the line has none
        const char* word;  // the packet word afterwards (none before any packet protocol)
    };
    // The order of the cases is part of the test, since all run on one engine and kind and packet
    // word carry over. Mep, Quad and Acw report the PS/2 kind only because the Ps2 case set it.
    // Deconfig clears the word but not the kind, and the final I2c case changes the kind but
    // leaves the word "acw" from the case before.
    const Case cases[] = {
        {"Smbus", [](CAPI& e) { return e.ConfigRmiOverSMBus(0, ePullupsOn, 100, 5000); }, 0x80000002u,
         kTransactionKindSmbus, nullptr},
        {"Native", [](CAPI& e) { return e.ConfigRmiNative(0, eAttentionLow, 5000); }, 0x4u,
         kTransactionKindNative, nullptr},
        {"SpiAllBits",
         [](CAPI& e) {
             // Each of the four choices, 8-bit addresses, slave mode, pull-ups on and slave select
             // active high, contributes one bit: 0x02 + 0x08 + 0x10 + 0x20 = 0x3A.
             return e.ConfigSpiRmi(0, eRmiAddress8Bit, eModuleModeSlave, ePullupsOn, eSlaveSelectActiveHigh,
                                   0, 0, 0, eAttentionLow, 5000);
         },
         0x3Au, kTransactionKindSpi, nullptr},
        {"SpiNoBits",
         [](CAPI& e) {
             // The opposite of the case above: all four choices are at the value that adds no bit.
             // The attention mode is the same in both and so does not show in the flags.
             return e.ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeMaster, ePullupsOff, eSlaveSelectActiveLow,
                                   0, 0, 0, eAttentionLow, 5000);
         },
         0x0u, kTransactionKindSpi, nullptr},
        {"Ps2", [](CAPI& e) { return e.ConfigPs2(0, true, 5000); }, 0x0u, kTransactionKindPs2, "ps2"},
        {"Mep", [](CAPI& e) { return e.ConfigMep3W(0, false, 5000); }, 0x0u, kTransactionKindPs2, "mep"},
        {"RmiOverPs2", [](CAPI& e) { return e.ConfigRmiOverPs2(0, true, false, 5000); }, 0x4u,
         kTransactionKindPs2, "ps2"},
        {"Quad", [](CAPI& e) { return e.ConfigQuad(0, true, 5000); }, 0x0u, kTransactionKindPs2, "quad"},
        {"DeconfigKeepsTheKind", [](CAPI& e) { return e.Deconfig(0, 5000); }, 0x0u, kTransactionKindPs2,
         nullptr},
        {"Acw", [](CAPI& e) { return e.ConfigAcw(0, 5000); }, 0x0u, kTransactionKindPs2, "acw"},
        {"I2c", [](CAPI& e) { return e.ConfigI2CReg(0, true, 400, eAttentionLow, 5000); }, 0x80000000u,
         kTransactionKindI2c, "acw"},
    };
    Start();
    SetBridge(18, 1, 25);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.call(*engine_), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(engine_->TransactionFlags(), c.flags);
        EXPECT_EQ(engine_->TransactionKind(), c.kind);
        // A null word is turned into text first, because a std::string must not be built from a
        // null pointer.
        EXPECT_EQ(std::string(engine_->PacketWord() ? engine_->PacketWord() : "(none)"),
                  std::string(c.word ? c.word : "(none)"));
    }
}

TEST_F(EngineLines, ConfigurationRepliesMustBeTheirElement) {
    // SMBus waits for a bare ok: a config element is not its reply.
    // After a reply a request could not use, the next one first resynchronises
    // with identify.
    Start([](FakeBridge& bridge, const std::string& line) {
        // Must be answered properly, or the I2C configuration below would fail in its
        // resynchronisation and never reach its own line. All other lines that are not empty get a
        // config element, which is wrong for SMBus and right for I2C.
        if (line == "identify")
            bridge.Send("<identify id=\"10\" serialNumber=\"7\"/>\n");
        else
            bridge.Send(line.empty() ? "<ok/>\n" : "<config status=\"ok\"/>\n");
    });
    EXPECT_EQ(engine_->ConfigRmiOverSMBus(0, ePullupsOn, 100, 5000), EErrorResponsePacket);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(),
                 "Not the correct response for target=0 config rmi pl=smbus pull-ups=yes speed=100");
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindUnconfigured);  // the kind changes only on success
    EXPECT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 5000), ESuccess);
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindI2c);
}

TEST_F(EngineLines, BadValuesAreRefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::function<EError(CAPI&)> call;
        EError result;
    };
    const uint8_t bytes[200] = {};
    // Several rows also fix which check comes first. PacketNull runs on an engine without a
    // configuration and still expects EErrorNullData, so the pointer is checked before the
    // protocol word. The CR LF in OptionInjection would end the set line early and make "reset" a
    // line of its own. Port 70000 does not fit in 16 bits.
    const Case cases[] = {
        {"I2cAddressMode",
         [](CAPI& e) {
             return e.ConfigI2CReg(0, static_cast<ERmiAddress>(3), ePullupsOn, 400, eAttentionLow, 5000);
         },
         EErrorInvalidERmiAddressValue},
        {"I2cAttention",
         [](CAPI& e) { return e.ConfigI2CReg(0, true, 400, static_cast<EAttention>(4), 5000); },
         EErrorInvalidParameter},
        {"HidAttention",
         [](CAPI& e) {
             return e.ConfigHidOverI2C(0, eRmiAddress16Bit, ePullupsOn, ePullupsOn, 400,
                                       static_cast<EAttention>(7), 5000);
         },
         EErrorInvalidParameter},
        {"NativeAttention", [](CAPI& e) { return e.ConfigRmiNative(0, static_cast<EAttention>(4), 5000); },
         EErrorInvalidParameter},
        {"MepAttention",
         [](CAPI& e) {
             return e.ConfigMepI2CSlaveOnly(0, true, 400, static_cast<EAttention>(4), TMepToI2CAddr{}, 5000);
         },
         EErrorInvalidParameter},
        {"SpiAddressMode",
         [](CAPI& e) {
             // The module mode 2 is bad as well; the expected code shows that the address mode is
             // checked before it.
             return e.ConfigSpiRmi(0, static_cast<ERmiAddress>(0), static_cast<EModuleMode>(2), ePullupsOn,
                                   eSlaveSelectActiveLow, 0, 0, 0, eAttentionLow, 5000);
         },
         EErrorInvalidERmiAddressValue},
        {"SpiModuleMode",
         [](CAPI& e) {
             // Both the module mode and the pull-ups are bad here, and the code is not the one for
             // pull-ups, so the module mode is checked first. A bad module mode shares its code
             // with a bad slave select.
             return e.ConfigSpiRmi(0, eRmiAddress8Bit, static_cast<EModuleMode>(2), static_cast<EPullups>(2),
                                   eSlaveSelectActiveLow, 0, 0, 0, eAttentionLow, 5000);
         },
         EErrorInvalidESlaveSelectValue},
        {"SpiPullups",
         [](CAPI& e) {
             // Pull-ups and slave select are both bad, and the pull-ups code wins. Together with
             // the two rows above this gives the order address mode, module mode, pull-ups, slave
             // select.
             return e.ConfigSpiRmi(0, eRmiAddress8Bit, eModuleModeMaster, static_cast<EPullups>(2),
                                   static_cast<ESlaveSelect>(2), 0, 0, 0, eAttentionLow, 5000);
         },
         EErrorInvalidEPullupsValue},
        {"SpiSlaveSelect",
         [](CAPI& e) {
             return e.ConfigSpiRmi(0, eRmiAddress8Bit, eModuleModeMaster, ePullupsOff,
                                   static_cast<ESlaveSelect>(2), 0, 0, 0, eAttentionLow, 5000);
         },
         EErrorInvalidESlaveSelectValue},
        {"SpiAttention",
         [](CAPI& e) {
             return e.ConfigSpiRmi(0, eRmiAddress8Bit, eModuleModeMaster, ePullupsOff, eSlaveSelectActiveLow,
                                   0, 0, 0, static_cast<EAttention>(4), 5000);
         },
         EErrorInvalidParameter},
        {"ResetLevel",
         [](CAPI& e) { return e.PulseResetPin(0, 50, static_cast<EPulseLevel>(2), ePinOutputPushPull, 5000); },
         EErrorInvalidEPulseLevelValue},
        {"ResetOutput",
         [](CAPI& e) { return e.PulseResetPin(0, 50, ePulseLevelLow, static_cast<EPinOutput>(2), 5000); },
         EErrorInvalidEPinOutputValue},
        {"OptionInjection", [](CAPI& e) { return e.SetControllerOption("a", "1\r\nreset", 5000); },
         EErrorInvalidParameter},
        {"OptionNameBlank", [](CAPI& e) { return e.SetControllerOption("a b", 1u, 5000); },
         EErrorInvalidParameter},
        {"OptionNull", [](CAPI& e) { return e.SetControllerOption(nullptr, "1", 5000); },
         EErrorInvalidParameter},
        {"AttentionPeriodHighLow",
         [](CAPI& e) {
             return e.MeasureAttentionPeriod(0, 0x14, eAttentionHighLow, nullptr, nullptr, nullptr, 5000);
         },
         EErrorInvalidParameter},
        {"AttentionPeriodUnconfigured",
         [](CAPI& e) {
             // Refused because no configuration has chosen a bus kind yet.
             // AttentionPeriodByBusKind makes the same call after an I2C configuration and
             // succeeds.
             return e.MeasureAttentionPeriod(0, 0x14, eAttentionLow, nullptr, nullptr, nullptr, 5000);
         },
         EErrorInvalidParameter},
        {"Ps2TxTooLong", [&bytes](CAPI& e) { return e.Ps2_Tx(0, bytes, sizeof(bytes), 5000); },
         EErrorInvalidParameter},
        {"Ps2TxNull", [](CAPI& e) { return e.Ps2_Tx(0, nullptr, 1, 5000); }, EErrorNullData},
        {"MepTxNull", [](CAPI& e) { return e.Mep_Tx(0, nullptr, 5000); }, EErrorNullData},
        {"PacketBeforeConfiguration", [](CAPI& e) { return e.Packet_Tx(0, kPacket, 3, 5000); },
         EErrorTargetNotConfigured},
        {"PacketNull", [](CAPI& e) { return e.Packet_Tx(0, nullptr, 3, 5000); }, EErrorNullData},
        {"DebugServerPort", [](CAPI& e) { return e.ConfigDebugServerOverI2C(0, 70000, 400, 5000); },
         EErrorInvalidParameter},
    };
    Start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*engine_), c.result);
        EXPECT_NE(std::string(engine_->GetLastErrorMsgString()), "");
        // Checked after each case, so a refused configuration may not leave part of its state
        // behind: the arguments have to be checked before flags or attention mode are stored.
        EXPECT_EQ(engine_->TransactionFlags(), 0u);
        EXPECT_EQ(engine_->AttentionMode(), 0u);
    }
    // Counts over the whole table: not one of the refused calls may have put a line on the wire.
    EXPECT_EQ(LineCount(), 0u);
    // Repeats two of the refusals to compare the exact message and the stored error code, which
    // the table only checks for not being empty or not at all.
    EXPECT_EQ(engine_->Packet_Tx(0, kPacket, 3, 5000), EErrorTargetNotConfigured);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "target not configured");
    EXPECT_EQ(engine_->GetLastErrorCode(), static_cast<uint32_t>(EErrorTargetNotConfigured));
    EXPECT_EQ(engine_->Ps2_Tx(0, nullptr, 1, 5000), EErrorNullData);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "You cannot write null data to the sensor");
    EXPECT_EQ(engine_->GetLastErrorCode(), static_cast<uint32_t>(EErrorNullData));
}

// ---- replies taken apart -----------------------------------------------------------

TEST_F(EngineLines, MeasurementsTakeMinimumMaximumAverage) {
    Start();
    struct Case {
        const char* name;
        std::function<EError(CAPI&, float*, float*, float*)> call;
        const char* line;
        float min, max, avg;
    };
    // The expected numbers are those BridgeReply puts into its measure elements, in the order
    // minimum, maximum, average. All three differ within a row, so results stored in the wrong
    // place are noticed.
    const Case cases[] = {
        {"Voltage",
         [](CAPI& e, float* a, float* b, float* c) { return e.ReadDeviceVoltage(0, a, b, c, 5000); },
         "target=0 measure devvolt", 3.25f, 3.5f, 3.375f},
        {"Current",
         [](CAPI& e, float* a, float* b, float* c) { return e.ReadDeviceCurrent(0, a, b, c, 5000); },
         "target=0 measure devcurrent", 1.5f, 2.0f, 1.75f},
        {"LedCurrent",
         [](CAPI& e, float* a, float* b, float* c) { return e.ReadDeviceLedCurrent(1, a, b, c, 5000); },
         "target=1 measure ledcurrent", 0.5f, 1.0f, 0.75f},
        {"AttnPeriod",
         [](CAPI& e, float* a, float* b, float* c) { return e.ReadDeviceAttnPeriod(0, false, a, b, c, 5000); },
         "target=0 measure attnPeriod wr=14 attn-assert=low", 10.0f, 12.0f, 11.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 occurs in none of the replies, so a value the engine failed to write would stand out.
        float min = -1, max = -1, avg = -1;
        EXPECT_EQ(c.call(*engine_, &min, &max, &avg), ESuccess);
        EXPECT_EQ(LastLine(), c.line);
        EXPECT_FLOAT_EQ(min, c.min);
        EXPECT_FLOAT_EQ(max, c.max);
        EXPECT_FLOAT_EQ(avg, c.avg);
    }
}

TEST_F(EngineLines, MeasurementAnsweredWithoutValues) {
    // A bare ok carries no values: it is no answer to a measurement, which goes on waiting.
    StartScripted("<ok/>");
    float min = -1, max = -1, avg = -1;
    EXPECT_EQ(engine_->ReadDeviceVoltage(0, &min, &max, &avg, 300), EErrorReadTimeout);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "timeout of after 300 milliseconds");
    // A failed measurement leaves the caller's variables as they were. GpioRead behaves
    // differently and sets its result to 0.
    EXPECT_EQ(min, -1);
    // An error element ends the wait whatever was asked. Its number selects the result, 219 giving
    // EErrorVddVoltageLevelIsZero, and its err_msg follows "Controller Error: " in the message.
    scripted_ = "<error err=\"219\" err_msg=\"vdd is zero\"/>";
    EXPECT_EQ(engine_->ReadDeviceVoltage(0, &min, &max, &avg, 5000), EErrorVddVoltageLevelIsZero);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "Controller Error: vdd is zero");
    EXPECT_EQ(min, -1);
    // Unlike the bare ok, the element of another operation ends the wait at once with
    // EErrorResponsePacket instead of running into the timeout.
    scripted_ = "<power status=\"ok\"/>";
    EXPECT_EQ(engine_->ReadDeviceCurrent(0, &min, &max, &avg, 5000), EErrorResponsePacket);
}

// The configured kind sets the width of the register number: 0x14 goes out as 14 on I2C but as
// 0014 on SPI. The attn-assert word is written from the attention argument of the call.
TEST_F(EngineLines, AttentionPeriodByBusKind) {
    Start();
    ASSERT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 5000), ESuccess);
    float avg = 0;
    // Result pointers may be null one by one; only the average is asked for here.
    EXPECT_EQ(engine_->MeasureAttentionPeriod(0, 0x14, eAttentionLow, nullptr, nullptr, &avg, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 measure attnPeriod wr=14 attn-assert=low");
    EXPECT_FLOAT_EQ(avg, 11.0f);
    ASSERT_EQ(engine_->ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeMaster, ePullupsOn, eSlaveSelectActiveLow,
                                    0, 0, 0, eAttentionHigh, 5000),
              ESuccess);
    // Measures target 2 although SPI was configured on target 0, and still gets the four-digit
    // form: the kind belongs to the engine, not to a target.
    EXPECT_EQ(engine_->MeasureAttentionPeriod(2, 0x0014, eAttentionHigh, nullptr, nullptr, nullptr, 5000),
              ESuccess);
    EXPECT_EQ(LastLine(), "target=2 measure attnPeriod wr=0014 attn-assert=high");
    ASSERT_EQ(engine_->ConfigRmiNative(0, eAttentionNone, 5000), ESuccess);
    EXPECT_EQ(engine_->MeasureAttentionPeriod(0, 0x8014, eAttentionNone, nullptr, nullptr, nullptr, 5000),
              ESuccess);
    EXPECT_EQ(LastLine(), "target=0 measure attnPeriod wr=8014 attn-assert=none");
}

TEST_F(EngineLines, GpioReadTakesTheInputOnlyFromAGpioElement) {
    // The reads use target 1 because StartScripted answers the line "target=0 gpio" itself, and
    // the scripted reply would never be used for it.
    StartScripted("<gpio input=\"5\"/>");
    uint32_t value = 77;
    EXPECT_EQ(engine_->GpioRead(1, &value, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 gpio");
    EXPECT_EQ(value, 5u);
    // A bare ok carries no input: it cannot be this read's answer.
    scripted_ = "<ok/>";
    value = 77;
    EXPECT_EQ(engine_->GpioRead(1, &value, 5000), EErrorResponsePacket);
    // A failed read writes 0 rather than leaving the 77 in place, so callers must go by the result
    // code: 0 is also a possible input.
    EXPECT_EQ(value, 0u);
    // Carries an input and an error together. The error wins, and the 9 must not reach the caller.
    scripted_ = "<gpio input=\"9\" err=\"209\" err_msg=\"no\"/>";
    value = 77;
    EXPECT_EQ(engine_->GpioRead(1, &value, 5000), EErrorTargetNotConfigured);
    EXPECT_EQ(value, 0u);
    // A null result pointer does not hide the bridge's error: the same reply gives the same code.
    EXPECT_EQ(engine_->GpioRead(1, nullptr, 5000), EErrorTargetNotConfigured);
}

TEST_F(EngineLines, MepTxWaitsForTheTxElement) {
    StartScripted("<tx status=\"ok\"/>");
    // Only the first byte, 0a, is sent, although two further bytes are set. The length therefore
    // does not follow from the low three bits of that byte alone: they are 2 here, and 3 in kMep,
    // where three more bytes go out.
    const TMepPacket one{{0x0A, 0x11, 0x22, 0, 0, 0, 0, 0}};
    EXPECT_EQ(engine_->Mep_Tx(0, &one, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 mep tx=0a");
    scripted_ = "<config status=\"ok\"/>";
    EXPECT_EQ(engine_->Mep_Tx(0, &one, 5000), EErrorResponsePacket);
}

TEST_F(EngineLines, PacketsGoOutWithTheConfiguredProtocolWord) {
    Start();
    const uint8_t bytes[] = {0xA0, 0x0B};
    ASSERT_EQ(engine_->ConfigQuad(0, false, 5000), ESuccess);
    EXPECT_EQ(engine_->Packet_Tx(0, bytes, 2, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 quad tx=a00b");
    ASSERT_EQ(engine_->ConfigPs2(0, true, 5000), ESuccess);
    // The overload with one more number before the timeout appends it as parityFail=3. The packet
    // goes to target 1 with the word configured on target 0, so the word, like the kind, is held
    // once for the engine.
    EXPECT_EQ(engine_->Packet_Tx(1, bytes, 2, 3, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 ps2 tx=a00b parityFail=3");
    ASSERT_EQ(engine_->Deconfig(0, 5000), ESuccess);
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindPs2);
    // Taken after the Deconfig line, so the comparison below shows that the refused packet sent
    // nothing. The packet word decides here and not the kind, which is still PS/2.
    const size_t sent = LineCount();
    EXPECT_EQ(engine_->Packet_Tx(0, bytes, 2, 5000), EErrorTargetNotConfigured);
    EXPECT_EQ(LineCount(), sent);
}

TEST_F(EngineLines, Ps2InhibitWaitsHalfASecond) {
    // Never answers, so the call has to end by its own timeout. Ps2_Inhibit takes none from the
    // caller, and the message shows the built-in 500 milliseconds.
    Start([](FakeBridge&, const std::string&) {});
    EXPECT_EQ(engine_->Ps2_Inhibit(0, false), EErrorReadTimeout);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "timeout of after 500 milliseconds");
    EXPECT_EQ(LastLine(), "target=0 ps2 inhibit=no");
}

// ---- transactions follow the bus kind --------------------------------------------

TEST_F(EngineLines, KindSwitchRetargetsTheEngineTransaction) {
    Start();
    CTplxTransactionContainer* container = engine_->EngineContainer();
    ASSERT_NE(container, nullptr);
    // Kept only to compare addresses; it is not used as an object once the configuration has
    // replaced the inner transaction.
    ITplxRmiTransaction* unconfigured = container->Inner();
    ASSERT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 5000), ESuccess);
    ITplxRmiTransaction* i2c = container->Inner();
    EXPECT_NE(i2c, unconfigured);
    // Between the I2C-like kinds the inner transaction stays.
    ASSERT_EQ(engine_->ConfigSpiRmi(0, eRmiAddress16Bit, eModuleModeMaster, ePullupsOn, eSlaveSelectActiveLow,
                                    0, 0, 0, eAttentionLow, 5000),
              ESuccess);
    // Going from I2C to SPI, and then to native, keeps the same inner object; only leaving the
    // unconfigured state replaced it.
    EXPECT_EQ(container->Inner(), i2c);
    ASSERT_EQ(engine_->ConfigRmiNative(0, eAttentionLow, 5000), ESuccess);
    EXPECT_EQ(container->Inner(), i2c);
    // The engine keeps its one container throughout.
    EXPECT_EQ(engine_->EngineContainer(), container);
    // A configuration without a kind changes nothing.
    ASSERT_EQ(engine_->ConfigMep3W(0, false, 5000), ESuccess);
    EXPECT_EQ(engine_->TransactionKind(), kTransactionKindNative);
    EXPECT_EQ(container->Inner(), i2c);
}

TEST_F(EngineLines, DebuggerSharingWrapsTheStreamAndKeepsTheI2cLine) {
    // The port is picked at run time, so the setting has to be formatted here. Port 20001, for
    // example, would be written as 0x00004e21. The text takes 25 bytes with its terminator and
    // fits the buffer of 32.
    const uint16_t port = debugger_client::FreePort();
    char portSetting[32];
    std::snprintf(portSetting, sizeof portSetting, "PortNr=dword:0x%08x\n", port);
    WriteSettings(std::string("DebugEnable=dword:1\nbBase64Enable=dword:0\n") + portSetting);
    Start();
    // An I2C configuration with DebugEnable set shares the stream and still goes out unchanged.
    EXPECT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 5000), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 config rmi pl=i2c pull-ups=yes speed=400 attn=low");
    // The cast succeeds only if the engine now runs on the sharing wrapper instead of the plain
    // socket stream it was built with. The line still arriving at the bridge shows that the
    // wrapper passes it on.
    auto* shared = dynamic_cast<CTplxSynchronizedStreamWithDebuggerProcess*>(engine_->Stream());
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->Port(), port);
    // The debugger's own configuration keeps the one shared stream and sends its line.
    EXPECT_EQ(engine_->ConfigDebugServerOverI2C(1, 20001, 400, 5000), ESuccess);
    // The same pointer as before means the second request did not wrap the stream again. Its port
    // argument, 20001, is not part of the line sent to the bridge.
    EXPECT_EQ(engine_->Stream(), shared);
    EXPECT_EQ(LastLine(), "target=1 config debug pl=i2c speed=400");
}

}  // namespace
