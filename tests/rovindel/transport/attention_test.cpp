// The attention state: levels by mode, clearing, and the waits.
#include <gtest/gtest.h>

#include <thread>

#include "rovindel/transport/attention.h"

namespace rovindel::test {
namespace attention_test {

TEST(AttentionStateTest, ActiveLowAssertsOnALowLevelAndClearsToHigh) {
    AttentionState state;
    state.SetMode(1);
    EXPECT_FALSE(state.IsAsserted());
    state.OnLine(false);
    EXPECT_TRUE(state.IsAsserted());
    // A time-out of 0 only samples the event: 0 means it is set, 206 that the time ran out.
    EXPECT_EQ(state.WaitAsserted(0), 0u);
    EXPECT_EQ(state.WaitDeasserted(0), 206u);
    // In active-low mode, clearing has the same effect as the line going high, so the two waits
    // swap their answers.
    state.Clear();
    EXPECT_FALSE(state.IsAsserted());
    EXPECT_EQ(state.WaitAsserted(0), 206u);
    EXPECT_EQ(state.WaitDeasserted(0), 0u);
}

TEST(AttentionStateTest, ActiveHighAssertsOnAHighLevel) {
    AttentionState state;
    state.SetMode(2);
    state.OnLine(true);
    EXPECT_TRUE(state.IsAsserted());
    state.OnLine(false);
    EXPECT_FALSE(state.IsAsserted());
    EXPECT_EQ(state.WaitDeasserted(0), 0u);
}

// Without a mode a level has no meaning, so neither event gets set and both waits run out.
TEST(AttentionStateTest, WithoutAModeTheEventsStayWhereTheyAre) {
    AttentionState state;
    state.OnLine(false);
    EXPECT_FALSE(state.IsAsserted());
    EXPECT_EQ(state.WaitAsserted(0), 206u);
    EXPECT_EQ(state.WaitDeasserted(0), 206u);
}

TEST(AttentionStateTest, AWaitEndsWhenTheLibraryThreadReportsTheLevel) {
    AttentionState state;
    state.SetMode(1);
    // The report may come before or during the wait. Both orders pass, because the asserted state
    // stays set.
    std::thread library([&] { state.OnLine(false); });
    EXPECT_EQ(state.WaitAsserted(5000), 0u);
    library.join();
}

TEST(AttentionStateTest, ClonesShareTheEvents) {
    AttentionState first, clone;
    first.SetMode(1);
    clone.SetMode(1);
    // From here on a report to the first object also ends waits on the clone.
    clone.ShareEventsWith(first);
    first.OnLine(false);
    EXPECT_EQ(clone.WaitAsserted(0), 0u);
}

}  // namespace
}  // namespace rovindel::test
