// The bridge's pace through the flat functions of the shipped library against
// the bench over TCP: one slow answer is forgotten as quick ones come, and an
// answer the bridge holds on purpose (a wait for attention) tells nothing of
// its pace, so a later loss costs what it costs on a quick bridge; a read with
// no time-out whose answer was lost is asked again and returns while another
// thread on the handle is served; and threads sharing a slow bridge are served
// one after another, since a call that cannot wait for its answer sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/timing.h"
#include "support/vbench_process.h"
#include "tests/tplxapi/exports/flat_tplx.h"
#include "tplx/tplx_api.h"

namespace pace_bench_test {

using orvane::test::MillisecondsSince;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;
using Clock = std::chrono::steady_clock;

constexpr int kRegisters = 4;
constexpr uint32_t kBytes = 4;
constexpr uint16_t kBus = 0x2C;
const int64_t kSlackMs = orvane::test::kLoadSlack.count();

using tplxtest::RegisterAddress;
using tplxtest::RegisterBytes;

class Pace : public ::testing::Test, protected tplxtest::FlatTplx {
  protected:
    decltype(&::Tplx_RmiTransactionWaitOn) WaitOn =
        lib_.Get<decltype(::Tplx_RmiTransactionWaitOn)>("Tplx_RmiTransactionWaitOn");
    decltype(&::Tplx_RmiTransactionSetWaitOnTimeout) SetWaitOnTimeout =
        lib_.Get<decltype(::Tplx_RmiTransactionSetWaitOnTimeout)>("Tplx_RmiTransactionSetWaitOnTimeout");

    void SetUp() override {
        ASSERT_TRUE(Loaded() && WaitOn && SetWaitOnTimeout) << dlerror();
        VbenchScenario scenario;
        orvane::test::VbenchModule module = tplxtest::AnyBusModule();
        for (int k = 0; k < kRegisters; ++k)
            module.registers.push_back({RegisterAddress(k), RegisterBytes(k, kBytes)});
        scenario.bridges[0].modules = {module};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        ASSERT_EQ(CreateOnSocket(bench_.port(), &h_), ESuccess);
        ASSERT_EQ(Tplx_Connect(h_), ESuccess);
        ASSERT_EQ(SetUpI2cModule(h_), ESuccess) << ErrorText(h_);
    }
    void TearDown() override {
        if (h_ && Tplx_Destroy) Tplx_Destroy(h_);
    }

    // Reads register k; a success with other bytes than its own fails the test.
    EError Read(int k, uint32_t timeoutMs) {
        std::vector<uint8_t> data(kBytes, 0);
        uint32_t count = 0;
        const EError rc =
            Tplx_ReadRegister8Data(h_, 0, kBus, RegisterAddress(k), data.data(), kBytes, &count, timeoutMs);
        if (rc == ESuccess) {
            EXPECT_EQ(data, RegisterBytes(k, kBytes)) << "register " << k;
        }
        return rc;
    }
    void QuickReads(int reads) {
        for (int i = 0; i < reads; ++i) ASSERT_EQ(Read(i % kRegisters, 2000), ESuccess) << ErrorText(h_);
    }
    // The lines the bench has read so far.
    uint64_t LinesSeen() { return bench_.Counters()["lines"]; }

