// Register reads through the flat functions after a reply went missing, against a
// slow bridge (every reply late, in order, none lost), a bridge that refuses the
// lines the library resynchronises with, and SMBus reads answered with a chunk of
// another length. A call takes only the answer of its own line: the answers of
// the lines the library resynchronises with never reach a pin read, lines nobody
// asked for never take a read's place among the lines owed, and a call with an
// infinite time-out never waits for ever on a lost answer.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <cstdio>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "flat_tplx.h"
#include "support/silenced_read.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tplx/tplx_api.h"

namespace resync_bench_test {

using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

constexpr int kOptionAddress = 13;  // the socket stream's "host:port"
constexpr int kRegisters = 6;
constexpr uint32_t kRegisterBytes = 40;
constexpr uint16_t kBus = 0x2C;
// Pin 0 of target 1 is driven high (SetUpPins); target 0's pins all read low.
constexpr uint16_t kPinTarget = 1;
constexpr uint32_t kPinTargetLevels = 1;

// Register k (at 0x100 * (k + 1)) holds bytes no other register holds.
uint16_t RegisterAddress(int k) {
    return static_cast<uint16_t>(0x100 * (k + 1));
}
std::vector<uint8_t> RegisterBytes(int k, uint32_t count) {
    std::vector<uint8_t> bytes;
    for (uint32_t j = 0; j < count; ++j) bytes.push_back(static_cast<uint8_t>(k << 5 | (j & 0x1F)));
    return bytes;
}

using orvane::test::MillisecondsSince;

class Resync : public ::testing::Test, protected tplxtest::FlatTplx {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Loaded()) << dlerror();

        VbenchScenario scenario;
        orvane::test::VbenchModule module;
        module.bus_address = std::nullopt;
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kRegisterBytes)});
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(Tplx_CreateByTplxType(eTplxConnectionSocket, &h_), ESuccess);
        const std::string address = "127.0.0.1:" + std::to_string(bench_.port());
        ASSERT_EQ(Tplx_SetStreamOption(h_, kOptionAddress, address.c_str()), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess);
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }

    void ConfigI2C() {
        ASSERT_EQ(Tplx_ConfigI2CRegEx(h_, 0, eRmiAddress16Bit, ePullupsOn, 400, eAttentionLow, 2000), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h_, 0, 2000), ESuccess);
    }
    void ConfigSmbus() {
        ASSERT_EQ(Tplx_ConfigRmiOverSMBus(h_, 0, ePullupsOn, 100, 2000), ESuccess);
        ASSERT_EQ(Tplx_PowerOn(h_, 0, 2000), ESuccess);
    }

    // Reads count bytes of register k into a buffer filled with 0xEE first.
    EError Read(int k, uint32_t count, uint32_t timeoutMs, std::vector<uint8_t>* data) {
        data->assign(count, 0xEE);
        uint32_t read = 0;
        return Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data->data(), count, &read, timeoutMs);
    }
    // A read that must succeed with the register's own bytes.
    void ExpectRightRead(int k, uint32_t count, uint32_t timeoutMs = 3000) {
        std::vector<uint8_t> data;
        ASSERT_EQ(Read(k, count, timeoutMs, &data), ESuccess) << LastError();
        EXPECT_EQ(data, RegisterBytes(k, count)) << "register " << k;
    }
    std::string LastError() {
        char text[1024] = {};
        Tplx_GetLastErrorMsgString(h_, text);
        return text;
    }
    // A read that either fails or returns register k's own bytes; true when it succeeded.
    bool ReadNeverWrong(int k, uint32_t count, uint32_t timeoutMs, const std::string& what) {
        std::vector<uint8_t> data;
        if (Read(k, count, timeoutMs, &data) != ESuccess) return false;
        EXPECT_EQ(data, RegisterBytes(k, count)) << what << ": another line's bytes";
        return true;
    }
    void SetFault(const std::string& fault) { ASSERT_TRUE(bench_.SetFault(fault)) << fault; }
    // Three stray lines the bench sends on its own, gapMs apart.
    std::thread SendStrays(const std::string& stray, int gapMs) {
        return std::thread([this, stray, gapMs] {
            for (int i = 0; i < 3; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
                EXPECT_EQ(bench_.Control("send " + stray).rfind("ok", 0), 0u);
            }
        });
    }
    // The bridge's identify (the library waits 2000 ms for it).
    EError Identify() {
        uint16_t type = 0;
        uint32_t major = 0, minor = 0, protoMajor = 0, protoMinor = 0;
        char info[TPLX_IDENTIFY_INFO_SIZE] = {};
        return Tplx_Identify(h_, &type, &major, &minor, &protoMajor, &protoMinor, info);
    }
    void SetUpPins() {
        ASSERT_EQ(Tplx_GpioConfigure(h_, kPinTarget, 1, 0, 0, 1, 0, 0, 0, 2000), ESuccess);
        ASSERT_EQ(Tplx_GpioWrite(h_, kPinTarget, 1, 1, 2000), ESuccess);
        uint32_t levels = 0;
        ASSERT_EQ(Tplx_GpioRead(h_, kPinTarget, &levels, 2000), ESuccess);
        ASSERT_EQ(levels, kPinTargetLevels);
    }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// Every reply comes some hundred milliseconds after its line, in order, none
