#include "tplxapi/engine/capi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/clock.h"
#include "tests/support/timing.h"
#include "tests/tplxapi/socketpair_stream.h"
#include "tplxapi/model/transaction_container.h"

namespace capi_test {

using Clock = std::chrono::steady_clock;
using orvane::test::kLoadSlack;
using orvane::test::WaitUntil;

using orvane::test::MillisecondsSince;

const int64_t kSlackMs = kLoadSlack.count();

// An engine on a socketpair stream with a scripted bridge behind it.
class EngineTest : public ::testing::Test {
  protected:
    void StartBridge(FakeBridge::Handler handler) {
        stream_ = std::make_unique<SocketPairStream>(bridge_.TakeStreamFd());
        bridge_.Start(std::move(handler));
        engine_ = std::make_unique<CAPI>(stream_.get(), false);
    }
    void TearDown() override {
        engine_.reset();
        bridge_.Stop();
        stream_.reset();
    }

    FakeBridge bridge_;
    std::unique_ptr<SocketPairStream> stream_;
    std::unique_ptr<CAPI> engine_;
};

TEST(EngineWithoutBridge, DefaultConstructionAnswersNoConnection) {
    CAPI engine;
    EXPECT_FALSE(engine.IsConnected());
    std::unique_ptr<MResponseTamarind> reply;
    char buffer[32] = "unchanged";
    tIdentify record{};
    const std::function<EError()> calls[] = {
        [&] { return engine.SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 100); },
        [&] { return engine.SendEmptyCommand(); },
        [&] { return engine.WriteCommandReadResponse("identify", buffer, sizeof(buffer), 100); },
        [&] { return engine.Identify(&record, sizeof(record)); },
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call(), EErrorNoUsb);
        EXPECT_STREQ(engine.GetLastErrorMsgString(), "No connection to the controller");
    }
    EXPECT_EQ(reply, nullptr);
    EXPECT_STREQ(buffer, "unchanged");
    // The engine transaction exists and answers "not configured".
    ASSERT_NE(engine.EngineTransaction(), nullptr);
    EXPECT_EQ(engine.EngineTransaction()->Execute(), EErrorTplxControllerNotConfigured);
    EXPECT_EQ(engine.EngineTransaction()->GetData(0), nullptr);
}

TEST(EngineWithoutBridge, NullStreamIsNeverTouched) {
    CAPI engine(nullptr, true);
    EXPECT_EQ(engine.SendEmptyCommand(), EErrorNoUsb);
    EXPECT_EQ(engine.Connect(), EErrorNoUsb);
    uint32_t value = 0;
    EXPECT_EQ(engine.GetStreamOption(eOptionPendingCount, &value), EErrorNoUsb);
    engine.Disconnect();
    EXPECT_EQ(engine.GetCachedIdentify(), nullptr);
}

struct ReplyCase {
    const char* name;
    const char* answer;  // nullptr: no answer
    uint32_t expectedCode;
    EError result;
    const char* text;  // expected last error text, or nullptr
    bool parsed = true;  // the answer is a reply element
};

