// Unsolicited lines read by the collector among the replies, delivered to the
// registered callbacks; the pull-style packet and attention reads.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/debug_capture.h"
#include "support/timing.h"
#include "tests/tplxapi/callbacks/recorder.h"
#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/callbacks/debug_event_sink.h"
#include "tplxapi/callbacks/packet_queue.h"

namespace unsolicited_test {

using Clock = std::chrono::steady_clock;

using orvane::test::MillisecondsSince;

// Bounds for calls that must fail at once rather than wait out a time-out of seconds.
const int64_t kAtOnceMs = orvane::test::kLoadSlack.count();

// Bytes count up from 0 and wrap after 255. Each byte becomes two lower-case digits, so positions
// in the text are twice the byte offsets.
std::string CountingHex(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(i);
    return CallbackRecorder::Hex(bytes.data(), bytes.size());
}

// Joins an engine to a scripted bridge over a socket pair. The request "emit" makes the bridge
// send whatever emit_ holds and then an ok line, which is how a test injects unsolicited lines at
// a known moment. emit_ is written by the test and read by the bridge's handler, hence emitMutex_.
class UnsolicitedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        stream_ = std::make_unique<SocketPairStream>(bridge_.TakeStreamFd());
        bridge_.Start([this](FakeBridge& bridge, const std::string& line) {
            if (line.find(" config ") != std::string::npos) return bridge.Send("<config status=\"ok\"/>\n");
            if (line != "emit") return AnswerLikeABridge(bridge, line);
            std::lock_guard lock(emitMutex_);
            bridge.Send(emit_ + "<ok/>\n");
        });
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
    }
    // The engine was built on the raw stream pointer, so it goes before the stream. The bridge is
    // stopped explicitly because its handler uses emit_ and emitMutex_, which are declared after
    // bridge_ and would be destroyed before it.
    void TearDown() override {
        engine_.reset();
        bridge_.Stop();
        stream_.reset();
    }
    // The bridge sends the lines as it answers a request, so every one of them
    // has been dispatched when the request returns.
    void SendAndSettle(const std::string& lines) {
        {
            // The lock ends with this block, before the request is sent. The handler needs the
            // same mutex to answer, so holding it any longer would keep the reply back until the
            // request timed out.
            std::lock_guard lock(emitMutex_);
            emit_ = lines;
        }
        // The ok line comes after the injected lines in the same send, so its arrival means they
        // have been read. A failed ASSERT here leaves this helper but not the calling test.
        ASSERT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "emit", kTamarindOk, 5000), ESuccess);
    }

    FakeBridge bridge_;
    std::unique_ptr<SocketPairStream> stream_;
    std::unique_ptr<CAPI> engine_;
    CallbackRecorder recorder_;
    std::mutex emitMutex_;
    std::string emit_;
};

enum class Receiver { kLine, kPacket, kPs2, kFreshData, kQuad, kMep, kAutoResponse };

struct DeliveryCase {
    const char* name;
    Receiver receiver;
    std::string line;
    // Recorder entries in order of delivery; their number is also what the test waits for.
    std::vector<std::string> expected;
};

// Hooks the recorder function that matches the receiver, with the recorder itself as context. The
// final return is reached by a value outside the enumeration.
EError Register(CAPI& engine, Receiver receiver, void* context) {
    switch (receiver) {
        case Receiver::kLine:
            return engine.Line_SetCallback(&CallbackRecorder::Line, context);
        case Receiver::kPacket:
            return engine.Packet_SetRxCallback(&CallbackRecorder::Packet, context);
        case Receiver::kPs2:
            return engine.Ps2_SetRxCallbackStd(&CallbackRecorder::Packet, context);
        case Receiver::kFreshData:
            return engine.SetFreshDataIntCallback(&CallbackRecorder::Fresh, context);
        case Receiver::kQuad:
            return engine.Quad_SetRxCallback(&CallbackRecorder::Quad, context);
        case Receiver::kMep:
            return engine.Mep_SetRxCallback(&CallbackRecorder::Mep, context);
        case Receiver::kAutoResponse:
            return engine.SetAutoResponseCallback(&CallbackRecorder::AutoResponse, context);
    }
    return EErrorInvalidParameter;
}

