#include "platform/threads/wait_word.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace platform {
namespace wait_word_test {

using Clock = std::chrono::steady_clock;

TEST(WaitWordTest, ABumpBeforeTheWaitIsNotMissed) {
    WaitWord word;
    const uint32_t seen = word.Load();
    word.Bump();
    EXPECT_NE(word.Load(), seen);
    const auto start = Clock::now();
    word.Wait(seen, 10000);  // returns at once: the word moved on
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

TEST(WaitWordTest, ASleeperWakesOnTheBump) {
    WaitWord word;
    std::atomic<bool> woken{false};
    const uint32_t seen = word.Load();
    std::thread sleeper([&] {
        while (word.Load() == seen) word.Wait(seen, 0xFFFFFFFFu);  // early returns are allowed
        woken = true;
    });
    word.Bump();
    sleeper.join();
    EXPECT_TRUE(woken.load());
}

TEST(WaitWordTest, AWaitWithoutBumpEndsAtItsTimeOut) {
    WaitWord word;
    const uint32_t seen = word.Load();
    const auto start = Clock::now();
    word.Wait(seen, 30);  // nobody bumps: only the time-out ends it
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(word.Load(), seen);
}

TEST(WaitWordTest, AWatchSeesABumpFromAnotherThread) {
    WaitWord word;
    const uint32_t seen = word.Load();
    std::atomic<bool> watching{false};
    bool changed = false;
    std::thread watcher([&] {
        watching = true;
        // Long enough for the bump to come on a loaded machine; it ends as soon as it does.
        changed = word.SpinWhile(seen, std::chrono::seconds(5));
    });
    while (!watching.load()) std::this_thread::yield();
    word.Bump();
    watcher.join();
    EXPECT_TRUE(changed);
}

TEST(WaitWordTest, AWatchWithoutBumpEndsAtItsLimitAndSaysSo) {
    WaitWord word;
    const uint32_t seen = word.Load();
    const auto start = Clock::now();
    EXPECT_FALSE(word.SpinWhile(seen, std::chrono::microseconds(200)));
    EXPECT_GE(Clock::now() - start, std::chrono::microseconds(200));
    EXPECT_EQ(word.Load(), seen);
    word.Bump();
    EXPECT_TRUE(word.SpinWhile(seen, std::chrono::microseconds(200)));  // already moved on
}

}  // namespace wait_word_test
}  // namespace platform