class EngineReplies : public EngineTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(EngineReplies, JudgesTheFirstReply) {
    const ReplyCase& c = GetParam();
    StartBridge([&c](FakeBridge& bridge, const std::string& line) {
        if (line == "cmd" && c.answer) bridge.Send(c.answer);
    });
    std::unique_ptr<MResponseTamarind> reply;
    EXPECT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "cmd", c.expectedCode, 200), c.result);
    if (c.text) {
        EXPECT_STREQ(engine_->GetLastErrorMsgString(), c.text);
    }
    EXPECT_EQ(reply != nullptr, c.answer != nullptr && c.parsed && c.result != EErrorReadTimeout);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineReplies,
    ::testing::Values(
        ReplyCase{"ExpectedElement", "<gpio input=\"1\"/>\n", kTamarindGpio, ESuccess, nullptr},
        ReplyCase{"BareOkForACodeWithoutData", "<ok/>\n", kTamarindGpio, ESuccess, nullptr},
        // An ok cannot carry what a data request asked for: it is some other line's
        // answer or a stray, and the request goes on waiting for its own.
        ReplyCase{"BareOkWhereDataWasAsked", "<ok/>\n", kTamarindIdentify, EErrorReadTimeout,
                  "timeout of after 200 milliseconds"},
        ReplyCase{"BareOkForARead", "<ok/>\n", kTamarindRmi, EErrorReadTimeout, "timeout of after 200 milliseconds"},
        ReplyCase{"ExpectedElementWithErr", "<gpio input=\"1\" err=\"512\" err_msg=\"busy\"/>\n",
                  kTamarindGpio, static_cast<EError>(512), "Controller Error: busy"},
        ReplyCase{"OkWithErr", "<ok err=\"410\" err_msg=\"unknown command\"/>\n", kTamarindGpio,
                  EErrorTplxUnknownCommand, "Controller Error: unknown command"},
        ReplyCase{"OtherElement", "<power status=\"ok\"/>\n", kTamarindGpio, EErrorResponsePacket,
                  "Not the correct response for cmd"},
        ReplyCase{"ErrorElement", "<error err=\"209\" err_msg=\"no target\"/>\n", kTamarindGpio,
                  EErrorTargetNotConfigured, "Controller Error: no target"},
        ReplyCase{"NoReply", nullptr, kTamarindGpio, EErrorReadTimeout, "timeout of after 200 milliseconds"},
        // A reply line that cannot be parsed ends the request at once.
        ReplyCase{"MalformedReply", "<gpio input=\"1\"\n", kTamarindGpio, EErrorResponsePacket,
                  "The reply line could not be parsed", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, TimeoutFiresOnTime) {
    StartBridge([](FakeBridge&, const std::string&) {});
    auto start = Clock::now();
    EXPECT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "cmd", kTamarindOk, 150), EErrorReadTimeout);
    int64_t elapsed = MillisecondsSince(start);
    EXPECT_GE(elapsed, 150);
    EXPECT_LT(elapsed, 150 + kSlackMs);
}

TEST_F(EngineTest, IdleRequestPaysNoSettleSleep) {
    StartBridge(AnswerLikeABridge);
    ASSERT_EQ(engine_->SendEmptyCommand(), ESuccess);
    // A 15 ms settle would make every request take at least that long; a loaded machine only
    // slows some of them, so the fastest of twenty shows whether any request waited.
    int64_t fastest = INT64_MAX;
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        ASSERT_EQ(engine_->SendEmptyCommand(), ESuccess);
        fastest = std::min(fastest, MillisecondsSince(start));
    }
    EXPECT_LT(fastest, 15);
}

// A reply that comes after its request timed out must not answer the next one.
// The next request reads the pins, so the line that brings the engine back in
// step before it is an identify (a doubled answer of a pin-reading sync line
// would pass for the request's): the late identify cannot end it early.
TEST_F(EngineTest, LateReplyIsNotTakenByTheNextRequest) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line == "identify") bridge.SendLater("<identify id=\"10\" serialNumber=\"7\"/>\n", 250);
        if (line == "gpio") bridge.Send("<gpio input=\"5\"/>\n");
        if (line == "target=0 gpio") bridge.Send("<gpio input=\"0\"/>\n");
    });
    std::unique_ptr<MResponseTamarind> reply;
    EXPECT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 100),
              EErrorReadTimeout);
    ASSERT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "gpio", kTamarindGpio, 2000), ESuccess);
    ASSERT_NE(reply, nullptr);
    ASSERT_TRUE(reply->IsClass("CRespGpioTest"));
    EXPECT_EQ(static_cast<CRespGpioTest&>(*reply).GetInput(), 5u);
    auto lines = bridge_.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "identify");
}

// After a request the bridge never answered, the next one resynchronises with
// one round trip (identify and its answer) instead of waiting out a grace.
TEST_F(EngineTest, LostReplyCostsOneRoundTrip) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line == "gpio") bridge.Send("<gpio input=\"6\"/>\n");
        if (line == "identify") bridge.Send("<identify id=\"12\"/>\n");
    });
    EXPECT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "lost", kTamarindGpio, 100), EErrorReadTimeout);
    auto start = Clock::now();
    std::unique_ptr<MResponseTamarind> reply;
    ASSERT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "gpio", kTamarindGpio, 3000), ESuccess);
    // The lines below show the one round trip; the bound shows the request waited out no grace.
    EXPECT_LT(MillisecondsSince(start), 500 + kSlackMs);
    EXPECT_EQ(static_cast<CRespGpioTest&>(*reply).GetInput(), 6u);
    auto lines = bridge_.Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], "identify");
    EXPECT_EQ(lines.back(), "gpio");
}