// lost, while each read gives up after 300 ms: the resynchronising lines of
// earlier reads are answered during later ones. A read ends only on its own
// reply: none returns another read's bytes, and once the bridge is quick again
// reads are right (the first may still take a late answer of a resynchronising
// line, and fail).
class SlowBridge : public Resync, public ::testing::WithParamInterface<int> {};

TEST_P(SlowBridge, NeverGivesAReadAnotherReadsBytes) {
    ConfigI2C();
    ASSERT_TRUE(bench_.SetFault("slow " + std::to_string(GetParam())));
    for (int k = 0; k < 5; ++k) {
        std::vector<uint8_t> data;
        const auto start = Clock::now();
        const EError rc = Read(k, 7, 300, &data);
        EXPECT_LT(MillisecondsSince(start), 300 + orvane::test::kLoadSlack.count()) << "read " << k;
        if (rc == ESuccess) {
            EXPECT_EQ(data, RegisterBytes(k, 7)) << "read " << k << " took another read's bytes";
        }
    }
    ASSERT_TRUE(bench_.SetFault("none"));
    std::vector<uint8_t> data;
    EError rc = Read(5, 7, 3000, &data);
    if (rc == ESuccess) {
        EXPECT_EQ(data, RegisterBytes(5, 7)) << "took another read's bytes";
    } else {
        EXPECT_EQ(rc, EErrorResponsePacket) << LastError();
    }
    ExpectRightRead(0, 7);
    ExpectRightRead(1, 7);
}

INSTANTIATE_TEST_SUITE_P(Delays, SlowBridge, ::testing::Values(400, 500, 600, 700),
                         [](const auto& info) { return std::to_string(info.param) + "ms"; });

// A bridge answering every line in its own steady time, none lost, slower than
// the library's first wait for a sync answer (1 s), after a read gave up at
// 300 ms: its late answer and the first sync line's are still to come when a
// second sync line goes out, and the library learns the bridge's pace from
// them. Reads whose time-outs span a few of its round trips return their own
// bytes, and so do reads with no time-out. A bridge quicker than that wait
// (700 ms) needs one sync line.
struct SteadyCase {
    int delayMs;
    bool noTimeout;  // reads with no time-out, else three of 10 s
};

const SteadyCase kSteadyCases[] = {
    {700, false}, {700, true}, {1500, false}, {1500, true}, {2500, false}, {2500, true},
};

class SteadilySlowBridge : public Resync, public ::testing::WithParamInterface<SteadyCase> {
  protected:
    // A read with no time-out, given a bound of its own so a failure is no hang.
    void ExpectRightInfiniteRead(int k) {
        const auto start = Clock::now();
        auto read = std::async(std::launch::async, [this, k] {
            std::vector<uint8_t> bytes;
            const EError rc = Read(k, 7, TIMEOUT_INFINITE, &bytes);
            return std::make_pair(rc, bytes);
        });
        const auto bound = std::chrono::milliseconds(6 * GetParam().delayMs) + orvane::test::kLoadSlack;
        if (read.wait_for(bound) != std::future_status::ready) {
            const int64_t waited = MillisecondsSince(start);
            // Destroying the handle ends the wait, so the test itself ends.
            Tplx_Destroy(h_);
            h_ = nullptr;
            FAIL() << "register " << k << ": still waiting after " << waited << " ms";
        }
        const auto [rc, bytes] = read.get();
        const int64_t took = MillisecondsSince(start);
        std::printf("bridge answering in %d ms: read with no time-out took %lld ms\n", GetParam().delayMs,
                    static_cast<long long>(took));
        ASSERT_EQ(rc, ESuccess) << "register " << k << " after " << took << " ms: " << LastError();
        EXPECT_EQ(bytes, RegisterBytes(k, 7)) << "register " << k;
    }
};