TEST_F(UnsolicitedTest, EachLineReachesItsReceiver) {
    // 150 bytes arrive in pieces of at most 64: 64, 64 and 22. In the hex text the pieces start at
    // digits 0, 128 and 256, and the last one has 44 digits.
    const std::string quad = CountingHex(150);
    // Beyond plain delivery the table fixes some conversions: an empty state counts as high, a
    // message without an error number is reported with code 8, and two bytes of mep data reach the
    // mep callback padded with zeros to eight.
    const DeliveryCase cases[] = {
        {"attention low", Receiver::kLine, "<line name=\"attn\" state=\"low\"/>", {"line attn low"}},
        {"attention high", Receiver::kLine, "<line name=\"attn\" state=\"high\"/>", {"line attn high"}},
        {"hi counts as high", Receiver::kLine, "<line name=\"attn\" state=\"hi\"/>", {"line attn high"}},
        {"empty counts as high", Receiver::kLine, "<line name=\"attn\" state=\"\"/>", {"line attn high"}},
        {"line without a line callback",
         Receiver::kFreshData,
         "<line name=\"attn\" state=\"low\"/>",
         {"fresh"}},
        {"packet", Receiver::kPacket, "<packet pd=\"0102A0\"/>", {"packet 0102a0 code=0 text="}},
        {"mep data as packet", Receiver::kPacket, "<mep pd=\"11\"/>", {"packet 11 code=0 text="}},
        {"ps2", Receiver::kPs2, "<ps2 pd=\"FA\"/>", {"packet fa code=0 text="}},
        {"acw", Receiver::kPacket, "<acw pd=\"0A0B\"/>", {"packet 0a0b code=0 text="}},
        {"packet with an error",
         Receiver::kPacket,
         "<packet pd=\"01\" err=\"5\" msg=\"bad parity\"/>",
         {"packet 01 code=5 text=bad parity"}},
        {"packet with a message only",
         Receiver::kPacket,
         "<packet pd=\"02\" msg=\"odd\"/>",
         {"packet 02 code=8 text=odd"}},
        {"mep packet", Receiver::kMep, "<mep pd=\"0102\"/>", {"mep 0102000000000000 code=0"}},
        {"packet to fresh data", Receiver::kFreshData, "<packet pd=\"01\"/>", {"fresh"}},
        {"quad",
         Receiver::kQuad,
         "<quad qd=\"" + quad + "\"/>",
         {"quad 64 " + quad.substr(0, 128), "quad 64 " + quad.substr(128, 128),
          "quad 22 " + quad.substr(256)}},
        {"auto response",
         Receiver::kAutoResponse,
         "<autoResponse><rmi><rd data=\"0A0B\"/></rmi></autoResponse>",
         {"auto code=29 children=1"}},
    };
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.Clear();
        ASSERT_EQ(Register(*engine_, c.receiver, &recorder_), ESuccess);
        SendAndSettle(c.line + "\n");
        EXPECT_EQ(recorder_.WaitFor(c.expected.size()), c.expected);
        // Delivered on the collector thread, never the caller's.
        for (auto id : recorder_.Threads()) EXPECT_NE(id, std::this_thread::get_id());
        // Both the line callback and the dispatcher are cleared before the next case. A line
        // callback left over would take the line in the case that expects it to arrive as fresh
        // data.
        ASSERT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);
        ASSERT_EQ(engine_->SetDispatcher(nullptr), ESuccess);
    }
}

// No callback is registered here: the trace text reaches the debugger output without one. The
// capture has to exist before the line is sent.
TEST_F(UnsolicitedTest, TraceGoesToTheDebuggerOutput) {
    testsupport::DebugCapture capture;
    SendAndSettle("<trace msg=\"bridge says hello\"/>\n");
    EXPECT_NE(capture.Joined().find("Trace: bridge says hello\n"), std::string::npos);
}

// The sink lambda captures nothing, so it reports through these globals. They are atomic so that
// the thread running the sink and the test thread can share them.
std::atomic<int> g_debugEvents{0};
std::atomic<uint32_t> g_debugState{0};
std::atomic<uint32_t> g_debugTarget{0};

TEST_F(UnsolicitedTest, DebugEventsGoToTheDebugListeners) {
    g_debugEvents = 0;  // counted per run, so the test can be repeated
    SetAsicDebugEventSink([](CAPI*, const CRespDebugEvent& event) {
        g_debugState = event.GetState();
        g_debugTarget = event.GetTarget();
        ++g_debugEvents;
    });
    SendAndSettle("<debug event=\"halted\" haltReason=\"stepMode\" target=\"2\"/>\n");
    // The sink is set through a free function and not on the engine, so it would outlive this test
    // if it were left in place.
    SetAsicDebugEventSink(nullptr);
    SendAndSettle("<debug event=\"running\"/>\n");  // no sink: taken and dropped
    EXPECT_EQ(g_debugEvents, 1);
    EXPECT_EQ(g_debugState, static_cast<uint32_t>(kDebugStateHalted));
    EXPECT_EQ(g_debugTarget, 2u);
}