// A lost request that expected ok is resynchronised with identify: a late ok
// of its own cannot end the resynchronisation early.
TEST_F(EngineTest, LostOkIsResynchronisedWithIdentify) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line == "power") bridge.SendLater("<ok/>\n", 150);
        if (line == "gpio") bridge.Send("<gpio input=\"8\"/>\n");
        if (line == "identify") bridge.Send("<identify id=\"12\"/>\n");
    });
    EXPECT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "power", kTamarindOk, 50), EErrorReadTimeout);
    std::unique_ptr<MResponseTamarind> reply;
    ASSERT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "gpio", kTamarindGpio, 2000), ESuccess);
    EXPECT_EQ(static_cast<CRespGpioTest&>(*reply).GetInput(), 8u);
    auto lines = bridge_.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "identify");
}

TEST_F(EngineTest, UnaskedRepliesAreDropped) {
    StartBridge(AnswerLikeABridge);
    bridge_.Send("<gpio input=\"9\"/>\n<ok/>\n");
    ASSERT_TRUE(WaitUntil([&] { return engine_->DroppedReplyCount() == 2; }));
    std::unique_ptr<MResponseTamarind> reply;
    ASSERT_EQ(engine_->SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 1000), ESuccess);
    EXPECT_TRUE(reply->IsClass("CRespIdentify"));
}

TEST_F(EngineTest, IdentifyCopiesOnlyTheFieldsThatFit) {
    StartBridge(AnswerLikeABridge);
    struct SizeCase {
        uint32_t size;
        uint32_t board;
        uint32_t serial;
        uint32_t build;
    };
    const SizeCase cases[] = {
        {120, 0xAAAAAAAA, 0xAAAAAAAA, 0xAAAAAAAA}, {128, 3, 1234, 0xAAAAAAAA}, {132, 3, 1234, 7}};
    for (const auto& c : cases) {
        tIdentify record;
        std::memset(&record, 0xAA, sizeof(record));
        ASSERT_EQ(engine_->Identify(&record, c.size), ESuccess) << c.size;
        EXPECT_EQ(record.bridgeType, 0x12) << c.size;
        EXPECT_EQ(record.firmwareMajor, 1u);
        EXPECT_EQ(record.firmwareMinor, 25u);
        EXPECT_EQ(record.protocolMajor, 1u);
        EXPECT_EQ(record.protocolMinor, 15u);
        EXPECT_STREQ(record.info, "fake bridge");
        EXPECT_EQ(record.boardRevision, c.board) << c.size;
        EXPECT_EQ(record.serialNumber, c.serial) << c.size;
        EXPECT_EQ(record.firmwareBuild, c.build) << c.size;
    }
    EXPECT_EQ(engine_->GetCachedIdentify()->serialNumber, 1234u);
    tIdentify small{};
    EXPECT_EQ(engine_->Identify(&small, 100), EErrorInvalidParameter);
}

// A bare ok is no identify answer: it is a stray, and the identify goes on
// waiting for its own answer, which comes next.
TEST_F(EngineTest, IdentifyWithAnotherReply) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line == "identify") bridge.Send("<ok/>\n<identify id=\"12\"/>\n");
    });
    tIdentify record{};
    EXPECT_EQ(engine_->Identify(&record), ESuccess) << engine_->GetLastErrorMsgString();
}

