/*
 * Checks the elapsed-time arithmetic of Timeout and the way ResolveTimeout treats its default
 * marker. Most of the Timeout tests replace the platform counter with one that reads g_counter, so
 * a test moves time by storing one number before Start and another before the elapsed reads. The
 * replacement is static state shared by all Timeout objects, so the fixture takes it out again
 * after each test.
 */
#include "tplxapi/engine/timeout.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/threads/clock.h"
#include "tplx/tplx_error.h"

namespace timeout_test {

std::atomic<int64_t> g_counter{0};
int64_t FakeCounter() {
    return g_counter.load();
}

class TimeoutTest : public ::testing::Test {
  protected:
    void TearDown() override { Timeout::SetCounterForTesting(nullptr, 0); }
    void UseFrequency(int64_t frequency) { Timeout::SetCounterForTesting(&FakeCounter, frequency); }
};

struct ElapsedCase {
    int64_t frequency;
    int64_t start;
    int64_t now;
    uint32_t ticksPerMicrosecond;
    int64_t microseconds;
};

class TimeoutElapsedTest : public TimeoutTest, public ::testing::WithParamInterface<ElapsedCase> {};

TEST_P(TimeoutElapsedTest, CountsWholeTicksPerMicrosecond) {
    const ElapsedCase& c = GetParam();
    UseFrequency(c.frequency);
    Timeout timeout;
    // TearDown leaves g_counter as it is, so a test stores its own start value before calling
    // Start.
    g_counter = c.start;
    timeout.Start();
    g_counter = c.now;
    EXPECT_EQ(Timeout::TicksPerMicrosecond(), c.ticksPerMicrosecond);
    // Microseconds divide by whole ticks: at 3579545 Hz that is 3, so 3579545 ticks give 1193181,
    // while ElapsedSeconds divides by the frequency itself and gives 1.0.
    EXPECT_EQ(timeout.ElapsedMicroseconds(), c.microseconds);
    if (c.frequency > 0) {
        EXPECT_DOUBLE_EQ(timeout.ElapsedSeconds(),
                         static_cast<double>(c.now - c.start) / static_cast<double>(c.frequency));
    } else {
        EXPECT_EQ(timeout.ElapsedSeconds(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, TimeoutElapsedTest,
    ::testing::Values(ElapsedCase{10000000, 100, 10000100, 10, 1000000}, ElapsedCase{10000000, 0, 19, 10, 1},
                      // 3 whole ticks per microsecond: the tick count divided by 3.
                      ElapsedCase{3579545, 0, 3579545, 3, 1193181}, ElapsedCase{3579545, 10, 17, 3, 2},
                      ElapsedCase{3579545, 17, 10, 3, -2},  // rounds toward zero
                      ElapsedCase{1000000000, 5, 1000000005, 1000, 1000000},
                      // Slower than 1 MHz: no whole ticks per microsecond, still no division by zero.
                      ElapsedCase{32768, 0, 32768, 0, 1000000}, ElapsedCase{32768, 0, 16384, 0, 500000},
                      ElapsedCase{999999, 0, 999999, 0, 1000000}, ElapsedCase{0, 0, 12345, 0, 0}),
    [](const ::testing::TestParamInfo<ElapsedCase>& info) {
        // Several cases share a frequency, so the index keeps the test names unique, as in
        // Hz32768_6 and Hz32768_7.
        return "Hz" + std::to_string(info.param.frequency) + "_" + std::to_string(info.index);
    });

TEST_F(TimeoutTest, NeverStartedMeasuresFromZero) {
    UseFrequency(10000000);
    Timeout timeout;
    g_counter = 5000000;
    EXPECT_DOUBLE_EQ(timeout.ElapsedSeconds(), 0.5);
    EXPECT_EQ(timeout.ElapsedMicroseconds(), 500000);
}

TEST_F(TimeoutTest, CopyKeepsTheStart) {
    UseFrequency(10000000);
    Timeout first;
    g_counter = 1000;
    first.Start();
    Timeout second;
    second = first;
    Timeout third(first);
    // 1000 ticks at 10 per microsecond make 100; a copy that lost its start would measure from
    // zero and give 200.
    g_counter = 2000;
    EXPECT_EQ(second.ElapsedMicroseconds(), 100);
    EXPECT_EQ(third.ElapsedMicroseconds(), 100);
}

TEST_F(TimeoutTest, PlatformCounterAdvances) {
    EXPECT_EQ(Timeout::Frequency(), platform::PerformanceFrequency());
    Timeout timeout;
    timeout.Start();
    platform::SleepUnscaled(2);
    EXPECT_GE(timeout.ElapsedMicroseconds(), 2000);
    EXPECT_GE(timeout.ElapsedSeconds(), 0.002);
    EXPECT_LT(timeout.ElapsedSeconds(), 10.0);
}

struct ResolveCase {
    uint32_t given;
    uint32_t defaultMs;
    uint32_t resolved;
};

// Zero, the infinite marker and 0xFFFFFFFD come back unchanged, whatever the default is.
TEST(ResolveTimeoutTest, OnlyTheDefaultMarkerIsReplaced) {
    const ResolveCase cases[] = {
        {TIMEOUT_DEFAULT, kDefaultTimeoutMs, 2000},
        {TIMEOUT_DEFAULT, 500, 500},
        {TIMEOUT_INFINITE, kDefaultTimeoutMs, TIMEOUT_INFINITE},
        {0, kDefaultTimeoutMs, 0},
        {TIMEOUT_ONESECOND, kDefaultTimeoutMs, 1000},
        {0xFFFFFFFDu, kDefaultTimeoutMs, 0xFFFFFFFDu},
    };
    for (const ResolveCase& c : cases) EXPECT_EQ(ResolveTimeout(c.given, c.defaultMs), c.resolved) << c.given;
    EXPECT_EQ(ResolveTimeout(TIMEOUT_DEFAULT), kDefaultTimeoutMs);
}

}  // namespace
