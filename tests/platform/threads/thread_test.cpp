/*
 * Checks the life of a Thread object: start, identity, name, priority, join and destruction. Most
 * tests hold the new thread on a manual-reset Event, so that it is certain to be running while the
 * owner tries something on it, then set the event and join. Results come back through captured
 * locals that are read after Join, which orders the thread's writes before the owner's reads. One
 * object runs one thread at a time and can be started again once joined.
 */
#include "platform/threads/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>

#include "platform/threads/event.h"

namespace platform {
namespace thread_test {

TEST(ThreadTest, IdIsKnownToOwnerAtStartAndMatchesTheThreadsOwn) {
    std::atomic<uint32_t> seen{0};
    Thread thread;
    EXPECT_EQ(thread.Id(), 0u);
    ASSERT_TRUE(thread.Start([&] { seen = CurrentThreadId(); }));
    // Read straight after Start, without waiting for the thread to run: the id must already be
    // known when Start returns.
    const uint32_t id = thread.Id();
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, CurrentThreadId());
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(seen.load(), id);
    EXPECT_FALSE(thread.Joinable());
}

TEST(ThreadTest, NameIsSetAndCutToFifteenCharacters) {
    struct Case {
        std::string given, expected;
    };
    // Linux holds 16 bytes for a thread name, the ending null included, and pthread_setname_np
    // refuses a longer one instead of cutting it. So "a-very-long-thread-name" has to be cut to
    // its first 15 characters, "a-very-long-thr", before it is set.
    for (const Case& c :
         {Case{"collector", "collector"}, Case{"a-very-long-thread-name", "a-very-long-thr"}}) {
        std::string name;
        Thread thread;
        ASSERT_TRUE(thread.Start(
            [&] {
                char buffer[32] = {};
                pthread_getname_np(pthread_self(), buffer, sizeof buffer);
                name = buffer;
            },
            c.given));
        ASSERT_TRUE(thread.Join());
        EXPECT_EQ(name, c.expected);
    }
}

TEST(ThreadTest, StartRefusesEmptyFunctionAndASecondThreadUntilJoined) {
    Thread thread;
    EXPECT_FALSE(thread.Start(nullptr));
    // Keeps the first thread running, so the second Start is sure to meet an object that is in
    // use.
    Event release(EventReset::kManual);
    ASSERT_TRUE(thread.Start([&] { release.Wait(kWaitInfinite); }));
    EXPECT_FALSE(thread.Start([] {}));
    release.Set();
    ASSERT_TRUE(thread.Join());
    std::atomic<bool> ran{false};
    ASSERT_TRUE(thread.Start([&] { ran = true; }));
    ASSERT_TRUE(thread.Join());
    EXPECT_TRUE(ran);
}

TEST(ThreadTest, JoinForTimesOutWhileRunningAndJoinsOnceEnded) {
    Event stop(EventReset::kManual);
    Thread thread;
    ASSERT_TRUE(thread.Start([&] { stop.Wait(kWaitInfinite); }));
    const auto start = std::chrono::steady_clock::now();
    // A join that times out must change nothing: the thread stays joinable, and a later JoinFor
    // can still succeed.
    EXPECT_FALSE(thread.JoinFor(30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    EXPECT_TRUE(thread.Joinable());
    EXPECT_FALSE(thread.Finished());
    EXPECT_FALSE(thread.JoinFor(0));
    stop.Set();
    EXPECT_TRUE(thread.JoinFor(10000));
    EXPECT_FALSE(thread.Joinable());
    EXPECT_FALSE(thread.JoinFor(0));  // nothing left to join
    EXPECT_FALSE(thread.Join());
}

TEST(ThreadTest, ThreadNeverJoinsItself) {
    Thread thread;
    // Holds the thread until Start has returned, so its attempts to join itself cannot overlap the
    // start.
    Event started(EventReset::kManual);
    // -1 means the attempt never ran, which keeps that apart from a refusal (0) and a join that
    // claimed success (1).
    std::atomic<int> joinResult{-1}, joinForResult{-1};
    ASSERT_TRUE(thread.Start([&] {
        started.Wait(kWaitInfinite);
        joinResult = thread.Join() ? 1 : 0;
        joinForResult = thread.JoinFor(kWaitInfinite) ? 1 : 0;
    }));
    started.Set();
    ASSERT_TRUE(thread.Join());
    EXPECT_EQ(joinResult.load(), 0);
    EXPECT_EQ(joinForResult.load(), 0);
}

TEST(ThreadTest, DestructorJoinsARunningThread) {
    // Declared outside the inner block so that it outlives the thread. The thread sleeps before
    // setting it, so a destructor that did not wait would most likely leave it false.
    std::atomic<bool> finished{false};
    {
        Thread thread;
        ASSERT_TRUE(thread.Start([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
        }));
    }
    EXPECT_TRUE(finished);
}

TEST(ThreadTest, DestructorOnTheThreadItselfDetachesInsteadOfJoining) {
    // On the heap because the thread deletes its own object. The go event delays that until Start
    // has returned; otherwise the object could vanish while Start was still using it.
    auto* thread = new Thread;
    Event go(EventReset::kManual);
    Event deleted(EventReset::kManual);
    ASSERT_TRUE(thread->Start([&go, &deleted, thread] {
        go.Wait(kWaitInfinite);
        delete thread;
        deleted.Set();
    }));
    go.Set();
    // The event is set only after the delete has returned, so this shows that the destructor did
    // not wait for its own thread. The time limit turns a deadlock into a failure.
    EXPECT_TRUE(deleted.Wait(10000));
}

TEST(ThreadTest, PrioritiesAreAppliedToTheThreadWhenTheSystemAllows) {
    struct Case {
        ThreadPriority priority;
        int nice;
    };
    // Lowering is always allowed; raising needs privileges, so either it took
    // effect or it reported false.
    for (const Case& c : {Case{ThreadPriority::kLowest, 5}, Case{ThreadPriority::kNormal, 0},
                          Case{ThreadPriority::kHighestNormal, -5}, Case{ThreadPriority::kHighest, -10}}) {
        // Each level gets a new thread, so the nice value set for one case does not carry over
        // into the next.
        Event stop(EventReset::kManual);
        Thread thread;
        ASSERT_TRUE(thread.Start([&] { stop.Wait(kWaitInfinite); }));
        errno = 0;
        // Linux keeps a nice value for each thread, and getpriority given a kernel thread id reads
        // that thread's alone. This value is what a refused change must leave in place.
        const int inherited = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.Id()));
        const bool applied = thread.SetPriority(c.priority);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread.Id()));
        if (applied) {
            EXPECT_EQ(nice, c.nice);
        } else {
            EXPECT_EQ(nice, inherited) << "a refused level leaves the thread as it was";
        }
        if (c.priority == ThreadPriority::kLowest) {
            EXPECT_TRUE(applied);
        }
        stop.Set();
        ASSERT_TRUE(thread.Join());
    }
}

TEST(ThreadTest, PriorityOfAnEndedThreadIsRefused) {
    Thread thread;
    EXPECT_FALSE(thread.SetPriority(ThreadPriority::kLowest));
    ASSERT_TRUE(thread.Start([] {}));
    while (!thread.Finished()) std::this_thread::yield();
    // The thread has ended but is not joined yet, so the object still holds it; the change must be
    // refused all the same.
    EXPECT_FALSE(thread.SetPriority(ThreadPriority::kLowest));
    // To setpriority an id of 0 means the caller, so passing it on would change the calling thread
    // instead of failing.
    EXPECT_FALSE(SetThreadPriority(0, ThreadPriority::kNormal));
}

}  // namespace
}  // namespace platform