TEST_F(EngineTest, RawCycle) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line == "long") bridge.Send("<identify id=\"12\"/>\n");
        if (line == "short") bridge.Send("<ok/>\n");
        if (line == "late") bridge.SendLater("<ok target=\"1\"/>\n", 200);
        if (line == "identify") bridge.Send("<identify id=\"12\"/>\n");
        if (line == "target=0 gpio") bridge.Send("<gpio input=\"0\"/>\n");
    });
    char small[10];
    std::memset(small, 'u', sizeof(small));
    EXPECT_EQ(engine_->WriteCommandReadResponse("long", small, sizeof(small), 1000),
              EErrorApplicationBufferOverflow);
    for (char ch : small) EXPECT_EQ(ch, 'u');
    EXPECT_EQ(engine_->GetLastErrorCode(), EErrorApplicationBufferOverflow);

    char buffer[64];
    ASSERT_EQ(engine_->WriteCommandReadResponse("short", buffer, sizeof(buffer), 1000), ESuccess);
    EXPECT_STREQ(buffer, "<ok/>\n");

    // After a time-out the late line never lands in the caller's buffer.
    char late[64];
    std::memset(late, 'l', sizeof(late));
    const uint64_t dropped = engine_->DroppedReplyCount();
    EXPECT_EQ(engine_->WriteCommandReadResponse("late", late, sizeof(late), 50), EErrorReadTimeout);
    // The late line came while no request waited.
    ASSERT_TRUE(WaitUntil([&] { return engine_->DroppedReplyCount() > dropped; }));
    for (char ch : late) ASSERT_EQ(ch, 'l');
    ASSERT_EQ(engine_->WriteCommandReadResponse("short", buffer, sizeof(buffer), 1000), ESuccess);
    EXPECT_STREQ(buffer, "<ok/>\n");
}

TEST_F(EngineTest, LongReplyLineReachesTheParserWhole) {
    std::atomic<size_t> traced{0};
    StartBridge(AnswerLikeABridge);
    engine_->SetUnsolicitedObserver([&](CAPI&, const MResponseTamarind& reply) {
        if (reply.IsCode(kTamarindTrace)) traced = static_cast<const CRespTrace&>(reply).GetText().size();
    });
    bridge_.Send("<trace msg=\"" + std::string(5000, 't') + "\"/>\n");
    WaitUntil([&] { return traced != 0; });
    EXPECT_EQ(traced, 5000u);
    EXPECT_EQ(engine_->SendEmptyCommand(), ESuccess);
}

TEST_F(EngineTest, OverlongLineIsDroppedAndReported) {
    StartBridge(AnswerLikeABridge);
    std::string huge(CTplxStreamBase::kMaxLineBytes + 4096, 'z');
    std::thread sender([&] { bridge_.Send(huge + "\n"); });
    // Wait until the collector has dropped the line.
    WaitUntil([&] { return engine_->GetLastErrorCode() == EErrorResponseCorruption; });
    sender.join();
    EXPECT_EQ(engine_->GetLastErrorCode(), EErrorResponseCorruption);
    EXPECT_EQ(engine_->SendEmptyCommand(), ESuccess);
}

// A callback on the collector thread that asks its own engine fails at once.
TEST_F(EngineTest, RequestFromTheCollectorThreadFailsAtOnce) {
    StartBridge(AnswerLikeABridge);
    std::atomic<int> result{-1};
    std::atomic<int64_t> took{-1};
    engine_->SetUnsolicitedObserver([&](CAPI& engine, const MResponseTamarind&) {
        auto start = Clock::now();
        EError rc = engine.SendCmdAndGetResponse(nullptr, 1, "\n", kTamarindOk, 0xFFFFFFFFu);
        took = MillisecondsSince(start);
        result = rc;  // last: the test reads both once this is set
    });
    bridge_.Send("<trace msg=\"attention\"/>\n");
    WaitUntil([&] { return result != -1; });
    EXPECT_EQ(result, EErrorInvalidParameter);
    // It has no time-out: it fails at once or never.
    EXPECT_LT(took, kSlackMs);
    EXPECT_EQ(engine_->SendEmptyCommand(), ESuccess);
}

