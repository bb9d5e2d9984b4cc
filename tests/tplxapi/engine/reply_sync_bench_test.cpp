// Replies never answer another request than their own, against bridges that
// answer late, hold a reply back, or send lines nobody asked for: after a
// time-out or an unasked reply the engine resynchronises inside the next
// request's own time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/silenced_read.h"
#include "tests/support/timing.h"
#include "tests/tplxapi/scripted_bridge.h"
#include "tplxapi/engine/capi.h"

namespace reply_sync_bench_test {

using Clock = std::chrono::steady_clock;

using orvane::test::MillisecondsSince;

const int64_t kSlackMs = orvane::test::kLoadSlack.count();

const std::vector<uint8_t> kFirst = {0x11, 0x12, 0x13, 0x14};
const std::vector<uint8_t> kSecond = {0x21, 0x22, 0x23, 0x24};
constexpr uint16_t kFirstRegister = 0x40;
constexpr uint16_t kSecondRegister = 0x60;

class ReplySync : public RegisterBench {
  protected:
    ReplySync() : RegisterBench({{kFirstRegister, kFirst}, {kSecondRegister, kSecond}}) {}

    // Reads four bytes at one of the two registers.
    EError Read(uint16_t address, std::vector<uint8_t>* out, uint32_t timeoutMs) {
        out->assign(4, 0);
        uint32_t count = 0;
        return engine_->ReadRegister(0, 0x2C, address, out->data(), 4, &count, timeoutMs, true);
    }
};

// The reply comes 4 s after a 300 ms time-out: it answers no later request,
// whether it lands while the next one waits or before it starts.
TEST_F(ReplySync, ReplyLateAfterItsTimeOut) {
    std::vector<uint8_t> data;
    for (bool waitForIt : {false, true}) {
        ASSERT_TRUE(bench_.SetFault("once late 4000"));
        const uint64_t dropped = engine_->DroppedReplyCount();
        auto start = Clock::now();
        EXPECT_EQ(Read(kFirstRegister, &data, 300), EErrorReadTimeout) << waitForIt;
        // Its own time-out, not the late reply.
        EXPECT_LT(MillisecondsSince(start), 300 + kSlackMs);
        if (waitForIt) {
            ASSERT_TRUE(orvane::test::WaitUntil([&] { return engine_->DroppedReplyCount() > dropped; }));
        }
        // The bridge answers it after the late reply.
        ASSERT_EQ(Read(kSecondRegister, &data, 8000), ESuccess) << engine_->GetLastErrorMsgString();
        EXPECT_EQ(data, kSecond) << waitForIt;
        ASSERT_EQ(Read(kFirstRegister, &data, 1000), ESuccess);
        EXPECT_EQ(data, kFirst);
    }
    EXPECT_GE(engine_->DroppedReplyCount(), 1u);
}

// A bridge that releases a reply only when the next line arrives.
TEST_F(ReplySync, ReplyReleasedByTheNextLine) {
    std::vector<uint8_t> data;
    ASSERT_TRUE(bench_.SetFault("once hold"));
    EXPECT_EQ(Read(kFirstRegister, &data, 300), EErrorReadTimeout);
    auto start = Clock::now();
    ASSERT_EQ(Read(kSecondRegister, &data, 5000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(data, kSecond);
    // Round trips, not its time-out.
    EXPECT_LT(MillisecondsSince(start), kSlackMs);
    ASSERT_EQ(Read(kFirstRegister, &data, 1000), ESuccess);
    EXPECT_EQ(data, kFirst);
}

// One stray line before a reply costs at most the read that met it.
TEST_F(ReplySync, StrayLineBeforeAReply) {
    for (const char* stray : {"stray-ok", "stray-error", "stray-rmi", "stray-unknown"}) {
        std::vector<uint8_t> data;
        ASSERT_EQ(Read(kFirstRegister, &data, 5000), ESuccess) << stray;
        ASSERT_TRUE(bench_.SetFault(std::string("once ") + stray));
        int failures = 0;
        for (int i = 0; i < 20; ++i) {
            const bool first = i % 2 == 0;
            // Time-outs a loaded machine meets in time: only the stray line may cost a read.
            EError rc = Read(first ? kFirstRegister : kSecondRegister, &data, 5000);
            if (rc != ESuccess) {
                ++failures;
                continue;
            }
            EXPECT_EQ(data, first ? kFirst : kSecond) << stray << " read " << i;
        }
        EXPECT_LE(failures, 1) << stray;
    }
}

// After a request the bridge never answered, a request to a prompt bridge pays
// one round trip for the resynchronisation, not a fixed grace or its time-out.
TEST_F(ReplySync, PromptRequestAfterAnUnansweredOne) {
    std::vector<uint8_t> data;
    ASSERT_TRUE(bench_.SetFault("once silent"));
    ASSERT_NO_FATAL_FAILURE(orvane::test::ReadUntilSilenced(
        bench_, [&] { EXPECT_EQ(Read(kFirstRegister, &data, 200), EErrorReadTimeout); }));
    auto start = Clock::now();
    ASSERT_EQ(Read(kSecondRegister, &data, 5000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(data, kSecond);
    EXPECT_LT(MillisecondsSince(start), kSlackMs);
}

// A request that timed out a moment ago leaves the collector waiting for its due
// reply: stopping the collector still ends it at once, and a new one serves the
// next request.
TEST_F(ReplySync, CollectorStopsWhileAReplyIsDue) {
    std::vector<uint8_t> data;
    ASSERT_TRUE(bench_.SetFault("once silent"));
    ASSERT_NO_FATAL_FAILURE(orvane::test::ReadUntilSilenced(
        bench_, [&] { EXPECT_EQ(Read(kFirstRegister, &data, 30), EErrorReadTimeout); }));
    const auto start = Clock::now();
    engine_->StopResponseCollector();
    EXPECT_LT(MillisecondsSince(start), kSlackMs);
    ASSERT_EQ(engine_->StartResponseCollector(), ESuccess) << engine_->GetLastErrorMsgString();
    ASSERT_EQ(Read(kSecondRegister, &data, 5000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(data, kSecond);
}

// A request whose own element was ok (a power line) is resynchronised with a
// line that cannot be answered by that ok.
TEST_F(ReplySync, LostOkIsNotTakenForTheResynchronisation) {
    ASSERT_TRUE(bench_.SetFault("once late 600"));
    EXPECT_EQ(engine_->SendCmdAndGetResponse(nullptr, 1, "\n", kTamarindOk, 200), EErrorReadTimeout);
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(kSecondRegister, &data, 2000), ESuccess) << engine_->GetLastErrorMsgString();
    EXPECT_EQ(data, kSecond);
}

// A reply line the collector cannot use ends the waiting request at once.
TEST_F(ReplySync, DroppedReplyLineEndsTheRequestAtOnce) {
    struct Case {
        const char* fault;
        EError result;
    };
    const Case cases[] = {
        {"once malformed", EErrorResponsePacket},
        {"once long 1100000", EErrorResponseCorruption},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data;
        ASSERT_TRUE(bench_.SetFault(c.fault));
        auto start = Clock::now();
        EXPECT_EQ(Read(kFirstRegister, &data, 10000), c.result) << c.fault;
        EXPECT_LT(MillisecondsSince(start), 2500 + kSlackMs) << c.fault;
        ASSERT_EQ(Read(kSecondRegister, &data, 2000), ESuccess) << c.fault;
        EXPECT_EQ(data, kSecond) << c.fault;
    }
}

// A read the bridge answers with fewer bytes than asked for fails; base64
// padding is no data, so 4- and 5-byte reads are whole.
TEST_F(ReplySync, ShortReadFailsAndPaddedReadsAreWhole) {
    EXPECT_EQ(bench_.TargetState()["base64"], "yes");
    for (uint32_t count : {4u, 5u}) {
        uint8_t buffer[5] = {};
        uint32_t read = 0;
        engine_->SetLastError(0, "untouched");
        ASSERT_EQ(engine_->ReadRegister(0, 0x2C, kFirstRegister, buffer, count, &read, 1000, true), ESuccess);
        EXPECT_EQ(read, count);
        EXPECT_STREQ(engine_->GetLastErrorMsgString(), "untouched") << count;
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4), kFirst);
    }
    ASSERT_TRUE(bench_.SetFault("once rmi-short"));
    uint8_t buffer[6] = {};
    uint32_t read = 0;
    EXPECT_EQ(engine_->ReadRegister(0, 0x2C, kFirstRegister, buffer, 6, &read, 1000, true),
              EErrorResponsePacket);
    EXPECT_EQ(read, 5u);
    EXPECT_STREQ(engine_->GetLastErrorMsgString(), "byte count is not what was requested");
}

}  // namespace
