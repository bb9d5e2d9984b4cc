/*
 * Checks a target's power, measurement, configuration and protocol calls at three levels. The
 * first tests compare the text of the power-on line for a target with no bridge behind it. The
 * next ones drive a target made by the controller against scripted replies, looking at the lines
 * sent and at how replies turn into return codes. The last ones talk over a socket to a bench
 * process and read its state back. In both fixtures the test owns the target that CreateTarget
 * hands out and releases it before the rest of the fixture is torn down.
 */
#include "tplxapi/model/target.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tests/tplxapi/model/controller_fixture.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/streams/socket/stream.h"

namespace target_test {

// Kinds 0, 1, 2 and 3 appear in the line as vdd, vpu, vled and vddtx.
struct Voltage {
    uint32_t kind;
    uint32_t millivolts;
};

// The levels in set are applied first, then the kinds in cleared are removed, and line is the
// exact text expected from what remains.
struct PowerCase {
    // Becomes the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    uint16_t target;
    std::vector<Voltage> set;
    std::vector<uint32_t> cleared;
    const char* line;
};

// The list keeps insertion order and duplicates. In ClearTakesTheFirstOfItsKind it starts as vled
// 100, vdd 3300, vled 200; clearing kind 2 once drops the 100 and leaves vdd=3300 vled=200. A
// level of 0 is still an entry and prints as vled=0, which is different from a cleared one.
const PowerCase kPowerCases[] = {
    {"NoVoltages", 1, {}, {}, "target=1 power on\n"},
    {"InSetOrder", 1, {{0, 3300}, {1, 1800}}, {}, "target=1 power on vdd=3300 vpu=1800\n"},
    {"EveryKind",
     0,
     {{3, 5000}, {2, 0}, {1, 1800}, {0, 3300}},
     {},
     "target=0 power on vddtx=5000 vled=0 vpu=1800 vdd=3300\n"},
    {"NeverMerged", 2, {{0, 3300}, {0, 3000}}, {}, "target=2 power on vdd=3300 vdd=3000\n"},
    {"ClearTakesTheFirstOfItsKind",
     1,
     {{2, 100}, {0, 3300}, {2, 200}},
     {2},
     "target=1 power on vdd=3300 vled=200\n"},
    {"ClearOfAMissingKind", 1, {{0, 3300}}, {3}, "target=1 power on vdd=3300\n"},
    {"IndexAboveEightBits", 65535, {}, {}, "target=65535 power on\n"},
};

class PowerLines : public ::testing::TestWithParam<PowerCase> {};

TEST_P(PowerLines, AreByteExact) {
    const PowerCase& c = GetParam();
    // Both pointers are null, so these cases can only use calls that need no bridge: changing the
    // list and building the line.
    CTplxStreamBasedTarget target(nullptr, nullptr, c.target, 1000);
    for (const Voltage& v : c.set) ASSERT_EQ(target.SetVoltageLevel(v.kind, v.millivolts), ESuccess);
    // Clearing a kind that is not in the list must succeed too, as ClearOfAMissingKind relies on.
    for (uint32_t kind : c.cleared) ASSERT_EQ(target.ClearVoltageLevel(kind), ESuccess);
    // The line feed is part of the text here, while LastLine() in the fixture tests gives the line
    // without it.
    EXPECT_EQ(target.PowerOnLine(), c.line);
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerLines, ::testing::ValuesIn(kPowerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Target, VoltageKindAboveThreeIsRefusedAndChangesNothing) {
    CTplxStreamBasedTarget target(nullptr, nullptr, 1, 1000);
    ASSERT_EQ(target.SetVoltageLevel(0, 3300), ESuccess);
    // Kind 4 is the first value past the valid range 0 to 3. The size and line checks below show
    // that the refused call left no entry behind.
    EXPECT_EQ(target.SetVoltageLevel(4, 1000), EErrorInvalidParameter);
    EXPECT_EQ(target.Voltages().size(), 1u);
    EXPECT_EQ(target.PowerOnLine(), "target=1 power on vdd=3300\n");
}

// ---- against a scripted bridge ------------------------------------------------------

class TargetLines : public ObjectModelBridge {
  protected:
    void SetUp() override {
        ObjectModelBridge::SetUp();
        ITplxTarget* made = nullptr;
        ASSERT_EQ(controller_->CreateTarget(&made, 1), ESuccess);
        target_.reset(made);
    }
    void TearDown() override {
        // The target was made by the controller, so it goes before the base fixture takes down
        // what it set up.
        target_.reset();
        ObjectModelBridge::TearDown();
    }
    std::unique_ptr<ITplxTarget> target_;
};

TEST_F(TargetLines, PowerOnAndOffSendTheirLines) {
    ASSERT_EQ(target_->SetVoltageLevel(0, 3300), ESuccess);
    ASSERT_EQ(target_->SetVoltageLevel(1, 1800), ESuccess);
    ASSERT_EQ(target_->PowerOn(), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 power on vdd=3300 vpu=1800");
    ASSERT_EQ(target_->PowerOff(), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 power off");
    // Power off leaves the list as it was.
    ASSERT_EQ(target_->PowerOn(), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 power on vdd=3300 vpu=1800");
}

// Each call is scripted with one reply: a plain ok gives success, a well-formed reply of another
// type is a packet error even with status ok, and an error reply hands its err number back as the
// return code and its text to the controller's error string.
TEST_F(TargetLines, ReplyCodesAndBridgeErrors) {
    Script("target=1 power on", "<ok/>");
    EXPECT_EQ(target_->PowerOn(), ESuccess);
    Script("target=1 power on", "<config status=\"ok\"/>");
    EXPECT_EQ(target_->PowerOn(), EErrorResponsePacket);
    Script("target=1 power off", "<error err=\"415\" err_msg=\"supply fault\"/>");
    EXPECT_EQ(target_->PowerOff(), static_cast<EError>(415));
    EXPECT_NE(std::string(controller_->GetErrorString()).find("supply fault"), std::string::npos);
    // The next reply is empty, so the call ends by running out of time; this value bounds that
    // wait.
    ASSERT_EQ(target_->SetTimeout(100), ESuccess);
    Script("target=1 power off", "");
    EXPECT_EQ(target_->PowerOff(), EErrorReadTimeout);
}

TEST_F(TargetLines, APowerLineBeyondTheLineBufferIsRefusedUnsent) {
    // "target=1 power on" and the line feed take 18 bytes, each " vdd=3300" 9:
    // 26 pairs fill 252 of the 255 usable bytes, a 27th does not fit.
    for (int i = 0; i < 26; ++i) ASSERT_EQ(target_->SetVoltageLevel(0, 3300), ESuccess);
    ASSERT_EQ(target_->PowerOn(), ESuccess);
    EXPECT_EQ(LastLine().size(), 251u);
    const size_t sent = Lines().size();
    // The list itself takes the 27th entry, since the length is checked only when the line is to
    // be sent: 252 + 9 = 261 bytes, over the 255 usable.
    ASSERT_EQ(target_->SetVoltageLevel(0, 3300), ESuccess);
    EXPECT_EQ(target_->PowerOn(), EErrorApplicationBufferOverflow);
    // An unchanged line count proves that no shortened line went out either.
    EXPECT_EQ(Lines().size(), sent);
    EXPECT_EQ(Engine()->GetLastErrorCode(), static_cast<uint32_t>(EErrorApplicationBufferOverflow));
}

TEST_F(TargetLines, DeconfigureAndMeasurements) {
    ASSERT_EQ(target_->Deconfigure(), ESuccess);
    EXPECT_EQ(LastLine(), "target=1 config none");

    // The index is the measurement type, so type 2 must send "target=1 measure iled".
    const char* words[] = {"vdd", "idd", "iled", "attnPeriod"};
    for (uint32_t type = 0; type < 4; ++type) {
        float min = 0, max = 0, avg = 0;
        ASSERT_EQ(target_->ReadMeasurement(type, &min, &max, &avg), ESuccess) << type;
        EXPECT_EQ(LastLine(), std::string("target=1 measure ") + words[type]);
        // The three expected values differ, so outputs written to the wrong pointer would show up.
        EXPECT_FLOAT_EQ(min, 1.5f);
        EXPECT_FLOAT_EQ(max, 2.5f);
        EXPECT_FLOAT_EQ(avg, 2.0f);
    }
    const size_t sent = Lines().size();
    float value = 0;
    // Type 4 is one past the last word and is refused before a line is sent.
    EXPECT_EQ(target_->ReadMeasurement(4, &value, &value, &value), EErrorInvalidParameter);
    EXPECT_EQ(Lines().size(), sent);
    // Null outputs are skipped.
    EXPECT_EQ(target_->ReadMeasurement(0, nullptr, nullptr, nullptr), ESuccess);
}

void OnLine(void*, const char*, bool, EError, const char*) {}

// Only acceptance is checked here: both the std wrapper and the plain function pointer can be set,
// and an empty one of either form is taken as well.
TEST_F(TargetLines, LineCallbacksOfBothForms) {
    int context = 0;
    EXPECT_EQ(target_->Line_SetCallback(TplxLineCallbackStd{OnLine}, &context), ESuccess);
    EXPECT_EQ(target_->Line_SetCallback(TplxLineCallbackStd{nullptr}, nullptr), ESuccess);
    EXPECT_EQ(target_->Line_SetCallback(OnLine, &context), ESuccess);
    // The cast picks the function pointer overload, which a bare nullptr would not name clearly.
    EXPECT_EQ(target_->Line_SetCallback(static_cast<TplxLineCallback>(nullptr), nullptr), ESuccess);
}

TEST_F(TargetLines, CreateProtocolByType) {
    // Each of these types must give an object that also offers the RMI4 interface. The caller owns
    // it, hence the delete at the end of the loop.
    for (uint32_t type : {1u, 2u, 3u, 12u}) {
        ITplxProtocol* protocol = nullptr;
        ASSERT_EQ(target_->CreateProtocol(&protocol, type), ESuccess) << type;
        ASSERT_NE(protocol, nullptr);
        EXPECT_EQ(protocol->GetType(), type);
        EXPECT_EQ(protocol->GetTarget(), target_.get());
        EXPECT_EQ(protocol->GetTargetIndex(), 1);
        EXPECT_NE(dynamic_cast<ITplxRmi4Protocol*>(protocol), nullptr) << type;
        delete protocol;
    }
    // A marker that is compared but never dereferenced; it shows that a refused type leaves the
    // output pointer untouched, not set to null.
    ITplxProtocol* sentinel = reinterpret_cast<ITplxProtocol*>(0x1);
    ITplxProtocol* out = sentinel;
    EXPECT_EQ(target_->CreateProtocol(&out, 4), EErrorInvalidParameter);
    EXPECT_EQ(out, sentinel);
}

// ---- against the bench --------------------------------------------------------------

class TargetOnBench : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench_.Start(orvane::test::VbenchScenario{})) << bench_.error();
        auto stream = std::make_unique<CTplxOverSocket>();
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        stream->SetStreamOption(CTplxOverSocket::eOptionAddress, address.c_str());
        // After release() the fixture no longer frees the stream; it is handed on to the
        // controller.
        controller_ = std::make_unique<CTplxStreamBasedController>(stream.release(), true);
        ASSERT_EQ(controller_->Connect(), ESuccess) << controller_->GetErrorString();
        ITplxTarget* made = nullptr;
        ASSERT_EQ(controller_->CreateTarget(&made, 0), ESuccess);
        target_.reset(made);
    }
    void TearDown() override {
        target_.reset();
        controller_.reset();
    }

    // Members are destroyed in reverse order, so the bench process outlives the controller and the
    // target even without TearDown.
    orvane::test::VbenchProcess bench_;
    std::unique_ptr<CTplxStreamBasedController> controller_;
    std::unique_ptr<ITplxTarget> target_;
};

TEST_F(TargetOnBench, PowerWithTheVoltagesSet) {
    ASSERT_EQ(target_->SetVoltageLevel(0, 3000), ESuccess);
    ASSERT_EQ(target_->SetVoltageLevel(1, 1800), ESuccess);
    ASSERT_EQ(target_->PowerOn(), ESuccess) << controller_->GetErrorString();
    // This is a copy of the state at this moment, so the check after power off asks the bench
    // again.
    auto state = bench_.TargetState();
    EXPECT_EQ(state["powered"], "yes");
    EXPECT_EQ(state["vdd"], "3000");
    EXPECT_EQ(state["vpu"], "1800");
    EXPECT_EQ(bench_.ModuleState()["powered"], "yes");

    float min = 0, max = 0, avg = 0;
    ASSERT_EQ(target_->ReadMeasurement(0, &min, &max, &avg), ESuccess) << controller_->GetErrorString();
    // The level was set as 3000 millivolts and is read back in the same unit, with min and max
    // strictly on either side of it.
    EXPECT_FLOAT_EQ(avg, 3000.0f);
    EXPECT_LT(min, avg);
    EXPECT_GT(max, avg);

    ASSERT_EQ(target_->PowerOff(), ESuccess);
    EXPECT_EQ(bench_.TargetState()["powered"], "no");
    // Measuring an unpowered target is no error; the average simply falls to zero.
    EXPECT_EQ(target_->ReadMeasurement(0, &min, &max, &avg), ESuccess);
    EXPECT_FLOAT_EQ(avg, 0.0f);
}

TEST_F(TargetOnBench, BridgeRefusalsComeBackWithTheirCodeAndText) {
    ASSERT_EQ(target_->SetVoltageLevel(0, 20000), ESuccess);  // above what a supply gives
    // Setting 20000 succeeded because the target does not judge levels; the refusal comes from the
    // bench, with a text naming the supply, and the target stays off.
    const EError rc = target_->PowerOn();
    EXPECT_NE(rc, ESuccess);
    EXPECT_NE(std::string(controller_->GetErrorString()).find("vdd"), std::string::npos)
        << controller_->GetErrorString();
    EXPECT_EQ(bench_.TargetState()["powered"], "no");
    // A measurement the target cannot make: no attention assertions.
    ASSERT_EQ(target_->ClearVoltageLevel(0), ESuccess);
    // The refused level had to be cleared first: setting a level adds an entry and does not
    // replace one, so 20000 would have been sent again.
    ASSERT_EQ(target_->PowerOn(), ESuccess);
    float value = 0;
    EXPECT_NE(target_->ReadMeasurement(3, &value, &value, &value), ESuccess);
}

TEST_F(TargetOnBench, DeconfigureAfterAConfiguration) {
    ITplxProtocol* made = nullptr;
    ASSERT_EQ(target_->CreateProtocol(&made, 2), ESuccess);
    // Taking ownership at once frees the protocol even when a later ASSERT returns early, and does
    // so before the fixture releases the target.
    std::unique_ptr<ITplxProtocol> protocol(made);
    ASSERT_EQ(protocol->SetConfigurationParameter(2u, true), ESuccess);
    ASSERT_EQ(protocol->SetConfigurationParameter(3u, uint32_t{400}), ESuccess);
    ASSERT_EQ(protocol->SetConfigurationParameter(4u, uint32_t{1}), ESuccess);
    ASSERT_EQ(protocol->Configure(), ESuccess) << controller_->GetErrorString();
    EXPECT_EQ(bench_.TargetState()["bus"], "rmi-i2c");
    ASSERT_EQ(target_->Deconfigure(), ESuccess) << controller_->GetErrorString();
    // The bus went from "rmi-i2c" to "none", so the configuration was really dropped on the bench
    // and not just in the target object.
    EXPECT_EQ(bench_.TargetState()["bus"], "none");
}

}  // namespace