TEST_F(EngineTest, ManyThreadsShareOneEngine) {
    StartBridge([](FakeBridge& bridge, const std::string& line) {
        if (line.rfind("gpio ", 0) == 0) bridge.Send("<gpio input=\"" + line.substr(5) + "\"/>\n");
        if (line == "bad") bridge.Send("<power status=\"ok\"/>\n");
        // The lines a request sends first after a reply it could not be sure of.
        if (line == "identify") bridge.Send("<identify id=\"12\"/>\n");
        if (line == "target=0 gpio") bridge.Send("<gpio input=\"0\"/>\n");
    });
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                int value = t * 1000 + i;
                std::unique_ptr<MResponseTamarind> reply;
                std::string command = "gpio " + std::to_string(value);
                if (engine_->SendCmdAndGetResponse(&reply, 1, command.c_str(), kTamarindGpio, 2000) !=
                        ESuccess ||
                    static_cast<CRespGpioTest&>(*reply).GetInput() != static_cast<uint32_t>(value))
                    ++failures;
                if (i % 5 == 0) {
                    EXPECT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "bad", kTamarindGpio, 2000),
                              EErrorResponsePacket);
                    // Each thread's copy stays readable while others set texts.
                    const char* text = engine_->GetLastErrorMsgString();
                    EXPECT_GT(std::strlen(text), 0u);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
}

// Kept alive past the test: the collector given up on may still be inside it.
SocketPairStream* g_abandonedStream = nullptr;
FakeBridge* g_abandonedBridge = nullptr;

TEST(EngineStop, NeverHangsOnATransportThatIgnoresTheAbort) {
    g_abandonedBridge = new FakeBridge();
    g_abandonedStream = new SocketPairStream(g_abandonedBridge->TakeStreamFd());
    g_abandonedBridge->Start([](FakeBridge&, const std::string&) {});
    g_abandonedStream->ignoreAbort = true;
    g_abandonedStream->Disconnect();
    auto engine = std::make_unique<CAPI>(g_abandonedStream, false);
    engine->SetCollectorReadTimeout(20000);
    engine->SetCollectorStopTimeout(200);
    ASSERT_EQ(engine->Connect(), ESuccess);
    // Let the collector block in its read.
    ASSERT_TRUE(WaitUntil([] { return g_abandonedStream->reads != 0; }));
    auto start = Clock::now();
    engine.reset();
    // The stop time-out, not the read's 20 s.
    EXPECT_LT(MillisecondsSince(start), 200 + kSlackMs);
    // Closing the bridge's end ends the abandoned read; the thread then leaves.
    g_abandonedBridge->Stop();
}

TEST(EngineStop, StopsAndRestartsTheCollector) {
    FakeBridge bridge;
    SocketPairStream stream(bridge.TakeStreamFd());
    bridge.Start(AnswerLikeABridge);
    CAPI engine(&stream, false);
    ASSERT_EQ(engine.SendEmptyCommand(), ESuccess);
    auto start = Clock::now();
    engine.StopResponseCollector();
    EXPECT_LT(MillisecondsSince(start), 500 + kSlackMs);
    EXPECT_EQ(engine.SendCmdAndGetResponse(nullptr, 1, "\n", kTamarindOk, 100), EErrorReadTimeout);
    ASSERT_EQ(engine.StartResponseCollector(), ESuccess);
    EXPECT_STREQ(engine.MeasureWord(0), "devvolt");
    EXPECT_EQ(engine.SendEmptyCommand(), ESuccess);
    bridge.Stop();
}

TEST(EngineConnect, IdentifiesThroughTheOwnerEngine) {
    // A stream whose Connect identifies through the engine, as transports do.
    struct IdentifyingStream : SocketPairStream {
        using SocketPairStream::SocketPairStream;
        EError Connect() override {
            SocketPairStream::Connect();
            return IdentifyThroughEngine();
        }
    };
    FakeBridge bridge;
    IdentifyingStream stream(bridge.TakeStreamFd());
    stream.Disconnect();
    bridge.Start(AnswerLikeABridge);
    {
        CAPI engine(&stream, false);
        ASSERT_EQ(engine.Connect(), ESuccess);
        EXPECT_EQ(stream.StreamName(), "1234");
        EXPECT_EQ(engine.GetCachedIdentify()->bridgeType, 0x12);
        EXPECT_EQ(engine.SendEmptyCommand(), ESuccess);
        auto lines = bridge.Lines();
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], "identify");
    }
    // Without an owner a temporary engine does the same (the record is cached now,
    // so only the empty line goes out).
    stream.Disconnect();
    EXPECT_EQ(stream.Connect(), ESuccess);
    bridge.Stop();
}

