// The HID module's pace through the flat functions: a request goes out only
// when its call can wait for the answer, so threads sharing a slow module are
// served one after another; a lost answer is asked for again at the module's
// pace whatever the call's time-out, holding no other handle's reads back; one
// slow answer is forgotten as quick ones come, so a later loss costs what it
// costs without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flat_call.h"
#include "flat_handle.h"

namespace pace_test {

using kelvotest::FlatCall;
using kelvotest::FlatClock;
using kelvotest::FlatHandle;
using kelvotest::MsSince;

constexpr uint16_t kBase = kelvotest::kPatternBase;
constexpr uint32_t kCount = 8;

// Four threads read 8 registers of their own, each with 2000 ms, for a few
// seconds, on a module answering every request in 700 ms: the reads that
// succeed return their own registers, and the module keeps being read, no
// gap between two successes (nor before the first) longer than a few of its
// round trips. A thread whose time left is shorter than an answer takes ends
// at once, having sent nothing, so no answer comes that nobody waits for.
void FourThreads(bool sharedHandle) {
    constexpr uint32_t kPaceMs = 700;
    constexpr int kThreads = 4;
    constexpr long long kRunMs = 6000;
    constexpr long long kMostGapMs = 4 * kPaceMs;
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    std::vector<TplxHandle> handles(kThreads, o.handle);
    if (!sharedHandle) {
        for (int i = 1; i < kThreads; ++i) {
            handles[i] = o.OpenAnother();
            ASSERT_NE(handles[i], nullptr);
        }
    }
    ASSERT_EQ(o.bench.Control("hid-slow 0 " + std::to_string(kPaceMs)), "ok");
    std::mutex lock;
    std::vector<long long> successes;
    std::atomic<int> wrong{0};
    std::atomic<int> otherFailures{0};
    const auto start = FlatClock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto address = static_cast<uint16_t>(kBase + 20 * t);
            while (MsSince(start) < kRunMs) {
                std::vector<uint8_t> data(kCount, 0xEE);
                const EError rc = o.ReadOn(handles[t], address, data.data(), kCount, 2000);
                if (rc == ESuccess) {
                    for (uint32_t i = 0; i < kCount; ++i) {
                        if (data[i] != kelvotest::PatternValue(address + i)) ++wrong;
                    }
                    std::lock_guard<std::mutex> guard(lock);
                    successes.push_back(MsSince(start));
                } else if (rc != EErrorReadTimeout) {
                    ++otherFailures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    const long long end = MsSince(start);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(otherFailures.load(), 0);
    std::sort(successes.begin(), successes.end());
    long long previous = 0;
    long long gap = 0;
    for (long long at : successes) {
        gap = std::max(gap, at - previous);
        previous = at;
    }
    // The last reads began before kRunMs; their calls may have ended a time-out later.
    gap = std::max(gap, std::min(end, kRunMs) - previous);
    EXPECT_LE(gap, kMostGapMs) << successes.size() << " reads succeeded in " << end << " ms";
    EXPECT_GE(successes.size(), static_cast<size_t>(kRunMs / kMostGapMs));
    for (int i = 1; i < kThreads && !sharedHandle; ++i) o.flat->Tplx_Destroy(handles[i]);
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidPace, FourThreadsWithAHandleEachOnA700MsModuleAreServedOneAfterAnother) {
    FourThreads(false);
}

KELVO_FLAT_CHILD_TEST(HidPace, FourThreadsSharingAHandleOnA700MsModuleAreServedOneAfterAnother) {
    FourThreads(true);
}

// A read whose request the module never answered (it answers every one after)
// returns its own registers once the module answers again, whatever its
// time-out, asking again at the module's pace; meanwhile another handle's
// reads on the device are served.
void LostRequestBesideAnotherHandle(uint32_t timeoutMs) {
    SCOPED_TRACE(testing::Message() << timeoutMs << " ms read");
    constexpr auto kBound = std::chrono::seconds(10);
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    TplxHandle other = o.OpenAnother();
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    ASSERT_EQ(o.bench.Control("hid-fault 0 once silent"), "ok");
    const bool returned = kelvotest::ReadOnAThread(o, kBase + 40, kCount, timeoutMs, kBound, [&] {
        // Its request goes first, and is the one lost.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(o.ReadsPatternOn(other, static_cast<uint16_t>(kBase + 70 + i), kCount, 2000)) << i;
        }
    });
    EXPECT_TRUE(returned) << "not back within " << kBound.count() << " s";
    o.flat->Tplx_Destroy(other);
    if (o.handle != nullptr) o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidPace, A60SecondReadWhoseRequestWasLostReturnsItsOwnBesideAnotherHandle) {
    LostRequestBesideAnotherHandle(60000);
}

KELVO_FLAT_CHILD_TEST(HidPace, ALongestTimedReadWhoseRequestWasLostReturnsItsOwnBesideAnotherHandle) {
    LostRequestBesideAnotherHandle(0x7FFFFFFFu);
}

// One answer comes late (a read with a long time-out waits for it), then many
// quick ones, then two answers are lost: the reads after the loss (2000 ms
// reads on the handle, on a new handle, or a read with no time-out) get back
// within a few seconds, as they do without the slow answer.
enum class After { kTimedReads, kNewHandle, kNoTimeOut };

void SlowAnswerThenALoss(FlatHandle& o, uint32_t lateMs, After after) {
    SCOPED_TRACE(testing::Message() << "late " << lateMs << " ms");
    constexpr long long kMostRecoveryMs = 6000;
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 1000));
    if (lateMs != 0) {
        ASSERT_EQ(o.bench.Control("hid-fault 0 once late " + std::to_string(lateMs)), "ok");
        const auto start = FlatClock::now();
        EXPECT_TRUE(o.ReadsPattern(kBase + 10, kCount, 30000));
        EXPECT_GE(MsSince(start), lateMs);
    }
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + i), kCount, 1000)) << i;
    ASSERT_EQ(o.bench.Control("hid-fault 0 count 2 silent"), "ok");
    TplxHandle on = o.handle;
    if (after == After::kNewHandle) {
        // The lost answers are the old handle's.
        std::vector<uint8_t> data(kCount);
        EXPECT_EQ(o.Read(kBase, data.data(), kCount, 500), EErrorReadTimeout);
        on = o.OpenAnother();
        ASSERT_NE(on, nullptr);
    }
    const auto start = FlatClock::now();
    bool back = false;
    if (after == After::kNoTimeOut) {
        back = kelvotest::ReadOnAThread(o, kBase + 90, kCount, TIMEOUT_INFINITE,
                                        std::chrono::milliseconds(kMostRecoveryMs));
    } else {
        while (!back && MsSince(start) < kMostRecoveryMs) {
            std::vector<uint8_t> data(kCount, 0xEE);
            const uint16_t address = kBase + 90;
            const EError rc = o.ReadOn(on, address, data.data(), kCount, 2000);
            if (rc == ESuccess) {
                for (uint32_t i = 0; i < kCount; ++i) EXPECT_EQ(data[i], kelvotest::PatternValue(address + i)) << i;
                back = true;
            } else {
                EXPECT_EQ(rc, EErrorReadTimeout);
            }
        }
    }
    EXPECT_TRUE(back) << "no read back within " << kMostRecoveryMs << " ms of the loss";
    if (on != o.handle) o.flat->Tplx_Destroy(on);
}

