/*
 * Checks events that threads set and wait for, singly or through WaitForMultiple. An auto-reset
 * event gives its signal to one successful wait, while a manual-reset event stays set until it is
 * reset; most expectations follow from that difference. Tests with threads use long time-outs as a
 * safety net and count or poll for results, so a lost signal ends in a failure and not in a hang.
 * Lower time limits are exact and upper ones generous, to allow for slow machines.
 */
#include "platform/threads/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace event_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Polls until the condition holds or a generous deadline passes.
template <typename F>
bool Eventually(F condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // The condition is tested before the deadline, so one that already holds returns at once,
    // without a sleep.
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(milliseconds(1));
    }
    return true;
}

TEST(EventTest, InfiniteIsAllOnes) {
    static_assert(kWaitInfinite == 0xFFFFFFFFu);
}

TEST(EventTest, AutoResetIsTakenByOneWaitManualResetStays) {
    struct Case {
        EventReset reset;
        bool initiallySet;
        bool first, second;  // two waits of 0 ms
    };
    const Case cases[] = {
        {EventReset::kAuto, true, true, false},
        {EventReset::kAuto, false, false, false},
        {EventReset::kManual, true, true, true},
        {EventReset::kManual, false, false, false},
    };
    for (const Case& c : cases) {
        Event event(c.reset, c.initiallySet);
        EXPECT_EQ(event.IsSet(), c.initiallySet);
        EXPECT_EQ(event.Wait(0), c.first);
        EXPECT_EQ(event.Wait(0), c.second);
        event.Set();
        // Looking at the state does not take the signal, unlike a wait; the Reset that follows is
        // what clears it.
        EXPECT_TRUE(event.IsSet());
        event.Reset();
        EXPECT_FALSE(event.Wait(0));
        event.Set();
        event.Set();  // signals do not add up
        EXPECT_TRUE(event.Wait(0));
        EXPECT_EQ(event.Wait(0), c.reset == EventReset::kManual);
    }
}

TEST(EventTest, TimedWaitLastsAtLeastItsTime) {
    Event event(EventReset::kAuto);
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(30));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, milliseconds(30));
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(EventTest, SetFromAnotherThreadEndsAnInfiniteWait) {
    // The order of Set and Wait does not matter: a signal given before the wait begins stays until
    // the wait takes it.
    Event event(EventReset::kAuto);
    std::thread setter([&] {
        std::this_thread::sleep_for(milliseconds(5));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(kWaitInfinite));
    setter.join();
    // The wait has used up the signal, so the event is clear again.
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, AutoResetReleasesOneWaiterPerSetManualReleasesAll) {
    for (EventReset reset : {EventReset::kAuto, EventReset::kManual}) {
        Event event(reset);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&] {
                if (event.Wait(10000)) ++woken;
            });
        }
        // Some waiters may not be waiting yet. An auto-reset signal then stays for the first to
        // arrive, and a manual one stays for all of them.
        event.Set();
        if (reset == EventReset::kAuto) {
            EXPECT_TRUE(Eventually([&] { return woken == 1; }));
            // Leaves time for a second waiter, released by mistake, to be counted before the
            // number is checked again.
            std::this_thread::sleep_for(milliseconds(20));
            EXPECT_EQ(woken, 1);
            for (int i = 0; i < 3; ++i) {
                // Each round waits for its waiter to be counted before the next Set, since two
                // signals in a row could merge into one. One release before the loop and three in
                // it make up the four waiters.
                const int before = woken;
                event.Set();
                EXPECT_TRUE(Eventually([&] { return woken == before + 1; }));
            }
        }
        EXPECT_TRUE(Eventually([&] { return woken == 4; }));
        for (auto& t : waiters) t.join();
        EXPECT_EQ(event.IsSet(), reset == EventReset::kManual);
    }
}

TEST(EventTest, PingPongLosesNoSignal) {
    Event ping(EventReset::kAuto), pong(EventReset::kAuto);
    constexpr int kRounds = 2000;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            // A failure here ends the partner's function and not the test; the main loop then
            // misses its answer and stops as well.
            ASSERT_TRUE(ping.Wait(10000));
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        if (!pong.Wait(10000)) {
            ADD_FAILURE() << "signal lost in round " << i;
            // The partner is not left hanging: without further pings its wait times out, it
            // returns, and the join below completes.
            break;
        }
    }
    partner.join();
}

TEST(EventTest, WaitAnyReturnsTheLowestSignalledAndTakesOnlyThat) {
    Event a(EventReset::kAuto), b(EventReset::kAuto), m(EventReset::kManual);
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, false, 0), kWaitTimedOut);
    b.Set();
    m.Set();
    // b at index 1 and m at index 2 are both set, and the lower index wins. Only b is taken, so
    // the next call finds m and returns 2.
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, false, 0), 1);
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(m.IsSet());
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, false, 0), 2);
    EXPECT_TRUE(m.IsSet());  // manual reset stays
    a.Set();
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, false, 0), 0);
    EXPECT_FALSE(a.IsSet());
}