// A line that went out just as the link was made again: its request learns the
// link was lost, yet the bridge answers it on the new link. The reconnect's
// empty line must not take that answer for its own.
TEST(EngineConnect, AnAnswerToALineSentAcrossAReconnectAnswersNoLaterRequest) {
    // Identifies through the engine as transports do; holds the gpio line back
    // until the test lets it go.
    struct GatedStream : SocketPairStream {
        using SocketPairStream::SocketPairStream;
        EError Connect() override {
            SocketPairStream::Connect();
            return IdentifyThroughEngine();
        }
        EError Write(const void* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) override {
            if (count >= 4 && std::memcmp(data, "gpio", 4) == 0) {
                std::unique_lock lock(gateMutex);
                atGate = true;
                gateChanged.notify_all();
                gateChanged.wait(lock, [&] { return gateOpen; });
            }
            return SocketPairStream::Write(data, count, written, timeoutMs);
        }
        std::mutex gateMutex;
        std::condition_variable gateChanged;
        bool atGate = false;
        bool gateOpen = false;
    };
    FakeBridge bridge;
    GatedStream stream(bridge.TakeStreamFd());
    stream.Disconnect();
    // A slow bridge: the gpio answer goes out just before the next line's.
    std::mutex heldMutex;
    std::string held;
    bridge.Start([&](FakeBridge& peer, const std::string& line) {
        std::string before;
        {
            std::lock_guard lock(heldMutex);
            if (line == "gpio") {
                held = "<gpio input=\"3\"/>\n";
                return;
            }
            before.swap(held);
        }
        if (!before.empty()) peer.Send(before);
        AnswerLikeABridge(peer, line);
    });
    CAPI engine(&stream, false);
    ASSERT_EQ(engine.Connect(), ESuccess) << engine.GetLastErrorMsgString();

    std::atomic<EError> readResult{ESuccess};
    std::thread reader([&] { readResult = engine.SendCmdAndGetResponse(nullptr, 1, "gpio", kTamarindGpio, 5000); });
    {
        std::unique_lock lock(stream.gateMutex);
        stream.gateChanged.wait(lock, [&] { return stream.atGate; });
    }
    engine.Disconnect();
    stream.Disconnect();
    std::atomic<EError> connectResult{EErrorControllerFailure};
    std::thread connector([&] { connectResult = engine.Connect(); });
    // The gpio line goes out once the link is up again.
    EXPECT_TRUE(WaitUntil([&] { return stream.IsConnected(); }));
    {
        std::lock_guard lock(stream.gateMutex);
        stream.gateOpen = true;
    }
    stream.gateChanged.notify_all();
    reader.join();
    connector.join();
    EXPECT_EQ(readResult, EErrorStreamDisconnected);
    EXPECT_EQ(connectResult, ESuccess) << engine.GetLastErrorMsgString();
    std::unique_ptr<MResponseTamarind> reply;
    EXPECT_EQ(engine.SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 2000), ESuccess);
    engine.Disconnect();
    bridge.Stop();
}

TEST(TransactionFactory, EngineTransactionOfKindZero) {
    TransactionContainerPtr transaction;
    ASSERT_EQ(MakeEngineTransaction(&transaction, 0, nullptr), ESuccess);
    ASSERT_NE(transaction, nullptr);
    uint8_t data[4];
    const std::pair<const char*, EError> cases[] = {
        {"Setup", transaction->Setup(0, 0, 0, 0, 0)}, {"Begin", transaction->Begin()},
        {"Read2", transaction->Read2(data, 1, 0, 0)}, {"Read", transaction->Read(data, 1, 0, 0)},
        {"Write", transaction->Write(data, 1, 0, 0)}, {"WriteBusAddress", transaction->WriteBusAddress(0x20)},
        {"Execute", transaction->Execute()},          {"WaitOn", transaction->WaitOn(true)},
        {"SetDelay", transaction->SetDelay(1)},
    };
    for (const auto& [name, rc] : cases) EXPECT_EQ(rc, EErrorTplxControllerNotConfigured) << name;
    EXPECT_EQ(transaction->GetBytesRead(0), 0u);
    EXPECT_EQ(transaction->GetStatusCode(), 0u);
}

}  // namespace
