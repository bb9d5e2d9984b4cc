// The fair lock: waiters are served in the order they came, each waits at most
// its own time, and its holder may enter again.
#include "platform/threads/fair_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace fair_lock_test {

using Clock = std::chrono::steady_clock;

TEST(FairLock, WaitersAreServedInTheOrderTheyCame) {
    platform::FairLock lock;
    // Held here so that all four threads have to queue; the single Leave after the loop starts the
    // chain.
    ASSERT_TRUE(lock.Enter());
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            ASSERT_TRUE(lock.Enter());
            {
                std::lock_guard guard(orderMutex);
                // Recorded before Leave, so the next waiter cannot append ahead of this one and
                // the vector shows the order of service.
                order.push_back(i);
            }
            lock.Leave();
        });
        // The next one comes only once this one waits.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // With i = 2 this waits for a count of 3, which fixes thread 2's place before thread 3
        // starts.
        while (lock.WaitingCount() < static_cast<size_t>(i + 1) && Clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_EQ(lock.WaitingCount(), static_cast<size_t>(i + 1));
    }
    lock.Leave();
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(FairLock, ALeaverThatComesBackQueuesBehindTheWaiters) {
    platform::FairLock lock;
    ASSERT_TRUE(lock.Enter());
    std::atomic<bool> waiterIn{false};
    std::thread waiter([&] {
        ASSERT_TRUE(lock.Enter(5000));
        // Set while still holding the lock, so whoever enters next must see it true.
        waiterIn = true;
        lock.Leave();
    });
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (lock.WaitingCount() == 0 && Clock::now() < deadline) std::this_thread::yield();
    lock.Leave();
    // Asked for at once after leaving: if the lock let its last holder straight back in, waiterIn
    // could still be false here.
    ASSERT_TRUE(lock.Enter(5000));
    EXPECT_TRUE(waiterIn);
    lock.Leave();
    waiter.join();
}

TEST(FairLock, AWaitEndsAfterItsOwnTimeAndTheHolderEntersAgain) {
    platform::FairLock lock;
    ASSERT_TRUE(lock.Enter());
    ASSERT_TRUE(lock.Enter(0));  // the holder, again
    // Starts true, so only a refused Enter can turn it false.
    bool entered = true;
    int64_t waited = 0;
    std::thread other([&] {
        const auto start = Clock::now();
        entered = lock.Enter(150);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_FALSE(lock.Leave());  // not the holder
    });
    // The join makes the plain variables entered and waited safe to read here.
    other.join();
    EXPECT_FALSE(entered);
    EXPECT_GE(waited, 150);
    EXPECT_LT(waited, 1500);
    // Two enters need two leaves: after this one the caller still holds the lock, after the next
    // it does not.
    EXPECT_TRUE(lock.Leave());
    EXPECT_TRUE(lock.HeldByCaller());
    EXPECT_TRUE(lock.Leave());
    EXPECT_FALSE(lock.HeldByCaller());
}

}  // namespace fair_lock_test
