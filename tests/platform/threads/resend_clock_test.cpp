#include "platform/threads/resend_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace resend_clock_test {

using platform::ResendClock;

constexpr uint64_t kFloor = 1000;
constexpr uint64_t kCeiling = 64000;

TEST(ResendClock, WaitsTwiceTheSlowestAnswerWithinFloorAndCeiling) {
    struct Case {
        std::vector<uint64_t> heard;
        uint64_t wait;
    };
    const Case cases[] = {
        {{}, kFloor},                  // nothing heard yet
        {{20, 300}, kFloor},           // a quick device
        {{1050}, 2100},                // slower than the floor: its own pace
        {{2500, 1200}, 5000},          // the slowest counts, not the latest
        {{1500, 2500, 900}, 5000},
        {{40000}, kCeiling},           // bounded
        {{UINT64_MAX}, kCeiling},      // no overflow
    };
    for (const Case& c : cases) {
        ResendClock clock(kFloor, kCeiling);
        for (uint64_t took : c.heard) clock.Heard(took);
        EXPECT_EQ(clock.WaitMs(), c.wait) << "after " << c.heard.size() << " answers";
    }
}

TEST(ResendClock, DoublesWhileUnansweredAndOnlyItsAnswerEndsTheDoubling) {
    ResendClock clock(kFloor, kCeiling);
    clock.Heard(1500);
    EXPECT_EQ(clock.WaitMs(), 3000u);
    clock.Resent();
    EXPECT_EQ(clock.WaitMs(), 6000u);
    clock.Resent();
    EXPECT_EQ(clock.WaitMs(), 12000u);
    // Another line's answer tells nothing of the one waited for.
    clock.Heard(100);
    EXPECT_EQ(clock.WaitMs(), 12000u);
    for (int i = 0; i < 100; ++i) clock.Resent();
    EXPECT_EQ(clock.WaitMs(), kCeiling);
    clock.Answered();
    EXPECT_EQ(clock.WaitMs(), 3000u);
}

// Every sequence of up to six events: the wait stays within its bounds, never
// below twice the slowest answer heard, never shrinks but by an answer to the
// line waited for, and after that answer is its device's own pace again.
TEST(ResendClock, EveryShortSequenceKeepsTheRule) {
    enum Event { kQuick, kSlow, kVerySlow, kResent, kAnswered, kEvents };
    const uint64_t took[] = {30, 1200, 2500};
    for (int length = 1; length <= 6; ++length) {
        std::vector<int> events(static_cast<size_t>(length), 0);
        for (;;) {
            ResendClock clock(kFloor, kCeiling);
            uint64_t slowest = 0;
            for (int event : events) {
                const uint64_t before = clock.WaitMs();
                if (event < kResent) {
                    clock.Heard(took[event]);
                    slowest = std::max(slowest, took[event]);
                } else if (event == kResent) {
                    clock.Resent();
                } else {
                    clock.Answered();
                }
                const uint64_t pace = std::clamp<uint64_t>(2 * slowest, kFloor, kCeiling);
                const uint64_t wait = clock.WaitMs();
                ASSERT_EQ(clock.BaseWaitMs(), pace);
                ASSERT_GE(wait, pace);
                ASSERT_LE(wait, kCeiling);
                if (event == kAnswered) {
                    ASSERT_EQ(wait, pace);
                } else {
                    ASSERT_GE(wait, before);
                }
                if (event == kResent) {
                    ASSERT_EQ(wait, std::min(before * 2, kCeiling));
                }
            }
            size_t i = 0;
            while (i < events.size() && ++events[i] == kEvents) events[i++] = 0;
            if (i == events.size()) break;
        }
    }
}

}  // namespace resend_clock_test