// Without the slow answer, then on the same module with it.
void SlowAnswerThenALoss(After after) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    for (const uint32_t lateMs : {0u, 4000u}) {
        SlowAnswerThenALoss(o, lateMs, after);
        if (o.handle == nullptr) return;
    }
    o.flat->Tplx_Destroy(o.handle);
}

KELVO_FLAT_CHILD_TEST(HidPace, OneSlowAnswerThenALossCostsReadsWithTwoSecondsWhatALossCostsWithoutIt) {
    SlowAnswerThenALoss(After::kTimedReads);
}

KELVO_FLAT_CHILD_TEST(HidPace, OneSlowAnswerThenALossCostsANewHandleWhatALossCostsWithoutIt) {
    SlowAnswerThenALoss(After::kNewHandle);
}

KELVO_FLAT_CHILD_TEST(HidPace, OneSlowAnswerThenALossCostsAReadWithNoTimeOutWhatALossCostsWithoutIt) {
    SlowAnswerThenALoss(After::kNoTimeOut);
}

// A read with barely the module's usual answer time left sends nothing: its
// answer, a little later than usual (as on a busy host), would come after it
// gave up, and the next read would have to get back in step before its own
// request, which its time-out does not cover.
KELVO_FLAT_CHILD_TEST(HidPace, AReadWithBarelyTheAnswerTimeLeftSendsNothingAndTheNextSucceeds) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    ASSERT_EQ(o.bench.Control("hid-slow 0 1400"), "ok");
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + i), kCount, 10000)) << i;
    ASSERT_EQ(o.bench.Control("hid-slow 0 1480"), "ok");
    const uint16_t barely = kBase + 40;
    const std::string transfers = "register-transfers hid:0 " + std::to_string(barely);
    const std::string none = o.bench.Control(transfers);
    std::vector<uint8_t> data(kCount, 0xEE);
    EXPECT_EQ(o.Read(barely, data.data(), kCount, 1450), EErrorReadTimeout);
    EXPECT_EQ(o.bench.Control(transfers), none) << "its request went out";
    EXPECT_TRUE(o.ReadsPattern(static_cast<uint16_t>(kBase + 50), kCount, 3000));
    o.flat->Tplx_Destroy(o.handle);
}