TEST_F(UnsolicitedTest, UnsolicitedLinesBetweenAReplyDoNotAnswerTheRequest) {
    // The fixture's bridge cannot put lines in front of a gpio reply, so this test scripts one of
    // its own. The local engine is declared after its stream and bridge and is therefore destroyed
    // before them.
    bridge_.Stop();
    FakeBridge bridge;
    auto stream = std::make_unique<SocketPairStream>(bridge.TakeStreamFd());
    bridge.Start([](FakeBridge& b, const std::string& line) {
        if (line == "gpio")
            b.Send("<line name=\"attn\" state=\"low\"/>\n<packet pd=\"01\"/>\n<gpio input=\"5\"/>\n");
    });
    CAPI engine(stream.get(), false);
    ASSERT_EQ(engine.Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    ASSERT_EQ(engine.Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    std::unique_ptr<MResponseTamarind> reply;
    // The request asks for a gpio response, so the line and packet that come first go to their
    // callbacks and the call returns with the third line. The cast below relies on that response
    // kind.
    ASSERT_EQ(engine.SendCmdAndGetResponse(&reply, 1, "gpio", kTamarindGpio, 2000), ESuccess);
    EXPECT_EQ(static_cast<CRespGpioTest&>(*reply).GetInput(), 5u);
    EXPECT_EQ(recorder_.WaitFor(2), (std::vector<std::string>{"line attn low", "packet 01 code=0 text="}));
    engine.Line_SetCallback(nullptr, nullptr);
    bridge.Stop();
}

// Quad and packet callbacks compete for one receiver: the later registration wins, and the quad
// line sent afterwards leaves no entry in the recorder.
TEST_F(UnsolicitedTest, RegistrationsReplaceOneAnother) {
    ASSERT_EQ(engine_->Quad_SetRxCallback(&CallbackRecorder::Quad, &recorder_), ESuccess);
    ASSERT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    SendAndSettle("<quad qd=\"01\"/>\n<packet pd=\"02\"/>\n");
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"packet 02 code=0 text="});
    // Removing a holder that is not the receiver leaves the receiver alone.
    ASSERT_EQ(engine_->Quad_SetRxCallback(nullptr, nullptr), ESuccess);
    SendAndSettle("<packet pd=\"03\"/>\n");
    // The recorder is not cleared in this test, so packet 02 is still its first entry and the new
    // one is the second.
    EXPECT_EQ(recorder_.WaitFor(2).back(), "packet 03 code=0 text=");
    ASSERT_EQ(engine_->Packet_SetRxCallback(nullptr, nullptr), ESuccess);
    SendAndSettle("<packet pd=\"04\"/>\n");
    // Still two entries, 02 and 03: packet 04 found no receiver. The count can be read without
    // waiting because SendAndSettle returns after the dispatch.
    EXPECT_EQ(recorder_.Events().size(), 2u);
}

TEST_F(UnsolicitedTest, RegisteringWhileNotConnectedLeavesTheReceiverAsItWas) {
    ASSERT_EQ(engine_->Quad_SetRxCallback(&CallbackRecorder::Quad, &recorder_), ESuccess);
    stream_->Disconnect();
    // The refusal has to come before the old receiver is given up. After reconnecting, the quad
    // callback still gets its line and the packet is not recorded.
    EXPECT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), EErrorNoUsb);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "No connection to the controller");
    EXPECT_EQ(engine_->GetLastErrorCode(), static_cast<uint32_t>(EErrorNoUsb));
    stream_->Connect();
    SendAndSettle("<packet pd=\"01\"/>\n<quad qd=\"02\"/>\n");
    EXPECT_EQ(recorder_.WaitFor(1), std::vector<std::string>{"quad 1 02"});
}

// The major number is compared before the minor: 0.99 is refused although 99 is more than 15. Type
// 18 is accepted with 1.14, so the limit does not apply to it.
TEST_F(UnsolicitedTest, LineCallbackNeedsProtocol115OnType17) {
    const struct {
        uint16_t type;
        uint32_t major, minor;
        EError expected;
    } cases[] = {{17, 1, 14, EErrorNotImplemented},
                 {17, 0, 99, EErrorNotImplemented},
                 {17, 1, 15, ESuccess},
                 {18, 1, 14, ESuccess}};
    for (const auto& c : cases) {
        tIdentify record{};
        record.bridgeType = c.type;
        record.protocolMajor = c.major;
        record.protocolMinor = c.minor;
        stream_->SetCachedIdentify(&record);
        recorder_.Clear();
        EXPECT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), c.expected);
        SendAndSettle("<line name=\"attn\" state=\"low\"/>\n");
        // A refused registration must leave no callback behind, so the attention line adds no
        // entry in those cases.
        EXPECT_EQ(recorder_.Events().size(), c.expected == ESuccess ? 1u : 0u);
        EXPECT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);  // removal always works
    }
}

