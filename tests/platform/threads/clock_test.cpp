/*
 * Checks the performance counter, the tick counts and the scaled and unscaled sleeps. Intervals in
 * the counter tests are made with SleepUnscaled, so a sleep scale in the environment does not
 * shorten them. The scaling rule is tested first as a function of two strings, then through sleeps
 * in child processes with their own environment.
 */
#include "platform/threads/clock.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/platform/child_process.h"

namespace platform {
namespace clock_test {

TEST(ClockTest, PerformanceCounterIsMonotonicInNanoseconds) {
    EXPECT_EQ(PerformanceFrequency(), 1000000000);
    int64_t previous = PerformanceCounter();
    for (int i = 0; i < 10000; ++i) {
        const int64_t now = PerformanceCounter();
        ASSERT_GE(now, previous);
        previous = now;
    }
    const int64_t before = PerformanceCounter();
    SleepUnscaled(20);
    // 20 ms are 20 * 1000000000 / 1000 = 20000000 counts. Multiplying first keeps the integer
    // division exact.
    EXPECT_GE(PerformanceCounter() - before, 20 * PerformanceFrequency() / 1000);
}

TEST(ClockTest, TickCountCountsMillisecondsAndWrapsAsLowBits) {
    const uint64_t before = TickCount64();
    SleepUnscaled(20);
    const uint64_t after = TickCount64();
    EXPECT_GE(after - before, 20u);
    EXPECT_LT(after - before, 5000u);
    const uint64_t wide = TickCount64();
    const uint32_t narrow = TickCount();
    // The wide count is read first, so the narrow one is equal or slightly ahead. Unsigned
    // subtraction stays right across the 32-bit wrap: low bits 0xFFFFFFFF followed by 1 give a
    // difference of 2.
    EXPECT_LT(static_cast<uint32_t>(narrow - static_cast<uint32_t>(wide)), 1000u);
}

TEST(ClockTest, SleepScaleAppliesOnlyOnTheVirtualBenchAndOnlyToShorten) {
    struct Case {
        const char* virtualHw;
        const char* scale;
        double expected;
    };
    // A scale counts only with a non-empty hardware path and when the whole text is a number from
    // 0 to 1. Everything else, such as "2", "0.5x" or "nan", leaves sleeps at full length.
    const Case cases[] = {
        {nullptr, "0.1", 1.0},
        {"", "0.1", 1.0},
        {"/run/vbench.sock", nullptr, 1.0},
        {"/run/vbench.sock", "", 1.0},
        {"/run/vbench.sock", "0.1", 0.1},
        {"/run/vbench.sock", "0", 0.0},
        {"/run/vbench.sock", "1", 1.0},
        {"/run/vbench.sock", "2", 1.0},
        {"/run/vbench.sock", "-0.5", 1.0},
        {"/run/vbench.sock", "abc", 1.0},
        {"/run/vbench.sock", "0.5x", 1.0},
        {"/run/vbench.sock", "nan", 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(SleepScaleFor(c.virtualHw, c.scale), c.expected)
            << (c.virtualHw ? c.virtualHw : "(unset)") << " / " << (c.scale ? c.scale : "(unset)");
    }
}

// Sleep reads the variables once per process, so each setting runs in a probe process.
TEST(ClockTest, SleepInAProcessFollowsItsEnvironmentAndTimeoutsStayWhole) {
    struct Case {
        std::vector<std::string> env;
        bool scaled;
    };
    const Case cases[] = {
        {{"ORVANE_VIRTUAL_HW=/tmp/vbench.sock", "ORVANE_SLEEP_SCALE=0.1"}, true},
        {{"ORVANE_VIRTUAL_HW", "ORVANE_SLEEP_SCALE=0.1"}, false},
        {{"ORVANE_VIRTUAL_HW=/tmp/vbench.sock", "ORVANE_SLEEP_SCALE"}, false},
    };
    for (const Case& c : cases) {
        test_support::ChildProcess probe;
        ASSERT_TRUE(probe.Start("sleep_probe", {"200"}, c.env));
        std::string line;
        ASSERT_TRUE(probe.ReadLine(&line));
        EXPECT_EQ(probe.Wait(), 0);
        unsigned long long slept = 0, unscaled = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%llu %llu", &slept, &unscaled), 2) << line;
        EXPECT_GE(unscaled, 200u) << "the unscaled sleep is never shortened";
        if (c.scaled) {
            // 200 ms at a scale of 0.1 are 20 ms. The upper limit leaves room for a slow machine
            // but stays below 200, so an unscaled sleep fails it.
            EXPECT_GE(slept, 20u);
            EXPECT_LT(slept, 150u);
        } else {
            EXPECT_GE(slept, 200u);
        }
    }
}

}  // namespace
}  // namespace platform
