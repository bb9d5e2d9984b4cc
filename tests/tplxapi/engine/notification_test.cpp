// Unsolicited text delivered through the stream's notification callback
// (capability 0x10), on the stream's own thread.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"
#include "tests/tplxapi/callbacks/recorder.h"
#include "tests/tplxapi/notifying_stream.h"
#include "tplxapi/engine/capi.h"

namespace notification_test {

// The fixture owns the stream and hands the engine a bare pointer to it, so a test can watch the
// stream's callback from outside while the engine sets and withdraws it.
class NotificationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = std::make_unique<NotifyingStream>(bridge_.TakeStreamFd());
        bridge_.Start(AnswerLikeABridge);
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
    }
    // The engine goes first because it still points at the stream, and the bridge stops before the
    // stream is freed. A test that has already reset the engine passes through here unharmed,
    // since resetting an empty unique_ptr does nothing.
    void TearDown() override {
        engine_.reset();
        bridge_.Stop();
        stream_.reset();
    }
    // Hands the texts to the stream's thread and waits until it delivered them.
    void Notify(const std::vector<std::optional<std::string>>& texts) {
        for (const auto& text : texts) stream_->Notify(text);
        stream_->Drain();
    }

    FakeBridge bridge_;
    std::unique_ptr<NotifyingStream> stream_;
    std::unique_ptr<CAPI> engine_;
    CallbackRecorder recorder_;
};

TEST_F(NotificationTest, LinesArriveOnTheStreamThread) {
    EXPECT_FALSE(stream_->HasCallback());
    // The first receiver to register is what puts the engine's callback on the stream, hence the
    // check before and after this call.
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    EXPECT_TRUE(stream_->HasCallback());
    ASSERT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    Notify({"<line name=\"attn\" state=\"low\"/>", "<packet pd=\"0102\"/>",
            "<line name=\"attn\" state=\"hi\"/>"});
    // The state hi is reported as high, and a packet without an error comes with code 0 and empty
    // text. The events keep the order in which the texts were handed over, across both receivers.
    EXPECT_EQ(recorder_.WaitFor(3),
              (std::vector<std::string>{"line attn low", "packet 0102 code=0 text=", "line attn high"}));
    for (auto id : recorder_.Threads()) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(NotificationTest, NullTextIsAnInterrupt) {
    ASSERT_EQ(engine_->SetFreshDataIntCallbackStd(&CallbackRecorder::Fresh, &recorder_), ESuccess);
    Notify({std::nullopt});
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"fresh"});
}

TEST_F(NotificationTest, FailuresReachOnError) {
    testsupport::DebugCapture capture;
    ASSERT_EQ(engine_->Mep_SetRxCallback(&CallbackRecorder::Mep, &recorder_), ESuccess);
    // Four ways to fail: a cut-off element gives 9, an error element gives its own err number and
    // msg, an ok is refused as no mep reply, and an err attribute without a message leaves the
    // text after the colon empty.
    Notify({"<ok", "<error err=\"5\" msg=\"bus stuck\"/>", "<ok/>", "<gpio input=\"1\" err=\"7\"/>"});
    std::vector<std::string> events = recorder_.WaitFor(4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].rfind("error 9 XML Parsing error", 0), 0u) << events[0];
    EXPECT_EQ(events[1], "error 5 Controller Error: bus stuck");
    EXPECT_EQ(events[2], "error 9 Not the correct response for mep|quad|ps2 pd=");
    EXPECT_EQ(events[3], "error 7 Controller Error: ");
    EXPECT_NE(capture.Joined().find("CAPI::InterruptCallback() = 9, XML Parsing error"), std::string::npos);
}

TEST_F(NotificationTest, ErrorsGoToTheLineCallbackWhenNoDispatcherIsSet) {
    // The line callback is the sole receiver here, so the error for the capability element has
    // nowhere else to go. The space after 66 in the check keeps a longer number from matching.
    ASSERT_EQ(engine_->Line_SetCallbackStd(&CallbackRecorder::Line, &recorder_), ESuccess);
    Notify({"<capability/>"});
    EXPECT_EQ(recorder_.WaitFor(1).at(0).rfind("error 66 ", 0), 0u);
}

TEST_F(NotificationTest, NotificationStaysOnWhileAnyReceiverIsRegistered) {
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    ASSERT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    ASSERT_EQ(engine_->Packet_SetRxCallback(nullptr, nullptr), ESuccess);
    EXPECT_TRUE(stream_->HasCallback());
    Notify({"<line name=\"attn\" state=\"low\"/>"});
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"line attn low"});
    ASSERT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);
    EXPECT_FALSE(stream_->HasCallback());
    Notify({"<line name=\"attn\" state=\"high\"/>"});
    // Notify has waited for delivery, so a count still at one shows that the second line was
    // dropped.
    EXPECT_EQ(recorder_.Events().size(), 1u);
}

TEST_F(NotificationTest, StreamRefusalClearsTheHolder) {
    // A working receiver is registered first, so the refused one has something to replace. The
    // refusal is lifted before the texts go out, so the silence that follows is not the stream's
    // doing.
    ASSERT_EQ(engine_->Quad_SetRxCallback(&CallbackRecorder::Quad, &recorder_), ESuccess);
    stream_->refuseNotification = true;
    EXPECT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), EErrorUsbFailure);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "interrupt pipe refused");
    EXPECT_EQ(engine_->GetLastErrorCode(), static_cast<uint32_t>(EErrorUsbFailure));
    stream_->refuseNotification = false;
    Notify({"<packet pd=\"01\"/>", "<quad qd=\"02\"/>"});
    // Neither the failed holder nor the one it replaced receives anything.
    EXPECT_TRUE(recorder_.Events().empty());
}

TEST_F(NotificationTest, DebuggerSwitch) {
    // The switch and the receivers each hold notification on by themselves: it starts here with no
    // receiver, outlives the switch while the line callback is set, and ends when that goes too.
    ASSERT_EQ(engine_->SetNotification(true), ESuccess);
    EXPECT_TRUE(stream_->HasCallback());
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    ASSERT_EQ(engine_->SetNotification(false), ESuccess);
    EXPECT_TRUE(stream_->HasCallback());  // the line callback still needs it
    Notify({"<line name=\"attn\" state=\"low\"/>"});
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"line attn low"});
    ASSERT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);
    EXPECT_FALSE(stream_->HasCallback());
}

TEST(NotificationSwitch, DoesNothingOnAStreamWithoutNotifications) {
    FakeBridge bridge;
    SocketPairStream stream(bridge.TakeStreamFd());
    bridge.Start(AnswerLikeABridge);
    // Declared last, the engine is destroyed before the stream it points at.
    CAPI engine(&stream, false);
    EXPECT_EQ(engine.SetNotification(true), ESuccess);
    EXPECT_EQ(engine.SetNotification(false), ESuccess);
}

TEST_F(NotificationTest, EngineGoneWithdrawsTheCallbackFromAStreamItDoesNotOwn) {
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    engine_.reset();
    EXPECT_FALSE(stream_->HasCallback());
    Notify({"<line name=\"attn\" state=\"low\"/>"});  // must not reach the freed engine
    EXPECT_TRUE(recorder_.Events().empty());
}

}  // namespace