TEST_P(SteadilySlowBridge, ReadsAgainAfterAReadGaveUp) {
    const SteadyCase& c = GetParam();
    ConfigI2C();
    SetFault("slow " + std::to_string(c.delayMs));
    std::vector<uint8_t> data;
    ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout);
    if (c.noTimeout) {
        ASSERT_NO_FATAL_FAILURE(ExpectRightInfiniteRead(1));
        ExpectRightInfiniteRead(2);
        return;
    }
    for (int k = 1; k <= 3; ++k) {
        const auto start = Clock::now();
        const EError rc = Read(k, 7, 10000, &data);
        const int64_t took = MillisecondsSince(start);
        std::printf("bridge answering in %d ms: read with 10 s took %lld ms\n", c.delayMs, static_cast<long long>(took));
        ASSERT_EQ(rc, ESuccess) << "register " << k << " after " << took << " ms: " << LastError();
        EXPECT_EQ(data, RegisterBytes(k, 7)) << "register " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SteadilySlowBridge, ::testing::ValuesIn(kSteadyCases), [](const auto& info) {
    return std::to_string(info.param.delayMs) + "ms" + (info.param.noTimeout ? "NoTimeout" : "TimeoutOf10s");
});

// After a lost reply the bridge refuses both resynchronising lines with an error
// element (as it refuses the pin read during a bridge firmware update): a refusal
// may be a stray line, so the reads fail at once with the bridge's own refusal
// instead of taking an answer they cannot be sure of. Once the bridge answers
// again, reads, identify and pin reads get their own answers at once, however
// many refused lines came before.
TEST_F(Resync, RefusedResynchronisationFailsWithTheRefusalUntilTheBridgeAnswers) {
    ConfigI2C();
    SetUpPins();
    ASSERT_TRUE(bench_.SetFault("once silent"));
    std::vector<uint8_t> data;
    ASSERT_NO_FATAL_FAILURE(
        orvane::test::ReadUntilSilenced(bench_, [&] { ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout); }));
    ASSERT_TRUE(bench_.SetFault("on identify,gpio refuse 300 programming in progress"));
    for (int k = 1; k < 3; ++k) {
        const auto start = Clock::now();
        EXPECT_EQ(Read(k, 7, 2000, &data), static_cast<EError>(300));
        EXPECT_EQ(LastError(), "Controller Error: programming in progress");
        EXPECT_LT(MillisecondsSince(start), 1000 + orvane::test::kLoadSlack.count());
    }
    ASSERT_TRUE(bench_.SetFault("none"));
    ExpectRightRead(3, 7, 2000);
    const auto start = Clock::now();
    EXPECT_EQ(Identify(), ESuccess) << LastError();
    uint32_t levels = 0;
    EXPECT_EQ(Tplx_GpioRead(h_, kPinTarget, &levels, 2000), ESuccess) << LastError();
    EXPECT_EQ(levels, kPinTargetLevels);
    EXPECT_LT(MillisecondsSince(start), 1000 + orvane::test::kLoadSlack.count());
}

struct ChunkCase {
    const char* name;
    const char* fault;
    uint32_t count;
};

const ChunkCase kChunkCases[] = {
    {"ShortOfOneChunk", "once rmi-short", 8},
    {"ShortOfTwoChunks", "once rmi-short", 40},
    {"LongOfOneChunk", "once rmi-long", 8},
    {"LongOfTwoChunks", "once rmi-long", 40},
};

class SmbusChunks : public Resync, public ::testing::WithParamInterface<ChunkCase> {};

// An SMBus chunk of another length than asked for is another line's answer: the
// read fails with 9, and the reads after it are right.
TEST_P(SmbusChunks, OfAnotherLengthFailTheRead) {
    const ChunkCase& c = GetParam();
    ConfigSmbus();
    ExpectRightRead(0, c.count);
    ASSERT_TRUE(bench_.SetFault(c.fault));
    std::vector<uint8_t> data;
    EXPECT_EQ(Read(0, c.count, 2000, &data), EErrorResponsePacket);
    EXPECT_EQ(LastError(), "byte count is not what was requested");
    ExpectRightRead(1, c.count);
    ExpectRightRead(0, c.count);
}