TEST(EventTest, WaitAllTakesNothingUntilAllAreSignalledTogether) {
    Event a(EventReset::kAuto), b(EventReset::kAuto), m(EventReset::kManual);
    a.Set();
    m.Set();
    const auto start = Clock::now();
    // b is not set, so the wait runs its full 20 ms. Meanwhile a must keep its signal, as another
    // waiter could still use it.
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, true, 20), kWaitTimedOut);
    EXPECT_GE(Clock::now() - start, milliseconds(20));
    EXPECT_TRUE(a.IsSet()) << "a partial wait-all must not take a signal";
    b.Set();
    EXPECT_EQ(WaitForMultiple({&a, &b, &m}, true, 0), 0);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
    EXPECT_TRUE(m.IsSet());
}

TEST(EventTest, WaitAllWakesOnlyWhenTheLastEventIsSet) {
    Event a(EventReset::kAuto), b(EventReset::kAuto);
    // -100 differs from the 0 expected on success, so it shows that the wait has not returned yet.
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = WaitForMultiple({&a, &b}, true, 10000); });
    a.Set();
    std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(result, -100);
    const auto set = Clock::now();
    b.Set();
    waiter.join();
    // The limit of 5 s lies below the wait's own 10 s, so a waiter that missed the Set and noticed
    // the events at its time-out would fail here.
    EXPECT_LT(Clock::now() - set, std::chrono::seconds(5))
        << "the Set must wake the waiter, not its time-out";
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
}

TEST(EventTest, WaitAnyCompetesFairlyWithSingleWaits) {
    // Each signal of an auto-reset event goes to exactly one of the waiters,
    // whichever way they wait.
    Event a(EventReset::kAuto), b(EventReset::kAuto);
    // Three wait-any threads and one single wait face two rounds of two signals. The total of 4
    // comes out only if each signal releases exactly one thread.
    std::atomic<int> taken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&] {
            if (WaitForMultiple({&a, &b}, false, 10000) >= 0) ++taken;
        });
    }
    // On b: a wait-any prefers a, so a single wait on a could be left without a signal.
    waiters.emplace_back([&] {
        if (b.Wait(10000)) ++taken;
    });
    for (int i = 0; i < 2; ++i) {
        a.Set();
        b.Set();
        // Both signals taken before the next round, so none is merged into another.
        EXPECT_TRUE(Eventually([&] { return !a.IsSet() && !b.IsSet(); }));
    }
    for (auto& t : waiters) t.join();
    EXPECT_EQ(taken, 4);
    EXPECT_FALSE(a.IsSet());
    EXPECT_FALSE(b.IsSet());
}

TEST(EventTest, WaitForMultipleRefusesBadLists) {
    Event a(EventReset::kAuto, true), b(EventReset::kManual);
    std::vector<Event*> none;
    EXPECT_EQ(WaitForMultiple(none, false, 0), kWaitInvalid);
    EXPECT_EQ(WaitForMultiple({&a, nullptr}, false, 0), kWaitInvalid);
    // The same event twice is refused: one auto-reset signal could not serve two places in a wait
    // for all.
    EXPECT_EQ(WaitForMultiple({&a, &b, &a}, true, 0), kWaitInvalid);
    std::vector<std::unique_ptr<Event>> many;
    std::vector<Event*> list;
    // Runs one step past the limit, so the list is too long by one; removing the last entry brings
    // it to the largest size allowed. The list holds plain pointers, and many keeps the events
    // alive.
    for (std::size_t i = 0; i <= kMaxWaitEvents; ++i) {
        many.push_back(std::make_unique<Event>(EventReset::kManual, true));
        list.push_back(many.back().get());
    }
    EXPECT_EQ(WaitForMultiple(list, false, 0), kWaitInvalid);
    list.pop_back();
    EXPECT_EQ(WaitForMultiple(list, true, 0), 0);
    EXPECT_TRUE(a.IsSet()) << "a refused list takes no signal";
}

TEST(EventTest, WaitForMultipleTimesOutAfterItsTime) {
    Event a(EventReset::kAuto), b(EventReset::kManual);
    // Neither event is set at any point, so both modes must wait out the whole time: 25 ms at the
    // least, with 5 s as a loose upper limit.
    for (bool waitAll : {false, true}) {
        const auto start = Clock::now();
        EXPECT_EQ(WaitForMultiple({&a, &b}, waitAll, 25), kWaitTimedOut);
        const auto elapsed = Clock::now() - start;
        EXPECT_GE(elapsed, milliseconds(25));
        EXPECT_LT(elapsed, std::chrono::seconds(5));
    }
}

}  // namespace
}  // namespace platform
