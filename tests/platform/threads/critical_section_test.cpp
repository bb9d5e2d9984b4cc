/*
 * Checks a re-entrant lock: who owns it, how deep the owner has entered, and when other threads
 * get in. Ownership belongs to a thread, so the view from outside is taken through a helper that
 * runs a function on a second thread and waits for it. The last test uses the lock through the
 * standard lock classes.
 */
#include "platform/threads/critical_section.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace critical_section_test {

// Runs the function on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f) {
    // The result is default-constructed first and then assigned by the thread, so its type must
    // allow both. The join makes that assignment visible here and keeps the captured references
    // valid.
    decltype(f()) result{};
    std::thread t([&] { result = f(); });
    t.join();
    return result;
}

TEST(CriticalSectionTest, OwnerReentersAndOthersWaitUntilTheLastLeave) {
    CriticalSection cs;
    EXPECT_FALSE(cs.OwnedByCurrentThread());
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Enter();
    // Two Enter calls and one successful TryEnter make three levels, so three Leave calls are
    // needed before another thread can get in.
    EXPECT_EQ(cs.RecursionCount(), 3u);
    EXPECT_TRUE(cs.OwnedByCurrentThread());
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryEnter(); }));
    // The count is that of the calling thread: a thread that is not the owner sees 0, not 3.
    EXPECT_EQ(OnOtherThread([&] { return cs.RecursionCount(); }), 0u);
    EXPECT_TRUE(cs.Leave());
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryEnter(); }));
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.OwnedByCurrentThread());
    // Enters and leaves within one function, because the helper's thread ends afterwards and no
    // other thread could release the lock for it.
    EXPECT_TRUE(OnOtherThread([&] { return cs.TryEnter() && cs.Leave(); }));
}

TEST(CriticalSectionTest, LeaveByAThreadThatDoesNotOwnItChangesNothing) {
    CriticalSection cs;
    EXPECT_FALSE(cs.Leave());  // nobody owns it
    cs.Enter();
    EXPECT_FALSE(OnOtherThread([&] { return cs.Leave(); }));
    EXPECT_TRUE(cs.OwnedByCurrentThread());
    EXPECT_EQ(cs.RecursionCount(), 1u);
    EXPECT_FALSE(OnOtherThread([&] { return cs.TryEnter(); }));
    EXPECT_TRUE(cs.Leave());
    EXPECT_FALSE(cs.Leave());  // one leave too many
    EXPECT_TRUE(OnOtherThread([&] { return cs.TryEnter() && cs.Leave(); }));
}

TEST(CriticalSectionTest, BlockedEnterProceedsWhenTheOwnerLeaves) {
    CriticalSection cs;
    cs.Enter();
    std::atomic<bool> entered{false};
    std::thread waiter([&] {
        cs.Enter();
        entered = true;
        cs.Leave();
    });
    // Gives the waiter time to block in Enter. If it starts later than that, entered is still
    // false, so a slow machine cannot fail the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(entered);
    cs.Leave();
    waiter.join();
    EXPECT_TRUE(entered);
}

TEST(CriticalSectionTest, GuardsSharedDataWithStandardLocksAndNesting) {
    CriticalSection cs;
    long counter = 0;  // plain on purpose: only the lock protects it
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::lock_guard<CriticalSection> outer(cs);
                // The thread already holds the lock through outer, so this attempt must succeed at
                // once as a second level. inner is destroyed first, and the lock becomes free when
                // outer goes.
                std::unique_lock<CriticalSection> inner(cs, std::try_to_lock);
                ASSERT_TRUE(inner.owns_lock());
                ++counter;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 4 * 5000);
    EXPECT_FALSE(cs.OwnedByCurrentThread());
}

}  // namespace
}  // namespace platform