    VbenchProcess bench_;
    TplxHandle h_ = nullptr;
};

// How long an answer the slow call waited.
constexpr int kSlowMs = 2000;

// One slow answer, then a read whose answer is lost and whose first sync line
// is lost too: the read is asked again at the bridge's quick pace (a second,
// then twice that for the sync line that followed a loss), whatever its
// time-out, as it would be had the slow answer never come. A bridge's own slow
// answer is forgotten after fifty quick ones; one it held on purpose (a wait
// for attention asserted two seconds later) never counted.
TEST_F(Pace, LossAfterOneSlowAnswerCostsWhatItCostsOnAQuickBridge) {
    enum class Slow { kLateAnswer, kHeldWait };
    for (Slow slow : {Slow::kLateAnswer, Slow::kHeldWait}) {
        const std::string what = slow == Slow::kLateAnswer ? "a read answered late" : "a wait for attention";
        ASSERT_NO_FATAL_FAILURE(QuickReads(10)) << what;
        if (slow == Slow::kLateAnswer) {
            ASSERT_TRUE(bench_.SetFault("once late " + std::to_string(kSlowMs)));
            const auto start = Clock::now();
            ASSERT_EQ(Read(0, kSlowMs + 3000), ESuccess) << ErrorText(h_);
            ASSERT_GE(MillisecondsSince(start), kSlowMs);
            ASSERT_NO_FATAL_FAILURE(QuickReads(50)) << what;
        } else if (slow == Slow::kHeldWait) {
            ASSERT_TRUE(bench_.ClearAttention());
            // 8-bit addresses and data, waiting up to its own time-out.
            ITplxRmiTransaction* transaction =
                Tplx_RmiTransactionNewEx(h_, 0x6, 0, 0, RegisterAddress(1), kSlowMs + 4000);
            ASSERT_NE(transaction, nullptr);
            std::vector<uint8_t> data(kBytes, 0);
            EXPECT_EQ(SetWaitOnTimeout(transaction, kSlowMs + 3000), ESuccess);
            EXPECT_EQ(WaitOn(transaction, false), ESuccess);
            EXPECT_EQ(Tplx_RmiTransactionRead2(transaction, data.data(), kBytes, RegisterAddress(1), 0), ESuccess);
            std::thread asserter([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(kSlowMs));
                EXPECT_TRUE(bench_.AssertAttention());
            });
            const auto start = Clock::now();
            const EError rc = Tplx_RmiTransactionExecute(transaction);
            const int64_t ms = MillisecondsSince(start);
            asserter.join();
            EXPECT_EQ(rc, ESuccess) << ErrorText(h_);
            EXPECT_EQ(data, RegisterBytes(1, kBytes));
            EXPECT_GE(ms, kSlowMs);
            Tplx_RmiTransactionDelete(h_, transaction);
            ASSERT_TRUE(bench_.ClearAttention());
            ASSERT_NO_FATAL_FAILURE(QuickReads(2)) << what;
        }
        // The read's line and the sync line after it get no answer.
        ASSERT_TRUE(bench_.SetFault("count 2 silent"));
        const auto start = Clock::now();
        EXPECT_EQ(Read(2, 10000), ESuccess) << what << ": " << ErrorText(h_);
        // A second for the read, two for the sync line after it, then round trips.
        const int64_t ms = MillisecondsSince(start);
        std::printf("after %s, a read whose answer and the next were lost took %lld ms\n", what.c_str(),
                    static_cast<long long>(ms));
        EXPECT_LT(ms, 3000 + kSlackMs) << what;
        ASSERT_TRUE(bench_.SetFault("none"));
    }
}

// A read with no time-out whose line got no answer is asked again at the
// bridge's pace and returns its own bytes; it does not hold the handle's turn
// meanwhile: another thread's reads are served.
TEST_F(Pace, ReadWithNoTimeOutIsAskedAgainAndLetsOthersIn) {
    ASSERT_NO_FATAL_FAILURE(QuickReads(4));
    ASSERT_TRUE(bench_.SetFault("once silent"));
    const uint64_t before = LinesSeen();
    std::atomic<bool> returned{false};
    EError rc = EErrorReadTimeout;
    int64_t ms = 0;
    std::thread reader([&] {
        const auto start = Clock::now();
        rc = Read(3, TIMEOUT_INFINITE);
        ms = MillisecondsSince(start);
        returned = true;
    });
    // Once the bench has the read's line, another thread reads.
    ASSERT_TRUE(orvane::test::WaitUntil([&] { return LinesSeen() > before; }));
    int served = 0;
    for (int i = 0; i < 3; ++i) served += Read(i, 2000) == ESuccess;
    const bool back = orvane::test::WaitUntil([&] { return returned.load(); }, std::chrono::milliseconds(8000));
    // A read that never returns is ended by the link going, so the test ends.
    if (!back) Tplx_Disconnect(h_);
    reader.join();
    EXPECT_TRUE(back) << "the read with no time-out did not return";
    EXPECT_EQ(rc, ESuccess) << ErrorText(h_);
    EXPECT_LT(ms, 1000 + kSlackMs);
    EXPECT_EQ(served, 3) << "reads of another thread while the read with no time-out waited";
}

// A pin write, carried out at most once, whose answer is lost where no sync
// line can tell (the bridge refused identify, and gpio is the write's own
// element): it waits four times the wait and fails saying its answer was lost.
// That one loss doubles the wait once (to two seconds): the next read, whose
// first sync line is lost too, sends its second one after two seconds and is
// back in step within its time-out, which ends before a wait doubled twice.
TEST_F(Pace, AWriteWhoseLossNoSyncLineCanTellDoublesTheWaitOnce) {
    ASSERT_NO_FATAL_FAILURE(QuickReads(4));
    // A read that gives up within the bridge's pace leaves its line owed.
    ASSERT_TRUE(bench_.SetFault("once silent"));
    EXPECT_EQ(Read(0, 500), EErrorReadTimeout);
    // Back in step through a gpio line: the identify line is refused.
    ASSERT_TRUE(bench_.SetFault("once on identify refuse 300"));
    ASSERT_EQ(Read(1, 3000), ESuccess) << ErrorText(h_);

    ASSERT_TRUE(bench_.SetFault("once on gpio silent"));
    auto start = Clock::now();
    EXPECT_EQ(Tplx_GpioWrite(h_, 0, 1, 1, 10000), EErrorReadTimeout);
    const std::string lostText = ErrorText(h_);
    EXPECT_NE(lostText.find("answer was lost"), std::string::npos) << lostText;
    EXPECT_GE(MillisecondsSince(start), 4 * 1000 - 10) << "four times the wait of a second";

    ASSERT_TRUE(bench_.SetFault("once on identify silent"));
    const uint64_t before = LinesSeen();
    start = Clock::now();
    const EError rc = Read(2, 3900);
    const int64_t ms = MillisecondsSince(start);
    const uint64_t lines = LinesSeen() - before;
    std::printf("after a lost pin write, a read whose first sync line was lost took %lld ms and %llu lines\n",
                static_cast<long long>(ms), static_cast<unsigned long long>(lines));
    EXPECT_EQ(rc, ESuccess) << ErrorText(h_);
    // The lost sync line, the one after it, and the read's own at least.
    EXPECT_GE(lines, 3u);
    EXPECT_GE(ms, 2 * 1000 - 10) << "the wait doubled once";
    ASSERT_TRUE(bench_.SetFault("none"));
}