INSTANTIATE_TEST_SUITE_P(Cases, SmbusChunks, ::testing::ValuesIn(kChunkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same through a transaction the caller queues and executes.
TEST_F(Resync, SmbusTransactionWithAShortChunkFails) {
    ConfigSmbus();
    ITplxRmiTransaction* transaction = Tplx_RmiTransactionNew(h_);
    ASSERT_NE(transaction, nullptr);
    std::vector<uint8_t> data(8, 0xEE);
    ASSERT_EQ(Tplx_RmiTransactionRead2(transaction, data.data(), 8, RegisterAddress(2), 0xFFFF), ESuccess);
    ASSERT_TRUE(bench_.SetFault("once rmi-short"));
    EXPECT_EQ(Tplx_RmiTransactionExecute(transaction), EErrorResponsePacket);
    Tplx_RmiTransactionDelete(h_, transaction);
    ExpectRightRead(2, 8);
}

// A pin read whose resynchronising lines are answered late: the pin read's own
// gpio line is answered by the levels of target 1, a resynchronising gpio line
// by target 0's. The pin read gets its own answer.
struct PinCase {
    const char* name;
    // Faults set before each of the reads that give up, then before the pin read.
    std::vector<const char*> beforeReads;
    const char* beforePinRead;
};

const PinCase kPinCases[] = {
    {"SlowBridge", {"slow 400", "slow 400"}, "slow 400"},
    {"DoubledReplyThenLateSyncAnswers", {"once double", "once on identify late 600"}, "once on gpio late 900"},
};

class PinReadAfterResync : public Resync, public ::testing::WithParamInterface<PinCase> {};

TEST_P(PinReadAfterResync, TakesOnlyItsOwnGpioAnswer) {
    const PinCase& c = GetParam();
    ConfigI2C();
    SetUpPins();
    for (size_t i = 0; i < c.beforeReads.size(); ++i) {
        SetFault(c.beforeReads[i]);
        // The doubled reply's read is answered at once; the others give up.
        const uint32_t timeout = std::string(c.beforeReads[i]) == "once double" ? 3000 : 300;
        ReadNeverWrong(static_cast<int>(i), 7, timeout, "read " + std::to_string(i));
    }
    SetFault(c.beforePinRead);
    uint32_t levels = 0xEEEE;
    ASSERT_EQ(Tplx_GpioRead(h_, kPinTarget, &levels, 5000), ESuccess) << LastError();
    EXPECT_EQ(levels, kPinTargetLevels) << "the pin read took a resynchronising line's answer";
    SetFault("none");
    ASSERT_EQ(Tplx_GpioRead(h_, kPinTarget, &levels, 3000), ESuccess) << LastError();
    EXPECT_EQ(levels, kPinTargetLevels);
}

INSTANTIATE_TEST_SUITE_P(Cases, PinReadAfterResync, ::testing::ValuesIn(kPinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Lines nobody asked for, sent by the bridge 150 ms apart while the reply of a
// read that gave up is still 1500 ms away and the next read (of another
// register) waits: none of them takes the late reply's place, so the next read
// never returns the first one's bytes.
class StraysWhileLate : public Resync, public ::testing::WithParamInterface<const char*> {};

TEST_P(StraysWhileLate, NeverHandTheLateReplyToTheNextRead) {
    const std::string stray = GetParam();
    ConfigI2C();
    int succeeded = 0;
    for (int round = 0; round < 3; ++round) {
        SetFault("once late 1500");
        std::vector<uint8_t> data;
        ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout);
        std::thread strays = SendStrays(stray, 150);
        if (ReadNeverWrong(1, 7, 3000, "round " + std::to_string(round))) ++succeeded;
        strays.join();
        // Whatever the strays did, the reads after them are right.
        EXPECT_TRUE(ReadNeverWrong(2, 7, 3000, "after round " + std::to_string(round))) << LastError();
    }
    // A stray that cannot be a read's answer does not cost the read.
    if (stray != "<error err=\"500\" err_msg=\"stray line\"/>") {
        EXPECT_EQ(succeeded, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Strays, StraysWhileLate,
                         ::testing::Values("<ok/>", "<notice text=\"stray line\"/>",
                                           "<error err=\"500\" err_msg=\"stray line\"/>"),
                         [](const auto& info) {
                             const std::string line = info.param;
                             return std::string(line[1] == 'o' ? "Ok" : line[1] == 'n' ? "Unknown" : "Error");
                         });

// A stray line before every reply, while reads of two blocks take turns: no read
// returns the other block's bytes. An <ok/> or an element no command answers
// with cannot be a read's answer: it reaches no read, and reads with time
// enough succeed (at least 30 of 40); a stray error may be the bridge refusing
// the line, and may fail the read. When the stray comes in a write of its own,
// its reply 50 ms later, a read of 40 ms gives up between the two and the reads
// after it wait longer: strays and replies of lines whose calls have ended keep
// arriving while a read's own line is owed, the sequence on which a stray once
// took a read's place and a resynchronisation ended before that read's reply
// came. In the reply's own write, every read meets its stray first.
struct StrayCase {
    const char* name;
    const char* fault;
    std::vector<uint32_t> timeoutsMs;  // taken in turn, read by read
    int reads;
    bool noAnswer;  // the stray is no read's answer: reads with time enough succeed
};

const StrayCase kStrayCases[] = {
    {"Ok", "stray-apart ok 50", {40, 100, 400, 1500}, 120, true},
    {"Unknown", "stray-apart unknown 50", {40, 100, 400, 1500}, 120, true},
    {"Error", "stray-apart error 50", {40, 100, 400, 1500}, 120, false},
    {"OkInTheReplysWrite", "stray-ok", {2000}, 400, true},
    {"UnknownInTheReplysWrite", "stray-unknown", {2000}, 400, true},
    {"ErrorInTheReplysWrite", "stray-error", {2000}, 400, false},
};

void PrintTo(const StrayCase& c, std::ostream* out) {
    *out << c.fault;
}

class StrayBeforeEveryReply : public Resync, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayBeforeEveryReply, NeverGivesAReadTheOtherBlock) {
    const StrayCase& c = GetParam();
    ConfigI2C();
    SetFault(c.fault);
    if (c.noAnswer) {
        // Reads with time enough for their reply, from in step.
        int succeeded = 0;
        for (int i = 0; i < 40; ++i) {
            if (ReadNeverWrong(i % 2, 7, 2000, "read " + std::to_string(i))) ++succeeded;
        }
        std::printf("%s: %d of 40 reads with time enough succeeded\n", c.fault, succeeded);
        EXPECT_GE(succeeded, 30) << LastError();
    }
    // Reads that give up between the stray and the reply, among others.
    int succeeded = 0;
    for (int i = 0; i < c.reads; ++i) {
        const uint32_t timeout = c.timeoutsMs[static_cast<size_t>(i) % c.timeoutsMs.size()];
        if (ReadNeverWrong(i % 2, 7, timeout, "read " + std::to_string(i))) ++succeeded;
    }
    SetFault("none");
    EXPECT_TRUE(ReadNeverWrong(3, 7, 3000, "after the strays")) << LastError();
    std::printf("%s: %d of %d reads succeeded\n", c.fault, succeeded, c.reads);
}

INSTANTIATE_TEST_SUITE_P(Strays, StrayBeforeEveryReply, ::testing::ValuesIn(kStrayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A resynchronisation waits for a lost answer no longer than it would for a
// finite time-out: with TIMEOUT_INFINITE the read ends, right, and so does
// another thread's read queued behind it.
// A bridge silent for a long stretch while reads keep giving up, then sound: the
// sync lines sent meanwhile lost their answers, yet they go out ever further
// apart and never fill the ledger, and the first read with time enough is right.
TEST_F(Resync, ABridgeSilentForALongStretchIsUsableOnceItAnswersAgain) {
    ConfigI2C();
    SetFault("count 100000 silent");
    std::vector<uint8_t> data;
    // More reads than lines may be owed.
    for (int i = 0; i < 300; ++i) EXPECT_NE(Read(i % kRegisters, 7, 20, &data), ESuccess);
    SetFault("none");
    const auto start = Clock::now();
    ExpectRightRead(1, 7, 40000);
    EXPECT_LT(MillisecondsSince(start), 40000);
    ExpectRightRead(2, 9, 1000);
}

TEST_F(Resync, InfiniteReadNeverWaitsForALostSyncAnswer) {
    ConfigI2C();
    SetFault("once double");
    EXPECT_TRUE(ReadNeverWrong(0, 7, 3000, "doubled read"));
    SetFault("once silent");
    std::vector<uint8_t> data;
    ASSERT_NO_FATAL_FAILURE(
        orvane::test::ReadUntilSilenced(bench_, [&] { EXPECT_EQ(Read(1, 7, 300, &data), EErrorReadTimeout); }));
    SetFault("once on identify,gpio silent");

    const auto start = Clock::now();
    auto infinite = std::async(std::launch::async, [&] {
        std::vector<uint8_t> bytes;
        return Read(2, 7, TIMEOUT_INFINITE, &bytes) == ESuccess && bytes == RegisterBytes(2, 7);
    });
    auto other = std::async(std::launch::async, [&] {
        std::vector<uint8_t> bytes;
        const EError rc = Read(3, 7, 5000, &bytes);
        return rc == ESuccess && bytes == RegisterBytes(3, 7);
    });
    // A finite time-out of 5000 ms ends it in about 1.5 s.
    const auto limit = std::chrono::milliseconds(5000) + orvane::test::kLoadSlack;
    if (infinite.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after " << MillisecondsSince(start) << " ms";
        // Destroying the handle ends the waits, so the test itself ends.
        Tplx_Destroy(h_);
        h_ = nullptr;
        return;
    }
    EXPECT_TRUE(infinite.get()) << LastError();
    ASSERT_EQ(other.wait_for(limit), std::future_status::ready);
    EXPECT_TRUE(other.get()) << LastError();
}

// A slow bridge that loses and adds nothing: pin reads and identify that give up
// leave their lines owed, and a later pin read of target 1 (pin 0 high) never
// returns the pins of target 0 that a resynchronising line reads; once the bridge
// is quick again, or given the time, it returns its own.
struct SlowPinCase {
    const char* name;
    int delayMs;
    std::vector<uint32_t> pinTimeoutsMs;  // pin reads of target 1, with an identify between each two
};

const SlowPinCase kSlowPinCases[] = {
    {"PinReadFirst", 1500, {300, 3000, 3000}},
    {"IdentifyFirst", 3500, {0, 8000, TIMEOUT_INFINITE}},
};

class SlowPinReads : public Resync, public ::testing::WithParamInterface<SlowPinCase> {};

TEST_P(SlowPinReads, NeverReturnAnotherTargetsPins) {
    const SlowPinCase& c = GetParam();
    ConfigI2C();
    SetUpPins();
    SetFault("slow " + std::to_string(c.delayMs));
    bool last = false;
    for (uint32_t timeout : c.pinTimeoutsMs) {
        if (timeout != 0) {
            uint32_t levels = 0xEEEE;
            const auto start = Clock::now();
            const EError rc = Tplx_GpioRead(h_, kPinTarget, &levels, timeout);
            if (timeout != TIMEOUT_INFINITE) {
                EXPECT_LT(MillisecondsSince(start), timeout + orvane::test::kLoadSlack.count());
            }
            if (rc == ESuccess) {
                EXPECT_EQ(levels, kPinTargetLevels) << "another target's pins";
            }
            last = rc == ESuccess;
        }
        Identify();
    }
    // Given the time it needs, the last pin read gets its own answer.
    if (c.pinTimeoutsMs.back() == TIMEOUT_INFINITE) {
        EXPECT_TRUE(last) << LastError();
    }
    SetFault("none");
    uint32_t levels = 0;
    ASSERT_EQ(Tplx_GpioRead(h_, kPinTarget, &levels, 5000), ESuccess) << LastError();
    EXPECT_EQ(levels, kPinTargetLevels);
}

INSTANTIATE_TEST_SUITE_P(Cases, SlowPinReads, ::testing::ValuesIn(kSlowPinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A read gives up while its reply comes 4 s late; during the next read's
// resynchronisation three stray lines arrive. No clock ends the
// resynchronisation: the next read never returns the first read's bytes. With an
// infinite time-out it returns its own; stray error lines, which may be the
// bridge refusing both resynchronising lines, may end it with that refusal.
// Once the strays are over and the bridge has answered every line, a read gets
// its own bytes.
class LateReplyAndStrays : public Resync, public ::testing::WithParamInterface<const char*> {};

TEST_P(LateReplyAndStrays, NeverHandTheLateReplyToTheNextRead) {
    const std::string stray = GetParam();
    ConfigI2C();
    SetFault("once late 4000");
    std::vector<uint8_t> data;
    const auto start = Clock::now();
    ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout);
    std::thread strays = SendStrays(stray, 200);
    const EError rc = Read(1, 7, TIMEOUT_INFINITE, &data);
    strays.join();
    if (rc == ESuccess) {
        EXPECT_EQ(data, RegisterBytes(1, 7)) << "the late reply's bytes";
    } else {
        EXPECT_EQ(stray[1], 'e') << LastError();
        EXPECT_EQ(rc, static_cast<EError>(500)) << LastError();
    }
    // A read that fails with the refusal may leave the last stray to come while
    // the next one gets back in step, where it may stand for a refusal again. So
    // the next read goes out once the strays are over and the late reply and the
    // answers behind it are written: the stream delivers the strays before them.
    const auto answered = [&] {
        auto counters = bench_.Counters();
        return counters["replies"] >= counters["lines"];
    };
    const auto due = std::chrono::milliseconds(4000) + orvane::test::kLoadSlack - (Clock::now() - start);
    ASSERT_TRUE(orvane::test::WaitUntil(answered, std::chrono::duration_cast<std::chrono::milliseconds>(due)))
        << "the late reply not written";
    ExpectRightRead(2, 7, 8000);
}

INSTANTIATE_TEST_SUITE_P(Strays, LateReplyAndStrays,
                         ::testing::Values("<error err=\"500\" err_msg=\"stray line\"/>", "<zz"),
                         [](const auto& info) { return std::string(info.param[1] == 'e' ? "Error" : "Unparsable"); });

// Raw requests with an earlier line still owed take the reply whole once it is
// surely theirs. In step, a raw request takes the next line whole, parsable or
// not: a reply that is not well-formed comes back as received, with success;
// one longer than a line may be ends the raw request at once.
TEST_F(Resync, RawRequestsTakeTheirReplyOrEndAtOnce) {
    ConfigI2C();
    SetFault("once silent");
    std::vector<uint8_t> data;
    ASSERT_NO_FATAL_FAILURE(
        orvane::test::ReadUntilSilenced(bench_, [&] { ASSERT_EQ(Read(0, 7, 300, &data), EErrorReadTimeout); }));
    char reply[256] = {};
    ASSERT_EQ(Tplx_WriteCommandReadResponse(h_, "identify", reply, sizeof reply, 3000), ESuccess) << LastError();
    EXPECT_EQ(std::string(reply).rfind("<identify", 0), 0u) << reply;
    // A register read's reply, whole; the malformed one loses its container's end tag.
    const std::string line = "target=0 rmi bus-addr=2c wr=0100 rd=7";
    ExpectRightRead(1, 7);
    ASSERT_EQ(Tplx_WriteCommandReadResponse(h_, line.c_str(), reply, sizeof reply, 3000), ESuccess) << LastError();
    // The line as received, its line end included.
    const std::string whole = reply;
    const std::string endTag = "</rmi>";
    const size_t end = whole.rfind(endTag);
    ASSERT_NE(end, std::string::npos) << whole;
    const std::string malformed = whole.substr(0, end) + whole.substr(end + endTag.size());
    struct Case {
        const char* fault;
        EError result;
        std::string received;  // what the buffer holds on success
    };
    for (const Case& c : {Case{"once on rmi malformed", ESuccess, malformed},
                          Case{"once on rmi long 1100000", EErrorResponseCorruption, ""}}) {
        // In step first, so the fault falls on the raw line's reply.
        ExpectRightRead(1, 7);
        SetFault(c.fault);
        ASSERT_EQ(bench_.Control("reset-counters"), "ok");
        std::fill(std::begin(reply), std::end(reply), '\0');
        const auto start = Clock::now();
        EXPECT_EQ(Tplx_WriteCommandReadResponse(h_, line.c_str(), reply, sizeof reply, TIMEOUT_INFINITE), c.result)
            << c.fault << " " << reply << " " << LastError();
        EXPECT_LT(MillisecondsSince(start), 3000 + orvane::test::kLoadSlack.count()) << c.fault;
        if (c.result == ESuccess) {
            EXPECT_EQ(std::string(reply), c.received) << c.fault;
        }
        std::printf("%s: %llu line(s) for the raw request\n", c.fault,
                    static_cast<unsigned long long>(bench_.Counters()["lines"]));
    }
    ExpectRightRead(2, 7);
}

}  // namespace resync_bench_test

// The macro is this file's own: other sources of a unity batch follow.
