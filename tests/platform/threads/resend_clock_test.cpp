#include "platform/threads/resend_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

namespace resend_clock_test {

using platform::ResendClock;

constexpr uint64_t kFloor = 1000;
constexpr uint64_t kCeiling = 64000;

TEST(ResendClock, WaitsTheSmoothedTimeAndItsVariationWithinFloorAndCeiling) {
    struct Case {
        std::vector<uint64_t> heard;
        uint64_t wait;
    };
    const Case cases[] = {
        {{}, kFloor},                                  // nothing heard yet
        {{20, 30, 25}, kFloor},                        // a quick device
        {{1000}, 3000},                                // one answer: S 1000, V 500
        {std::vector<uint64_t>(60, 1500), 3000},       // steady: twice its pace
        {{40000}, kCeiling},                           // bounded
        {{UINT64_MAX}, kCeiling},                      // no overflow
    };
    for (const Case& c : cases) {
        ResendClock clock(kFloor, kCeiling);
        for (uint64_t took : c.heard) clock.Heard(took);
        EXPECT_EQ(clock.WaitMs(), c.wait) << "after " << c.heard.size() << " answers";
    }
}

// One slow answer among quick ones lengthens the wait for a while, and is
// forgotten as quick answers come: never kept for good.
TEST(ResendClock, ForgetsOneSlowAnswerAsQuickOnesCome) {
    ResendClock clock(kFloor, kCeiling);
    for (int i = 0; i < 20; ++i) clock.Heard(10);
    EXPECT_EQ(clock.BaseWaitMs(), kFloor);
    clock.Heard(20000);
    EXPECT_GE(clock.BaseWaitMs(), 20000u);
    uint64_t before = clock.BaseWaitMs();
    int quick = 0;
    while (clock.BaseWaitMs() > kFloor) {
        clock.Heard(10);
        ++quick;
        ASSERT_LE(clock.BaseWaitMs(), before) << "after " << quick << " quick answers";
        before = clock.BaseWaitMs();
        ASSERT_LT(quick, 50) << "the slow answer is still counted";
    }
    EXPECT_EQ(clock.TypicalMs(), std::optional<uint64_t>(10));
}

TEST(ResendClock, DoublesWhileUnansweredAndOnlyItsAnswerEndsTheDoubling) {
    ResendClock clock(kFloor, kCeiling);
    for (int i = 0; i < 60; ++i) clock.Heard(1500);
    EXPECT_EQ(clock.WaitMs(), 3000u);
    clock.Resent();
    EXPECT_EQ(clock.WaitMs(), 6000u);
    clock.Resent();
    EXPECT_EQ(clock.WaitMs(), 12000u);
    for (int i = 0; i < 100; ++i) clock.Resent();
    EXPECT_EQ(clock.WaitMs(), kCeiling);
    clock.Answered();
    EXPECT_EQ(clock.WaitMs(), 3000u);
}

TEST(ResendClock, TypicalTimeIsTheLesserOfTheLastTwoAnswers) {
    struct Case {
        std::vector<uint64_t> heard;
        std::optional<uint64_t> typical;
    };
    const Case cases[] = {
        {{}, std::nullopt},
        {{700}, 700},
        {{700, 20000}, 700},         // one slow answer does not count
        {{700, 20000, 30}, 30},
        {{20000, 1500, 1600}, 1500}, // a device that became slower counts at once
        {{UINT64_MAX, UINT64_MAX}, kCeiling},
    };
    for (const Case& c : cases) {
        ResendClock clock(kFloor, kCeiling);
        for (uint64_t took : c.heard) clock.Heard(took);
        EXPECT_EQ(clock.TypicalMs(), c.typical) << "after " << c.heard.size() << " answers";
    }
}

TEST(ResendClock, ACallSendsOnlyWhenItCanWaitForTheAnswer) {
    struct Case {
        std::vector<uint64_t> heard;
        uint64_t left;
        uint64_t unasked;
        bool send;
    };
    const Case cases[] = {
        {{}, 0, 0, true},                  // the device's pace is not known yet
        {{700, 700}, 2000, 0, true},
        {{700, 700}, 787, 0, true},        // the answer's time and an eighth more
        {{700, 700}, 786, 0, false},
        {{700, 700}, 700, 0, false},       // it would give up as the answer comes
        {{700, 700}, 0, 0, false},
        {{2000, 2000}, 2100, 0, true},     // never more than 100 ms of room
        {{2000, 2000}, 2099, 0, false},
        {{8, 8}, 9, 0, true},
        {{8, 8}, 8, 0, false},
        {{700, 20000}, 800, 0, true},      // one slow answer does not count
        {{2000, 2000}, 100, 4999, false},
        {{2000, 2000}, 100, 5000, true},   // unasked a while: heard all the same
    };
    for (const Case& c : cases) {
        ResendClock clock(kFloor, kCeiling);
        for (uint64_t took : c.heard) clock.Heard(took);
        EXPECT_EQ(clock.CallMayWait(c.left, c.unasked), c.send)
            << "left " << c.left << " unasked " << c.unasked << " after " << c.heard.size() << " answers";
    }
}

// Every sequence of up to six events: the wait stays within its bounds, only
// a resend lengthens it beyond the device's pace (doubling it), only an
// answer to the line waited for brings it back, an answer heard never moves
// the doubling, and the smoothed time stays between the quickest and the
// slowest answer heard.
TEST(ResendClock, EveryShortSequenceKeepsTheRule) {
    enum Event { kQuick, kSlow, kVerySlow, kResent, kAnswered, kEvents };
    const uint64_t took[] = {30, 1200, 25000};
    for (int length = 1; length <= 6; ++length) {
        std::vector<int> events(static_cast<size_t>(length), 0);
        for (;;) {
            ResendClock clock(kFloor, kCeiling);
            uint64_t quickest = UINT64_MAX, slowest = 0;
            for (int event : events) {
                const uint64_t before = clock.WaitMs();
                const uint32_t doublings = clock.Doublings();
                if (event < kResent) {
                    clock.Heard(took[event]);
                    quickest = std::min(quickest, took[event]);
                    slowest = std::max(slowest, took[event]);
                    ASSERT_EQ(clock.Doublings(), doublings);
                    ASSERT_GE(clock.SmoothedMs(), quickest);
                    ASSERT_LE(clock.SmoothedMs(), slowest);
                } else if (event == kResent) {
                    clock.Resent();
                    ASSERT_EQ(clock.WaitMs(), std::min(before * 2, kCeiling));
                } else {
                    clock.Answered();
                    ASSERT_EQ(clock.WaitMs(), clock.BaseWaitMs());
                }
                const uint64_t base = clock.BaseWaitMs();
                ASSERT_GE(base, kFloor);
                ASSERT_LE(clock.WaitMs(), kCeiling);
                ASSERT_GE(clock.WaitMs(), base);
                if (clock.TypicalMs()) {
                    ASSERT_GE(*clock.TypicalMs(), quickest);
                    ASSERT_LE(*clock.TypicalMs(), slowest);
                    // Whoever can wait what the device typically takes, and
                    // some room, may send; who cannot, only after a silence.
                    const uint64_t needs = *clock.CallNeedsMs();
                    ASSERT_GE(needs, *clock.TypicalMs());
                    ASSERT_LE(needs, *clock.TypicalMs() + ResendClock::kMostRoomMs);
                    ASSERT_TRUE(clock.CallMayWait(needs, 0));
                    ASSERT_FALSE(clock.CallMayWait(needs - 1, 0));
                    ASSERT_FALSE(clock.CallMayWait(needs - 1, base - 1));
                    ASSERT_TRUE(clock.CallMayWait(0, base));
                }
            }
            size_t i = 0;
            while (i < events.size() && ++events[i] == kEvents) events[i++] = 0;
            if (i == events.size()) break;
        }
    }
}

}  // namespace resend_clock_test