// A call with barely the bridge's usual answer time left sends nothing: its
// answer, a little later than usual (as on a busy host), would come after it
// gave up and leave the handle out of step for the next call.
TEST_F(Pace, ACallWithBarelyTheAnswerTimeLeftSendsNothing) {
    ASSERT_TRUE(bench_.SetFault("slow 400"));
    // The first slow answer may be an earlier line's late one: the next call
    // gets back in step, and the handle knows the pace.
    ASSERT_NO_FATAL_FAILURE(QuickReads(3));
    ASSERT_TRUE(bench_.SetFault("slow 440"));
    const uint64_t before = LinesSeen();
    EXPECT_EQ(Read(0, 420), EErrorReadTimeout);
    EXPECT_EQ(LinesSeen(), before) << "the line went out";
    // The next call is in step: its own line alone, no sync line first.
    EXPECT_EQ(Read(1, 2000), ESuccess) << ErrorText(h_);
    EXPECT_EQ(LinesSeen(), before + 1);
    ASSERT_TRUE(bench_.SetFault("none"));
}

// Threads sharing one handle on a bridge that answers every line late, each
// reading with 2000 ms: a call that cannot wait for its answer as long as the
// bridge's answers take ends at once and sends nothing, so every answer has a
// call waiting for it, the handle stays in step, and successes follow one
// another with no gap longer than a few round trips.
TEST_F(Pace, ThreadsSharingASlowBridgeAreServed) {
    struct Case {
        int threads;
        int paceMs;
        int runMs;
    };
    for (const Case c : {Case{4, 700, 5000}, Case{5, 400, 4000}}) {
        ASSERT_TRUE(bench_.SetFault("slow " + std::to_string(c.paceMs)));
        // The bridge's pace heard before the threads start.
        ASSERT_NO_FATAL_FAILURE(QuickReads(2));
        std::mutex mutex;
        std::vector<int64_t> successes;  // ms from the start
        int reads = 0;
        const uint64_t linesBefore = LinesSeen();
        const auto begun = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < c.threads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; MillisecondsSince(begun) < c.runMs; ++i) {
                    const EError rc = Read((t + i) % kRegisters, 2000);
                    std::lock_guard lock(mutex);
                    ++reads;
                    if (rc == ESuccess) successes.push_back(MillisecondsSince(begun));
                }
            });
        }
        for (auto& thread : threads) thread.join();
        const int64_t ended = MillisecondsSince(begun);
        const uint64_t lines = LinesSeen() - linesBefore;
        std::sort(successes.begin(), successes.end());
        int64_t longestGap = 0;
        int64_t last = 0;
        for (int64_t at : successes) {
            longestGap = std::max(longestGap, at - last);
            last = at;
        }
        longestGap = std::max(longestGap, ended - last);
        std::printf("%d threads, answers in %d ms: %zu of %d reads succeeded, %llu lines sent, longest gap %lld ms\n",
                    c.threads, c.paceMs, successes.size(), reads, static_cast<unsigned long long>(lines),
                    static_cast<long long>(longestGap));
        EXPECT_LE(longestGap, 4 * c.paceMs + kSlackMs) << c.threads << " threads, " << c.paceMs << " ms";
        // Each line went out for a call that waited for its answer: no sync
        // lines, no answers nobody took (a loaded host may make a few).
        EXPECT_GT(successes.size(), 0u);
        EXPECT_LE(lines, successes.size() + successes.size() / 4 + 2) << c.threads << " threads, " << c.paceMs << " ms";
        ASSERT_TRUE(bench_.SetFault("none"));
        // Lines still on their way are answered before the next case.
        ASSERT_TRUE(orvane::test::WaitUntil([&] { return bench_.Control("waiting") == "ok tcp=0 usb=0"; }));
    }
}

}  // namespace pace_bench_test