// A callback that registers on its own engine is refused at once, without a deadlock.
struct Reentry {
    CAPI* engine;
    // Stays -1 until the callback has run and stored the error code it got.
    std::atomic<int> result{-1};
    CallbackRecorder* recorder;
};

TEST_F(UnsolicitedTest, RegistrationFromInsideACallbackIsRefused) {
    Reentry reentry{engine_.get(), {-1}, &recorder_};
    auto callback = [](void* context, const char*, bool, EError, const char*) {
        auto* self = static_cast<Reentry*>(context);
        self->result = self->engine->Packet_SetRxCallback(&CallbackRecorder::Packet, self->recorder);
    };
    ASSERT_EQ(engine_->Line_SetCallback(callback, &reentry), ESuccess);
    auto start = Clock::now();
    SendAndSettle("<line name=\"attn\" state=\"low\"/>\n");
    EXPECT_EQ(reentry.result, EErrorInvalidParameter);
    // The refusal must not wait for anything: the callback is holding up the thread that would
    // deliver the ok line SendAndSettle waits for.
    EXPECT_LT(MillisecondsSince(start), kAtOnceMs);
    // Nothing was registered.
    SendAndSettle("<packet pd=\"01\"/>\n");
    EXPECT_TRUE(recorder_.Events().empty());
    // The context is a local of this test, while the engine lives on until TearDown, so the
    // callback is taken out before reentry goes away.
    EXPECT_EQ(engine_->Line_SetCallback(nullptr, nullptr), ESuccess);
}

// Fresh-data callbacks take the attention as fresh data: the I2C configuration
// then leaves out the attention type, and a line callback brings it back.
TEST_F(UnsolicitedTest, FreshDataAndLineCallbacksSwitchTheAttentionType) {
    // Type 17 with protocol 1.15 is the lowest version of that type that accepts a line callback,
    // which the last step needs.
    tIdentify record{};
    record.bridgeType = 17;
    record.protocolMajor = 1;
    record.protocolMinor = 15;
    stream_->SetCachedIdentify(&record);
    auto configure = [&] {
        EXPECT_EQ(engine_->ConfigI2CReg(0, true, 400, eAttentionLow, 2000), ESuccess)
            << engine_->GetLastErrorMsgString();
        // Reads back the configuration as the bridge received it, which relies on it being the
        // last line ConfigI2CReg sends.
        return bridge_.Lines().back();
    };
    EXPECT_NE(configure().find(" attnType=line"), std::string::npos);
    ASSERT_EQ(engine_->SetFreshDataIntCallback(&CallbackRecorder::Fresh, &recorder_), ESuccess);
    EXPECT_EQ(configure().find("attnType"), std::string::npos);
    ASSERT_EQ(engine_->Line_SetCallback(&CallbackRecorder::Line, &recorder_), ESuccess);
    EXPECT_NE(configure().find(" attnType=line"), std::string::npos);
}

TEST_F(UnsolicitedTest, PacketReadTimesOut) {
    uint8_t buffer[8];
    // Starts at 99 so that the final check shows a timed-out read setting the count to 0.
    uint32_t count = 99;
    auto start = Clock::now();
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 50), EErrorReadTimeout);
    // The bound lies 5 ms below the time-out of 50 to leave room for clock rounding.
    EXPECT_GE(MillisecondsSince(start), 45);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "Read timed out");
    EXPECT_EQ(count, 0u);
}

TEST_F(UnsolicitedTest, PacketReadTakesPacketsInOrderAndReplacesACallback) {
    ASSERT_EQ(engine_->Packet_SetRxCallback(&CallbackRecorder::Packet, &recorder_), ESuccess);
    uint8_t buffer[4];
    uint32_t count = 0;
    // The first read, with no time to wait, switches reception from the callback to the queue. It
    // has to come before the packets are sent, or they would go to the recorder.
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 0), EErrorReadTimeout);
    bridge_.Send("<packet pd=\"0102\"/>\n<ps2 pd=\"030405\"/>\n<packet pd=\"0A0B0C0D0E0F\"/>\n");
    // The bridge sent these lines without a request, so they may still be on their way and each
    // read is given time to wait.
    ASSERT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 2000), ESuccess);
    EXPECT_EQ(CallbackRecorder::Hex(buffer, count), "0102");
    ASSERT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 2000), ESuccess);
    EXPECT_EQ(CallbackRecorder::Hex(buffer, count), "030405");
    // Longer than the buffer: what fits, and 28.
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 2000), EErrorApplicationBufferOverflow);
    // The count is the number of bytes copied, 4, and not the packet's full length of 6.
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(CallbackRecorder::Hex(buffer, count), "0a0b0c0d");
    EXPECT_TRUE(recorder_.Events().empty());  // the caller's callback was replaced
}

