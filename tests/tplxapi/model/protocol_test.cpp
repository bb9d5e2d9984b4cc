/*
 * Exercises the protocol objects at three depths. Offline builds one without an engine, which
 * leaves the collected settings, the line made from them and the kind of transaction to look at.
 * The HID option tests register a recording transaction for type 12 and withdraw it as soon as the
 * protocol is made. ProtocolLines sends through an engine to a scripted bridge: a test sets the
 * reply first, calls the protocol, then compares the last line. The base64 setting and the
 * transaction registration are global, so a test that changes one has to put it back.
 */
#include "tplxapi/model/protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/tplxapi/model/controller_fixture.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/hid/rmi4_transaction.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/model/protocol_settings.h"
#include "tplxapi/model/protocol_smbus.h"
#include "tplxapi/model/rmi4_auto_page_transaction.h"
#include "tplxapi/model/smbus_command_table.h"
#include "tplxapi/model/target.h"

namespace protocol_test {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A protocol without an engine: only what it collects.
std::unique_ptr<CTplxStreamBasedProtocol> Offline(uint32_t type, uint16_t targetIndex = 0) {
    // A ring of the last four targets. The first call fills slot 0 and the fifth deletes what is
    // there, so a protocol from Offline is usable through the next three calls and no longer. A
    // test may hold up to four at once; OwnAndCreatedTransactions holds three.
    static CTplxStreamBasedTarget* targets[4] = {};
    auto* target = new CTplxStreamBasedTarget(nullptr, nullptr, targetIndex, 1000);
    ITplxProtocol* made = nullptr;
    EXPECT_EQ(MakeProtocol(&made, type, nullptr, target, 1000), ESuccess);
    // The target outlives the protocol: keep the last few around.
    static int next = 0;
    // During the first four calls the slot is still null, and deleting null does nothing.
    delete targets[next];
    targets[next] = target;
    next = (next + 1) % 4;
    // The caller owns the protocol but not its target. If nothing was made, or the object is of
    // another class, the cast gives null, which is why some tests check for it.
    return std::unique_ptr<CTplxStreamBasedProtocol>(dynamic_cast<CTplxStreamBasedProtocol*>(made));
}

// One call of the numeric form on a fresh protocol. For a refused value pairs is empty: nothing
// may be added to the list on the way to the error.
struct ParameterCase {
    const char* name;
    uint32_t id;
    uint32_t value;
    EError result;
    Pairs pairs;  // the list afterwards
};

// The out-of-range rows use the first value past the end: pull-ups take 0 and 1, attention and
// keyName 0 to 3. The error depends on the parameter: ssActive, keyName and mode share one code,
// while attention and pull-ups each have another. Parameter 7 succeeds without a pair because it
// changes the object's time-out and not the line. Number 9 is a gap in the range, refused just
// like 12 above its end.
const ParameterCase kParameterCases[] = {
    {"ByteDelay", 0, 15, ESuccess, {{"byteDelay", "15"}}},
    {"SpiMode", 1, 3, ESuccess, {{"spiMode", "3"}}},
    {"PullupsYes", 2, 0, ESuccess, {{"pull-ups", "yes"}}},
    {"PullupsNo", 2, 1, ESuccess, {{"pull-ups", "no"}}},
    {"PullupsOutOfRange", 2, 2, EErrorInvalidEPullupsValue, {}},
    {"Speed", 3, 400, ESuccess, {{"speed", "400"}}},
    {"AttentionNone", 4, 0, ESuccess, {{"attn", "none"}}},
    {"AttentionHighLow", 4, 3, ESuccess, {{"attn", "high,low"}}},
    {"AttentionOutOfRange", 4, 4, EErrorInvalidParameterValue, {}},
    {"SsActiveLow", 5, 1, ESuccess, {{"ssActive", "low"}}},
    {"SsActiveOutOfRange", 5, 2, EErrorInvalidESlaveSelectValue, {}},
    {"KeyNameFpga", 6, 3, ESuccess, {{"keyName", "fpga"}}},
    {"KeyNameOutOfRange", 6, 4, EErrorInvalidESlaveSelectValue, {}},
    {"TimeoutAddsNoPair", 7, 250, ESuccess, {}},
    {"BitRate", 8, 1000000, ESuccess, {{"bitRate", "1000000"}}},
    {"NineIsNoParameter", 9, 1, EErrorInvalidParameter, {}},
    {"ModeSlave", 10, 1, ESuccess, {{"mode", "slave"}}},
    {"ModeOutOfRange", 10, 2, EErrorInvalidESlaveSelectValue, {}},
    {"PostResetDelay", 11, 50, ESuccess, {{"postResetDelay", "50"}}},
    {"AboveEleven", 12, 1, EErrorInvalidParameter, {}},
};

class ConfigurationParameters : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(ConfigurationParameters, SetTheirPairs) {
    const ParameterCase& c = GetParam();
    auto protocol = Offline(2);
    ASSERT_NE(protocol, nullptr);
    // The calls go through the interface that clients get from CreateProtocol; the concrete class
    // is needed only to look at the list.
    ITplxProtocol& face = *protocol;
    EXPECT_EQ(face.SetConfigurationParameter(c.id, c.value), c.result);
    EXPECT_EQ(protocol->Configuration(), c.pairs);
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigurationParameters, ::testing::ValuesIn(kParameterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// True gives "yes" here, whereas the numeric form gives "yes" for 0 and "no" for 1. The two must
// not be converted into each other.
TEST(Protocol, TheBoolFormTakesOnlyPullups) {
    auto protocol = Offline(3);
    ITplxProtocol& face = *protocol;
    EXPECT_EQ(face.SetConfigurationParameter(2u, true), ESuccess);
    EXPECT_EQ(protocol->Configuration(), (Pairs{{"pull-ups", "yes"}}));
    EXPECT_EQ(face.SetConfigurationParameter(2u, false), ESuccess);
    EXPECT_EQ(protocol->Configuration(), (Pairs{{"pull-ups", "no"}}));
    // Even 12, which the numeric form rejects as no parameter at all, gets the type error here.
    for (uint32_t id : {0u, 3u, 4u, 7u, 12u})
        EXPECT_EQ(face.SetConfigurationParameter(id, true), EErrorInvalidParameterType);
}

TEST(Protocol, TheTimeoutParameterAndTheAttentionMode) {
    auto protocol = Offline(2);
    ITplxProtocol& face = *protocol;
    // Offline made the protocol with 1000, so 250 can only come from this call.
    ASSERT_EQ(face.SetConfigurationParameter(7u, uint32_t{250}), ESuccess);
    EXPECT_EQ(protocol->TimeoutMs(), 250u);
    ASSERT_EQ(face.SetConfigurationParameter(4u, uint32_t{2}), ESuccess);
    // The number is kept beside the "attn" pair, so code that needs the mode does not have to
    // parse the text "high" again.
    EXPECT_EQ(protocol->AttentionMode(), 2u);
    // A refused value changes the mode no more than the list.
    EXPECT_EQ(face.SetConfigurationParameter(4u, uint32_t{9}), EErrorInvalidParameterValue);
    EXPECT_EQ(protocol->AttentionMode(), 2u);
}

TEST(Protocol, ARepeatedNameKeepsItsPlace) {
    auto protocol = Offline(2);
    ITplxProtocol& face = *protocol;
    ASSERT_EQ(face.SetConfigurationParameter(3u, uint32_t{100}), ESuccess);
    ASSERT_EQ(face.SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    // The second speed overwrites the value in place and is not appended. The order of the line is
    // thus the order in which names were first set: speed stays ahead of attn.
    ASSERT_EQ(face.SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    EXPECT_EQ(protocol->Configuration(), (Pairs{{"speed", "400"}, {"attn", "low"}}));
    std::string value;
    EXPECT_TRUE(protocol->FindConfigurationValue("speed", &value));
    EXPECT_EQ(value, "400");
    // Names are compared with regard to case, so "Speed" is not found.
    EXPECT_FALSE(protocol->FindConfigurationValue("Speed", &value));
    ASSERT_EQ(face.ClearConfiguration(), ESuccess);
    EXPECT_TRUE(protocol->Configuration().empty());
}

TEST(Protocol, ValuesThatCouldEndAFieldAreRefused) {
    auto protocol = Offline(2);
    // The pairs are written to one line as name=value with a space between them and a line feed at
    // the end. A space, an equals sign or a line break inside a value would start another field or
    // line. The last entry needs its length of 3: without it the string would stop at the zero
    // byte and be a harmless "a".
    const std::string bad[] = {"a b", "a=b", "a\rb", "a\nb", std::string("a\0b", 3)};
    for (const std::string& text : bad) {
        EXPECT_EQ(protocol->SetConfigurationValue(text, "1"), EErrorInvalidParameterValue);
        EXPECT_EQ(protocol->SetConfigurationValue("name", text), EErrorInvalidParameterValue);
    }
    // An empty name is refused too; the check afterwards makes sure that none of these calls left
    // a pair behind.
    EXPECT_EQ(protocol->SetConfigurationValue("", "1"), EErrorInvalidParameterValue);
    EXPECT_TRUE(protocol->Configuration().empty());
    EXPECT_EQ(protocol->SetConfigurationValue("keyName", "a1"), ESuccess);
}

TEST(Protocol, ConfigurationLineOfTheExample) {
    auto protocol = Offline(2, 0);
    ITplxProtocol& face = *protocol;
    ASSERT_EQ(face.SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(face.SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    ASSERT_EQ(face.SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    // The pairs follow the order of the three calls and not their numbers. The line carries its
    // own line feed, which LastLine in the bridge tests leaves out.
    EXPECT_EQ(protocol->ConfigurationLine(), "target=0 config rmi pl=i2c pull-ups=yes attn=low speed=400\n");
    // Only type 3 writes pl=spi; types 1, 2 and 12 share pl=i2c, so the line alone does not tell
    // them apart.
    EXPECT_EQ(Offline(3, 7)->ConfigurationLine(), "target=7 config rmi pl=spi\n");
    EXPECT_EQ(Offline(1, 1)->ConfigurationLine(), "target=1 config rmi pl=i2c\n");
    EXPECT_EQ(Offline(12, 2)->ConfigurationLine(), "target=2 config rmi pl=i2c\n");
}

TEST(Protocol, DestroyLeavesItUsable) {
    auto protocol = Offline(2);
    ITplxProtocol& face = *protocol;
    // Destroy must not free the object: the calls below still use it, and the unique_ptr deletes
    // it at the end of the test.
    face.Destroy();
    EXPECT_EQ(face.GetType(), 2u);
    EXPECT_EQ(face.SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
}

TEST(Protocol, OptionSlotsOfI2cAndSpi) {
    for (uint32_t type : {2u, 3u}) {
        auto protocol = Offline(type);
        auto* rmi4 = dynamic_cast<CTplxStreamBasedRmi4Protocol*>(protocol.get());
        ASSERT_NE(rmi4, nullptr);
        ITplxProtocol& face = *protocol;
        EXPECT_FALSE(rmi4->PageCacheInvalid());
        // Option 0 is a switch: 1 marks the page cache invalid and 0 takes the mark away again. It
        // is the only option these two types accept, and only as a number.
        EXPECT_EQ(face.SetOption(0u, uint32_t{1}, 100u), ESuccess);
        EXPECT_TRUE(rmi4->PageCacheInvalid());
        EXPECT_EQ(face.SetOption(0u, uint32_t{0}, 100u), ESuccess);
        EXPECT_FALSE(rmi4->PageCacheInvalid());
        EXPECT_EQ(face.SetOption(1u, uint32_t{1}, 100u), EErrorInvalidParameter);
        EXPECT_EQ(face.SetOption(0u, "1", 100u), EErrorInvalidParameter);
        // Both variables start with known contents, so the checks below also show that a refused
        // GetOption leaves the caller's variable alone.
        uint32_t number = 5;
        const char* text = nullptr;
        EXPECT_EQ(face.GetOption(0u, number, 100u), EErrorInvalidParameter);
        EXPECT_EQ(face.GetOption(0u, text, 100u), EErrorInvalidParameter);
        EXPECT_EQ(number, 5u);
        EXPECT_EQ(text, nullptr);
    }
}

TEST(Protocol, OwnAndCreatedTransactions) {
    auto i2c = Offline(2);
    auto spi = Offline(3);
    auto hid = Offline(12);
    auto* i2cRmi4 = dynamic_cast<CTplxStreamBasedRmi4Protocol*>(i2c.get());
    auto* spiRmi4 = dynamic_cast<CTplxStreamBasedRmi4Protocol*>(spi.get());
    auto* hidRmi4 = dynamic_cast<CTplxStreamBasedRmi4Protocol*>(hid.get());
    // The transaction a protocol keeps for its own register calls is chosen by type: auto page
    // over I2C for 2, auto page over SPI for 3 and the HID one for 12.
    EXPECT_NE(dynamic_cast<CTplxRmiAutoPageI2CTransaction*>(i2cRmi4->OwnTransaction()), nullptr);
    EXPECT_NE(dynamic_cast<CTplxRmiAutoPageSPITransaction*>(spiRmi4->OwnTransaction()), nullptr);
    EXPECT_NE(dynamic_cast<CTplxStreamBasedRmi4HidTransaction*>(hidRmi4->OwnTransaction()), nullptr);

    // CreateTransaction gives a new object on each call, and the caller has to delete it. It
    // points back to its protocol, so it should go first; declared after the protocols, these
    // pointers are destroyed before them.
    std::unique_ptr<ITplxRmi4Transaction> a(i2cRmi4->CreateTransaction());
    std::unique_ptr<ITplxRmi4Transaction> b(i2cRmi4->CreateTransaction());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), i2cRmi4->OwnTransaction());
    EXPECT_EQ(dynamic_cast<CTplxRmi4Transaction*>(a.get())->Protocol(), i2cRmi4);
    std::unique_ptr<ITplxRmi4Transaction> c(hidRmi4->CreateTransaction());
    EXPECT_NE(dynamic_cast<CTplxStreamBasedRmi4HidTransaction*>(c.get()), nullptr);
}

// A type whose transaction cannot be made.
ITplxRmi4Transaction* MakeNoTransaction(ITplxRmi4Protocol*, uint32_t) {
    return nullptr;
}

TEST(Protocol, RegisterSlotsWithoutATransactionAnswerNoMemory) {
    // The maker is withdrawn right after Offline returns, so that later tests get the normal
    // transaction for type 12. The protocol is already left without one by then, as the calls
    // below show.
    RegisterRmi4Transaction(12, MakeNoTransaction);
    auto hid = Offline(12);
    RegisterRmi4Transaction(12, nullptr);
    ITplxRmi4Protocol* rmi4 = dynamic_cast<ITplxRmi4Protocol*>(hid.get());
    ASSERT_NE(rmi4, nullptr);
    unsigned char data[4] = {};
    // Both reads and both writes must check for the absent transaction themselves and answer with
    // a code instead of using a null pointer.
    EXPECT_EQ(rmi4->Read(data, uint16_t{0x10}), EErrorNotEnoughMem);
    EXPECT_EQ(rmi4->Read(data, 4u, uint16_t{0x10}), EErrorNotEnoughMem);
    EXPECT_EQ(rmi4->Write(static_cast<unsigned char>(1), uint16_t{0x10}), EErrorNotEnoughMem);
    EXPECT_EQ(rmi4->Write(data, 4u, uint16_t{0x10}), EErrorNotEnoughMem);
}

// ---- the HID options, on a transaction that records what it is asked ------------

class RecordingHidTransaction final : public CTplxRmiAutoPageI2CTransaction, public ITplxRmi4HidOperations {
  public:
    // There is no engine behind the base class. That is enough because Begin and Execute are
    // replaced and nothing is built or sent.
    RecordingHidTransaction(ITplxRmi4Protocol* protocol)
        : CTplxRmiAutoPageI2CTransaction(nullptr, 0, 100, protocol) {}
    EError Begin() override {
        calls.push_back("Begin");
        return ESuccess;
    }
    // Records the call and returns what the test has put in executeResult, so a failed line can be
    // played without a bridge.
    EError Execute() override {
        calls.push_back("Execute");
        return executeResult;
    }
    EError InitDevice(uint16_t address) override {
        // The number is recorded in decimal: address 0x2C appears as "InitDevice 44".
        calls.push_back("InitDevice " + std::to_string(address));
        return ESuccess;
    }
    EError SetRmiMode(bool on) override {
        calls.push_back(std::string("SetRmiMode ") + (on ? "1" : "0"));
        return ESuccess;
    }
    EError ProbeAttention() override {
        calls.push_back("ProbeAttention");
        return ESuccess;
    }
    EError SetHidMode(uint32_t mode) override {
        calls.push_back("SetHidMode " + std::to_string(mode));
        return ESuccess;
    }
    // One entry per call in the order made, which lets a test compare the whole sequence,
    // including what must not be in it.
    std::vector<std::string> calls;
    EError executeResult = ESuccess;
};

// The type argument can be ignored because the maker is registered for type 12 alone.
ITplxRmi4Transaction* MakeRecordingHid(ITplxRmi4Protocol* protocol, uint32_t) {
    return new RecordingHidTransaction(protocol);
}

// Options 1 and 3 go straight to InitDevice and ProbeAttention, while 2 and 4 wrap their one step
// in Begin and Execute. The list of calls is compared after all five SetOption calls, so a step
// too many anywhere shows up.
TEST(HidProtocol, OptionsRunOnItsTransaction) {
    RegisterRmi4Transaction(12, MakeRecordingHid);
    auto protocol = Offline(12);
    RegisterRmi4Transaction(12, nullptr);
    auto* hid = dynamic_cast<CTplxStreamBasedRmi4HidOverI2cProtocol*>(protocol.get());
    ASSERT_NE(hid, nullptr);
    auto* transaction = dynamic_cast<RecordingHidTransaction*>(hid->OwnTransaction());
    ASSERT_NE(transaction, nullptr);
    ITplxProtocol& face = *protocol;

    EXPECT_EQ(face.SetOption(1u, uint32_t{0x2C}, 100u), ESuccess);
    EXPECT_EQ(face.SetOption(2u, uint32_t{1}, 100u), ESuccess);
    // The flag follows the last mode change that succeeded: option 2 with value 1 sets it, option
    // 4 with mode 1 clears it and mode 2 sets it again.
    EXPECT_TRUE(hid->DeviceState().hidMode);
    EXPECT_EQ(face.SetOption(3u, uint32_t{0}, 100u), ESuccess);
    EXPECT_EQ(face.SetOption(4u, uint32_t{1}, 100u), ESuccess);
    EXPECT_FALSE(hid->DeviceState().hidMode);
    // Mode 3 is refused before the transaction is touched, so the list below holds no second
    // Begin.
    EXPECT_EQ(face.SetOption(4u, uint32_t{3}, 100u), EErrorUnknownHidMode);
    EXPECT_EQ(transaction->calls,
              (std::vector<std::string>{"InitDevice 44", "Begin", "SetRmiMode 1", "Execute", "ProbeAttention",
                                        "Begin", "SetHidMode 1", "Execute"}));

    // A failed mode change keeps the flag.
    transaction->executeResult = EErrorReadTimeout;
    EXPECT_EQ(face.SetOption(4u, uint32_t{2}, 100u), EErrorReadTimeout);
    EXPECT_FALSE(hid->DeviceState().hidMode);
    transaction->executeResult = ESuccess;
    EXPECT_EQ(face.SetOption(4u, uint32_t{2}, 100u), ESuccess);
    uint32_t mode = 0;
    // Option 2 reads the flag back as a number. It is 1 because mode 2 has just succeeded; option
    // 1 can be set but not read.
    EXPECT_EQ(face.GetOption(2u, mode, 100u), ESuccess);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(face.GetOption(1u, mode, 100u), EErrorInvalidParameter);

    EXPECT_EQ(face.SetOption(5u, uint32_t{20}, 100u), ESuccess);
    EXPECT_EQ(hid->DeviceState().option5, 20u);
    // All ones is accepted and ignored: the call succeeds and the 20 set before stays.
    EXPECT_EQ(face.SetOption(5u, 0xFFFFFFFFu, 100u), ESuccess);
    EXPECT_EQ(hid->DeviceState().option5, 20u);
    EXPECT_EQ(face.SetOption(6u, uint32_t{0}, 100u), EErrorInvalidParameter);
    const char* text = nullptr;
    EXPECT_EQ(face.GetOption(0u, text, 100u), EErrorInvalidParameter);
    EXPECT_EQ(face.SetOption(1u, "2c", 100u), EErrorInvalidParameter);
}

TEST(HidProtocol, OptionsWithoutTransactionAnswerNoMemory) {
    RegisterRmi4Transaction(12, MakeNoTransaction);
    auto protocol = Offline(12);
    RegisterRmi4Transaction(12, nullptr);
    ITplxProtocol& face = *protocol;
    // These three options have to reach the transaction, so without one they can only answer with
    // the memory code.
    for (uint32_t id : {1u, 2u, 3u})
        EXPECT_EQ(face.SetOption(id, uint32_t{1}, 100u), EErrorNotEnoughMem) << id;
    // The mode is checked before the transaction is looked for. An unknown mode therefore gives
    // its own error even when there is no transaction.
    EXPECT_EQ(face.SetOption(4u, uint32_t{7}, 100u), EErrorUnknownHidMode);
}

// ---- lines through the engine -------------------------------------------------------

// Replaces the registry's base64 setting for one test.
class Base64Setting {
  public:
    // Only the address of settings_ is handed over, so the object has to live for the whole test.
    // The destructor takes the pointer back before the member goes away, also when an ASSERT
    // leaves the test early.
    explicit Base64Setting(bool on) : settings_{on ? On : Off} { SetProtocolSettings(&settings_); }
    ~Base64Setting() { SetProtocolSettings(nullptr); }

  private:
    // Static functions, because the settings are filled with a plain function that can carry no
    // state; the constructor picks one of the two.
    static bool On() { return true; }
    static bool Off() { return false; }
    ProtocolSettings settings_;
};

// Two targets with the indexes 0 and 2 on the fixture's controller. Position in targets_ and
// target index differ, so a line that used the wrong one of the two would be noticed.
class ProtocolLines : public ObjectModelBridge {
  protected:
    void SetUp() override {
        ObjectModelBridge::SetUp();
        for (uint16_t index : {0, 2}) {
            ITplxTarget* made = nullptr;
            ASSERT_EQ(controller_->CreateTarget(&made, index), ESuccess);
            targets_.emplace_back(made);
        }
    }
    void TearDown() override {
        // The targets came from the controller, so they are released before the base class tears
        // it down.
        targets_.clear();
        ObjectModelBridge::TearDown();
    }
    // The target argument is the position in targets_: 1 selects the target whose lines begin with
    // target=2. The caller owns the protocol and, as a local of the test body, it is gone before
    // TearDown deletes the targets.
    std::unique_ptr<ITplxProtocol> Make(uint32_t type, size_t target = 0) {
        ITplxProtocol* made = nullptr;
        EXPECT_EQ(targets_[target]->CreateProtocol(&made, type), ESuccess);
        return std::unique_ptr<ITplxProtocol>(made);
    }
    // Returns a reference into the protocol passed in, which must therefore outlive it. The cast
    // is not checked, so Make must have given a protocol with register access.
    static ITplxRmi4Protocol& Rmi4(std::unique_ptr<ITplxProtocol>& protocol) {
        return *dynamic_cast<ITplxRmi4Protocol*>(protocol.get());
    }
    std::vector<std::unique_ptr<ITplxTarget>> targets_;
};

// The bridge's type and firmware, the setting and the caller's own pair go in; the full line
// expected from Configure comes out.
struct Base64Case {
    const char* name;
    uint32_t type;
    uint16_t bridgeType;
    uint32_t major, minor;
    bool setting;
    const char* callerPair;  // a base64 value the caller set, or null
    const char* line;
};

const Base64Case kBase64Cases[] = {
    {"HidOnTheFirstFirmware", 12, 18, 1, 25, true, nullptr, "target=2 config rmi pl=i2c base64=yes"},
    {"HidOnOlderFirmware", 12, 18, 1, 24, true, nullptr, "target=2 config rmi pl=i2c"},
    {"HidOnABridgeOfType17", 12, 17, 2, 0, true, nullptr, "target=2 config rmi pl=i2c"},
    {"SmbusNever", 1, 18, 1, 30, true, nullptr, "target=2 config rmi pl=i2c"},
    {"I2cNewerMajor", 2, 18, 2, 0, true, nullptr, "target=2 config rmi pl=i2c base64=yes"},
    {"SpiNewerMinor", 3, 18, 1, 30, true, nullptr, "target=2 config rmi pl=spi base64=yes"},
    {"SettingOff", 2, 18, 1, 30, false, nullptr, "target=2 config rmi pl=i2c"},
    {"CallersPairStays", 2, 18, 1, 30, true, "no", "target=2 config rmi pl=i2c base64=no"},
};

class Base64Rule : public ProtocolLines, public ::testing::WithParamInterface<Base64Case> {};

TEST_P(Base64Rule, DecidesThePair) {
    const Base64Case& c = GetParam();
    // Setting and bridge are both in place before the protocol is made, so the row decides the
    // outcome and not a default.
    Base64Setting setting(c.setting);
    SetBridge(c.bridgeType, c.major, c.minor);
    auto protocol = Make(c.type, 1);
    auto* streamBased = dynamic_cast<CTplxStreamBasedProtocol*>(protocol.get());
    // Set and cleared at once: if ClearConfiguration left anything, speed=100 would turn up in the
    // line compared below.
    ASSERT_EQ(streamBased->SetConfigurationValue("speed", "100"), ESuccess);
    ASSERT_EQ(protocol->ClearConfiguration(), ESuccess);
    if (c.callerPair) {
        ASSERT_EQ(streamBased->SetConfigurationValue("base64", c.callerPair), ESuccess);
    }
    ASSERT_EQ(protocol->Configure(), ESuccess) << controller_->GetErrorString();
    EXPECT_EQ(LastLine(), c.line);
    // The pair stays: the next line is the same.
    ASSERT_EQ(protocol->Configure(), ESuccess);
    EXPECT_EQ(LastLine(), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, Base64Rule, ::testing::ValuesIn(kBase64Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProtocolLines, ExampleOnABridgeOfType18) {
    Base64Setting setting(true);
    SetBridge(18, 1, 30);
    auto protocol = Make(2);
    ASSERT_EQ(protocol->SetConfigurationParameter(2u, uint32_t{0}), ESuccess);
    ASSERT_EQ(protocol->SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol->Configure(), ESuccess);
    // The base64 pair is added by Configure and so comes after the three the caller set.
    EXPECT_EQ(LastLine(), "target=0 config rmi pl=i2c pull-ups=yes attn=low speed=400 base64=yes");
    ASSERT_EQ(protocol->Deconfigure(), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 config none");
    // Deconfiguring keeps the list.
    ASSERT_EQ(protocol->Configure(), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 config rmi pl=i2c pull-ups=yes attn=low speed=400 base64=yes");
}

TEST_F(ProtocolLines, RepliesOkConfigOrAnError) {
    // With the setting off the line stays free of a base64 pair and matches the scripted text
    // whatever bridge the fixture reports.
    Base64Setting setting(false);
    auto protocol = Make(2);
    // Scripting a line again replaces its reply, so the same Configure can be put through several
    // answers. Both <ok/> and a config element with status ok count as success; a power element
    // does not, although its status is ok too.
    Script("target=0 config rmi pl=i2c", "<ok/>");
    EXPECT_EQ(protocol->Configure(), ESuccess);
    Script("target=0 config rmi pl=i2c", "<config status=\"ok\"/>");
    EXPECT_EQ(protocol->Configure(), ESuccess);
    Script("target=0 config none", "<ok/>");
    EXPECT_EQ(protocol->Deconfigure(), ESuccess);
    Script("target=0 config rmi pl=i2c", "<power status=\"ok\"/>");
    EXPECT_EQ(protocol->Configure(), EErrorResponsePacket);
    // The err number becomes the result as it is, and the message stays readable through the
    // controller.
    Script("target=0 config rmi pl=i2c", "<error err=\"405\" err_msg=\"missing parameter pull-ups\"/>");
    EXPECT_EQ(protocol->Configure(), static_cast<EError>(405));
    EXPECT_NE(std::string(controller_->GetErrorString()).find("pull-ups"), std::string::npos);
    // Lowers the protocol's time-out to 100 ms. The empty script below means no reply, and
    // Deconfigure has to wait that long before it gives up.
    ASSERT_EQ(protocol->SetConfigurationParameter(7u, uint32_t{100}), ESuccess);
    Script("target=0 config none", "");
    EXPECT_EQ(protocol->Deconfigure(), EErrorReadTimeout);
}

TEST_F(ProtocolLines, NotConnected) {
    auto protocol = Make(2);
    // Both the controller and the stream are disconnected after the protocol has been made.
    // Configure must answer with the connection's own code and not with a read time-out.
    controller_->Disconnect();
    stream_->Disconnect();
    EXPECT_EQ(protocol->Configure(), EErrorNoUsb);
}

TEST_F(ProtocolLines, ALineBeyondTheLineBufferIsRefusedUnsent) {
    Base64Setting setting(false);
    auto protocol = Make(2);
    auto* streamBased = dynamic_cast<CTplxStreamBasedProtocol*>(protocol.get());
    // "target=0 config rmi pl=i2c" and the line feed take 27 bytes; a pair
    // " k=" with a value of n characters takes n + 3.
    ASSERT_EQ(streamBased->SetConfigurationValue("k", std::string(225, 'v')), ESuccess);
    ASSERT_EQ(protocol->Configure(), ESuccess);
    EXPECT_EQ(LastLine().size(), 254u);
    const size_t sent = Lines().size();
    // The same name replaces the earlier value, so the line grows by one byte and not by another
    // pair.
    ASSERT_EQ(streamBased->SetConfigurationValue("k", std::string(226, 'v')), ESuccess);
    EXPECT_EQ(protocol->Configure(), EErrorApplicationBufferOverflow);
    EXPECT_EQ(Lines().size(), sent);
    // The refusal is also noted in the engine, where the caller looks for the error text.
    EXPECT_EQ(Engine()->GetLastErrorCode(), static_cast<uint32_t>(EErrorApplicationBufferOverflow));
}

TEST_F(ProtocolLines, RegisterSlotsUseTheOwnTransaction) {
    // Address 0x01E9 is split: wr=ff01 selects page 0x01, then wr=e9 names the register within it.
    // The reply has one element for each of the three steps, the counts being the bytes written.
    Script("target=0 rmi wr=ff01 wr=e9 rd=4",
           "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"01020304\"/></rmi>");
    Script("target=0 rmi wr=ff00 wr=10 rd=1",
           "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"0a\"/></rmi>");
    auto protocol = Make(2);
    ITplxRmi4Protocol& rmi4 = Rmi4(protocol);
    // The fifth byte is a marker that a read of four must leave alone.
    unsigned char data[5] = {0, 0, 0, 0, 0xEE};
    ASSERT_EQ(rmi4.Read(data, 4u, uint16_t{0x01E9}), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi wr=ff01 wr=e9 rd=4");
    EXPECT_EQ(std::vector<unsigned char>(data, data + 5), (std::vector<unsigned char>{1, 2, 3, 4, 0xEE}));
    ASSERT_EQ(rmi4.Read(data, uint16_t{0x0010}), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi wr=ff00 wr=10 rd=1");
    EXPECT_EQ(data[0], 0x0A);

    ASSERT_EQ(rmi4.Write(static_cast<unsigned char>(0x5A), uint16_t{0x0312}), ESuccess);
    // A write puts the register and its data into one step: 0x0312 with 0x5A gives page 03, then
    // 125a.
    EXPECT_EQ(LastLine(), "target=0 rmi wr=ff03 wr=125a");
    const unsigned char bytes[] = {1, 2};
    // The fourth argument is the bus address and appears as bus-addr=2c ahead of the steps; the
    // calls above leave it out and their lines have no such part.
    ASSERT_EQ(rmi4.Write(bytes, 2u, uint16_t{0x0312}, uint16_t{0x2C}), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi bus-addr=2c wr=ff03 wr=120102");

    // A write without an address is refused, and nothing goes out.
    const size_t sent = Lines().size();
    EXPECT_EQ(rmi4.Write(static_cast<unsigned char>(1)), EErrorAddressNotDefined);
    EXPECT_EQ(rmi4.Write(bytes, 2u), EErrorAddressNotDefined);
    EXPECT_EQ(Lines().size(), sent);

    // The one-byte forms give the error of the four-argument ones.
    Script("target=0 rmi wr=ff00 wr=20 rd=1", "<error err=\"402\" err_msg=\"no ack\"/>");
    EXPECT_EQ(rmi4.Read(data, uint16_t{0x0020}), static_cast<EError>(402));
    Script("target=0 rmi wr=ff00 wr=2001", "<error err=\"402\" err_msg=\"no ack\"/>");
    EXPECT_EQ(rmi4.Write(static_cast<unsigned char>(1), uint16_t{0x0020}), static_cast<EError>(402));
}

TEST_F(ProtocolLines, SpiRegisterSlots) {
    auto protocol = Make(3);
    ITplxRmi4Protocol& rmi4 = Rmi4(protocol);
    unsigned char data[4] = {};
    // SPI sends the register as two bytes with the top bit set for a read: 0x01E9 becomes 81e9,
    // and its count is 2 where I2C has 1. The bus address 0x2C given to the call has no place on
    // this bus and does not show in the line.
    Script("target=0 rmi wr=ff01 wr=81e9 rd=4",
           "<rmi><wr count=\"2\"/><wr count=\"2\"/><rd data=\"01020304\"/></rmi>");
    ASSERT_EQ(rmi4.Read(data, 4u, uint16_t{0x01E9}, uint16_t{0x2C}), ESuccess);
    EXPECT_EQ(LastLine(), "target=0 rmi wr=ff01 wr=81e9 rd=4");
    EXPECT_EQ(data[3], 4);
}

// Both threads share the protocol's single own transaction. If Begin, the steps and Execute of one
// read could mix with the other's, a line with the wrong page, register or count would appear, or
// a thread would get the other's bytes.
TEST_F(ProtocolLines, ThreadsOnOneProtocolSendWholeLines) {
    auto protocol = Make(2);
    ITplxRmi4Protocol& rmi4 = Rmi4(protocol);
    Script("target=0 rmi wr=ff01 wr=10 rd=2",
           "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"0102\"/></rmi>");
    Script("target=0 rmi wr=ff02 wr=20 rd=3",
           "<rmi><wr count=\"2\"/><wr count=\"1\"/><rd data=\"030405\"/></rmi>");
    std::atomic<int> failures{0};
    // Each thread knows the first byte its reply must have, 1 or 3, so an answer handed to the
    // wrong reader counts as a failure. The buffer holds three bytes, enough for the larger of the
    // two counts. The counter is atomic because both threads add to it.
    auto run = [&](uint16_t address, uint32_t count, unsigned char first) {
        for (int i = 0; i < 40; ++i) {
            unsigned char data[3] = {};
            if (rmi4.Read(data, count, address) != ESuccess || data[0] != first) ++failures;
        }
    };
    std::thread a(run, uint16_t{0x0110}, 2u, 1);
    std::thread b(run, uint16_t{0x0220}, 3u, 3);
    // Both threads must have ended before the counter and the recorded lines are looked at.
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // The engine may put a line of its own between them to make sure of the
    // bridge (an identify or a pin read, after a reply that came later than the
    // bridge answers, on a loaded machine).
    for (const std::string& line : Lines()) {
        EXPECT_TRUE(line == "target=0 rmi wr=ff01 wr=10 rd=2" || line == "target=0 rmi wr=ff02 wr=20 rd=3" ||
                    line == "identify" || line == "target=0 gpio")
            << line;
    }
    // Use from a thread other than its creator marks the page cache invalid.
    EXPECT_TRUE(dynamic_cast<CTplxStreamBasedRmi4Protocol*>(protocol.get())->PageCacheInvalid());
}

TEST_F(ProtocolLines, SmbusBusAddressOptionForgetsTheMappings) {
    auto protocol = Make(1);
    auto* smbus = dynamic_cast<CTplxStreamBasedRmi4OverSmbusProtocol*>(protocol.get());
    ASSERT_NE(smbus, nullptr);
    SmbusCommandTable* table = smbus->CommandTable();
    ASSERT_NE(table, nullptr);
    // The table belongs to the engine and not to the protocol, so clearing it here takes away the
    // mappings of every user of that engine.
    EXPECT_EQ(table, Engine()->SmbusCommands());
    table->Map(0x0400, 8);
    uint8_t code = 0;
    // The mapping has to be there first; otherwise the check after SetOption would prove nothing.
    ASSERT_TRUE(table->Find(0x0400, 8, &code));

    // The one-byte read of register 0xFD goes through a fresh command mapping.
    // (set-up write of a code for 0x00FD and one byte, the code, its count and byte)
    SetRmiReply("<rmi><wr count=\"6\"/><wr count=\"1\"/><rd data=\"0100\"/></rmi>");
    EXPECT_EQ(protocol->SetOption(0u, uint32_t{0x2C}, 100u), ESuccess) << controller_->GetErrorString();
    EXPECT_FALSE(table->Find(0x0400, 8, &code));
    const std::string line = LastLine();
    EXPECT_EQ(line.rfind("target=0 rmi bus-addr=2c wr=8", 0), 0u) << line;
    // After the first byte of the set-up write comes 04, the number of bytes that follow, then
    // fd00 for register 0x00FD with the low byte first, then 01 for one byte and 00. The bytes
    // that depend on the command code chosen are matched by their first digit only, so the test
    // does not fix which code is used.
    EXPECT_NE(line.find("04fd000100 wr=0"), std::string::npos) << line;
    // Option 0 in its numeric form is the one accepted here; another number or a text value is
    // refused.
    EXPECT_EQ(protocol->SetOption(1u, uint32_t{0x2C}, 100u), EErrorInvalidParameter);
    EXPECT_EQ(protocol->SetOption(0u, "2c", 100u), EErrorInvalidParameter);
}

}  // namespace