// The module answers in 1.5 s; a read heard that pace; a power-off ends the
// next read, whose answer still comes; then reads with 3000 ms succeed, the
// first at most ending at once with its time-out (it got back in step and
// could not wait for its own answer then).
KELVO_FLAT_CHILD_TEST(HidPace, AfterAPowerOffEndedAReadOnA1500MsModuleReadsWithThreeSecondsSucceed) {
    FlatHandle o;
    ASSERT_TRUE(o.Open(kelvotest::PatternScenario()));
    ASSERT_EQ(o.bench.Control("hid-slow 0 1500"), "ok");
    EXPECT_TRUE(o.ReadsPattern(kBase, kCount, 10000));
    {
        std::vector<uint8_t> data(kCount, 0xEE);
        FlatCall reader([&] { return o.Read(kBase + 3, data.data(), kCount, 10000); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(o.flat->Tplx_PowerOff(o.handle, 0, 200), ESuccess);
        ASSERT_TRUE(reader.Returned(std::chrono::milliseconds(10000)));
        EXPECT_EQ(reader.Result(), EErrorInvalidHandle);
    }
    ASSERT_EQ(o.flat->Tplx_PowerOn(o.handle, 0, 1000), ESuccess);
    int failed = 0;
    for (int i = 0; i < 4; ++i) {
        std::vector<uint8_t> data(kCount, 0xEE);
        const uint16_t address = static_cast<uint16_t>(kBase + 100 + 10 * i);
        const EError rc = o.Read(address, data.data(), kCount, 3000);
        if (rc != ESuccess) {
            EXPECT_EQ(rc, EErrorReadTimeout) << i;
            EXPECT_EQ(i, 0) << "only the first read may fail";
            ++failed;
            continue;
        }
        for (uint32_t j = 0; j < kCount; ++j) EXPECT_EQ(data[j], kelvotest::PatternValue(address + j)) << i;
    }
    EXPECT_LE(failed, 1);
    o.flat->Tplx_Destroy(o.handle);
}

}  // namespace pace_test