// On the collector thread nothing can arrive while it waits: the reads answer at once.
TEST_F(UnsolicitedTest, PullReadsFromACollectorCallbackDoNotWait) {
    uint8_t buffer[4];
    uint32_t count = 0;
    // Sets up the packet queue from the test thread, so the read inside the callback finds it in
    // place and empty.
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 0), EErrorReadTimeout);
    struct Results {
        CAPI* engine;
        std::atomic<int> packet{-1};
        std::atomic<int> attention{-1};
    } results{engine_.get()};
    auto callback = [](void* context, const char*, bool, EError, const char*) {
        auto* self = static_cast<Results*>(context);
        uint8_t bytes[4];
        uint32_t got = 0;
        bool level = false;
        // With the largest time-out possible, a read that really waited would block the collector
        // thread, the ok line would stay unread and SendAndSettle would fail.
        self->attention = self->engine->AttentionListener_Read(level, 0xFFFFFFFFu);
        self->packet = self->engine->Packet_Read(0, bytes, sizeof(bytes), &got, 0xFFFFFFFFu);
    };
    ASSERT_EQ(engine_->Line_SetCallback(callback, &results), ESuccess);
    auto start = Clock::now();
    SendAndSettle("<line name=\"attn\" state=\"low\"/>\n");
    EXPECT_EQ(results.packet, EErrorReadTimeout);
    EXPECT_EQ(results.attention, EErrorInvalidParameter);  // never initialised
    EXPECT_LT(MillisecondsSince(start), kAtOnceMs);
}

TEST_F(UnsolicitedTest, PacketReadQueueIsBounded) {
    uint8_t buffer[4];
    uint32_t count = 0;
    EXPECT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 0), EErrorReadTimeout);
    const size_t sent = ReceivedPacketQueue::kDefaultCapacity + 76;
    std::string lines;
    for (size_t i = 0; i < sent; ++i) {
        char hex[8];
        // Each packet carries its own index as two bytes, so the first one read back tells how
        // many were discarded before it.
        std::snprintf(hex, sizeof(hex), "%04zx", i);
        lines += std::string("<packet pd=\"") + hex + "\"/>\n";
    }
    SendAndSettle(lines);
    // With 76 packets more than the queue holds, indexes 0000 to 004b are dropped and 004c, which
    // is 76, becomes the oldest left.
    EXPECT_EQ(engine_->DroppedPacketCount(), 76u);
    ASSERT_EQ(engine_->Packet_Read(0, buffer, sizeof(buffer), &count, 0), ESuccess);
    EXPECT_EQ(CallbackRecorder::Hex(buffer, count), "004c");  // the oldest ones went
}

TEST_F(UnsolicitedTest, AttentionListener) {
    bool level = true;
    auto start = Clock::now();
    // Before AttentionListener_Initialize both calls are refused at once, without using up their
    // 5000 ms.
    EXPECT_EQ(engine_->AttentionListener_Read(level, 5000), EErrorInvalidParameter);
    EXPECT_EQ(engine_->AttentionListener_Wait(5000), EErrorInvalidParameter);
    EXPECT_LT(MillisecondsSince(start), kAtOnceMs);
    ASSERT_EQ(engine_->AttentionListener_Initialize(), ESuccess);
    EXPECT_EQ(engine_->AttentionListener_Wait(20), EErrorTimeout);
    bridge_.Send("<line name=\"attn\" state=\"low\"/>\n");
    // level was true until now, so a false value proves that the read stored the low state.
    ASSERT_EQ(engine_->AttentionListener_Read(level, 2000), ESuccess);
    EXPECT_FALSE(level);
    ASSERT_EQ(engine_->AttentionListener_Initialize(), ESuccess);  // again: reuses its event
    bridge_.Send("<line name=\"attn\" state=\"high\"/>\n");
    ASSERT_EQ(engine_->AttentionListener_Read(level, 2000), ESuccess);
    EXPECT_TRUE(level);
    bridge_.Send("<line name=\"attn\" state=\"low\"/>\n");
    // Wait reports that an attention line came but not its level; Read is the call that returns
    // the level.
    EXPECT_EQ(engine_->AttentionListener_Wait(2000), ESuccess);
}

}  // namespace
