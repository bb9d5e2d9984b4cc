/*
 * Drives the shared services through their public calls and checks what a caller can observe:
 * return values, thrown text, printed output and elapsed time. Where a second thread takes part,
 * the test joins or stops it before the final comparison and before leaving the scope whose locals
 * its lambda captured by reference. Lower time limits are exact, because a wait must not end
 * early, while upper limits on waits get a slack for a busy machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/library/loader.h"
#include "tavrel/common/console_message.h"
#include "tavrel/common/exception.h"
#include "tavrel/common/library_wrapper.h"
#include "tavrel/common/mutex.h"
#include "tavrel/common/thread.h"
#include "tavrel/common/timeout.h"
#include "tests/support/timing.h"

namespace services_test {

const double kSlackSeconds = std::chrono::duration<double>(orvane::test::kLoadSlack).count();

TEST(ExceptionTest, ThrowExceptionPrefixesTheMessage) {
    try {
        Common::ThrowException("Can't find next");
        FAIL();
    } catch (const Common::Exception& error) {
        EXPECT_STREQ(error.what(), "Exception: Can't find next");
    }
}

class MathWrapper : public Common::BaseLibraryWrapper {
  public:
    MathWrapper() : BaseLibraryWrapper("Mathlib") {}
    void Load(platform::LibraryHandle module) override {
        // Bind receives no handle, so the module has to be stored before it is called.
        module_ = module;
        Bind(cosine, "cos");
    }
    double (*cosine)(double) = nullptr;
};

TEST(LibraryWrapperTest, GetProcedureFindsANameOrThrowsWithTheLibraryName) {
    platform::Library library("libm.so.6");
    ASSERT_TRUE(library.IsLoaded());
    MathWrapper wrapper;
    // The library object is declared before the wrapper and therefore outlives it, which keeps the
    // bound pointer callable for the whole test.
    wrapper.Load(library.handle());
    ASSERT_NE(wrapper.cosine, nullptr);
    EXPECT_DOUBLE_EQ(wrapper.cosine(0.0), 1.0);
    try {
        wrapper.GetProcedure("no_such_function");
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't find procedure [no_such_function] in Mathlib");
    }
    // The same missing name gives null here instead of an exception, so callers of FindProcedure
    // have to test the result.
    EXPECT_EQ(wrapper.FindProcedure("no_such_function"), nullptr);
    MathWrapper unloaded;
    EXPECT_THROW(unloaded.Load(nullptr), std::runtime_error);
}

TEST(MutexTest, IsRecursiveForItsOwnerAndBoundedForOthers) {
    Common::WinMutex mutex;
    // Two successful locks by one thread count as two holds: the first two unlocks below succeed
    // and the third is refused.
    ASSERT_TRUE(mutex.Lock());
    ASSERT_TRUE(mutex.TryLock(0));
    // Starts at -1 so that a refused lock (0) differs from a thread that stored nothing.
    std::atomic<int> taken{-1};
    // The attempt needs another thread, since the owner would simply be let in again.
    std::thread([&] {
        taken = mutex.TryLock(30) ? 1 : 0;
        EXPECT_FALSE(mutex.Unlock());  // not the owner
    }).join();
    EXPECT_EQ(taken, 0);
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_TRUE(mutex.Unlock());
    EXPECT_FALSE(mutex.Unlock());  // no longer held
    std::thread([&] {
        taken = mutex.TryLock(0) ? 1 : 0;
        mutex.Unlock();
    }).join();
    EXPECT_EQ(taken, 1);
}

TEST(MutexTest, TryLockGetsAMutexReleasedWithinTheWait) {
    Common::WinMutex mutex;
    ASSERT_TRUE(mutex.Lock());
    std::thread other([&] {
        // The limit is far above the 20 ms hold, so a slow start of either thread does not make
        // the lock fail.
        EXPECT_TRUE(mutex.TryLock(5000));
        mutex.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    mutex.Unlock();
    other.join();
}

TEST(ThreadTest, RunsTheBodyOnItsThreadUntilStopped) {
    Common::WinThread thread;
    std::atomic<int> turns{0};
    std::atomic<bool> elsewhere{false};
    const std::thread::id self = std::this_thread::get_id();
    int argument = 7;
    // The captured counters are declared after the thread object and so are destroyed before it;
    // the body must be stopped by StopAndJoin before the test ends.
    thread.SetCallback([&](Common::BaseThread&, void* given) {
        elsewhere = std::this_thread::get_id() != self && given == &argument;
        ++turns;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
    });
    thread.Start(&argument);
    EXPECT_TRUE(thread.IsRunning());
    while (turns < 3) std::this_thread::yield();
    thread.StopAndJoin();
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.KeepRunning());
    EXPECT_TRUE(elsewhere);
    // It can be started again once stopped.
    const int before = turns;
    // At least three turns are left from the first run, so only a count beyond the saved one
    // proves that the body ran again.
    thread.Start(&argument);
    while (turns == before) std::this_thread::yield();
    thread.StopAndJoin();
}

TEST(ThreadTest, AStopRightAfterStartIsNotMissed) {
    // Stopping at once races with the new thread's first steps. If a stop could be lost there, the
    // loop would go on and the join would hang; twenty rounds give the race several chances.
    for (int i = 0; i < 20; ++i) {
        Common::WinThread thread;
        thread.SetCallback([](Common::BaseThread&, void*) { return 0; });
        thread.Start(nullptr);
        thread.StopAndJoin();
        EXPECT_FALSE(thread.IsRunning());
    }
    // The destructor stops a running thread too.
    Common::WinThread running;
    running.SetCallback([](Common::BaseThread&, void*) { return 0; });
    running.Start(nullptr);
}

TEST(ThreadTest, AThrowingBodyStopsItsLoopAndTheBaseRunsOnTheCaller) {
    // Supplies only Join, empty because no thread is created, so Start runs the loop on the
    // calling thread.
    struct Caller : Common::BaseThread {
        void Join() override {}
    } thread;
    EXPECT_EQ(thread.Execute(nullptr), 0);  // no body yet
    int turns = 0;
    std::thread::id ranOn;
    thread.SetCallback([&](Common::BaseThread&, void*) -> int {
        ranOn = std::this_thread::get_id();
        // Turns 1 and 2 return 5 and the loop goes on; turn 3 throws, which is the only way out of
        // Start here. The exception must not reach the test.
        if (++turns == 3) throw std::runtime_error("stop");
        return 5;
    });
    thread.Start(nullptr);  // returns when the body throws
    EXPECT_EQ(turns, 3);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_FALSE(thread.KeepRunning());
    // A direct call after the stop is turn 4, past the throwing one, so the body's own result
    // comes back.
    EXPECT_EQ(thread.Execute(nullptr), 5);
}

TEST(TimeoutTest, MeasuresElapsedTimeAndCopiesItsStart) {
    Common::WinTimeout timeout;
    EXPECT_FALSE(timeout.IsExpired(10.0));
    EXPECT_TRUE(timeout.IsExpired(0.0));
    EXPECT_TRUE(timeout.IsExpired(-1.0));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_GE(timeout.Elapsed(), 0.02);
    Common::WinTimeout later;
    EXPECT_LT(later.Elapsed(), timeout.Elapsed());
    later.CopyFrom(timeout);
    EXPECT_GE(later.Elapsed(), 0.02);
    // A restart starts again from now: no more than the time around it has passed since.
    const auto before = std::chrono::steady_clock::now();
    later.Restart();
    const double restarted = later.Elapsed();
    const std::chrono::duration<double> around = std::chrono::steady_clock::now() - before;
    // The clock is read before Restart and again after Elapsed, so the measured span lies inside
    // this one; the tiny allowance absorbs rounding.
    EXPECT_LE(restarted, around.count() + 1e-6);
    timeout.Yield();
}

TEST(WaitTest, ReturnsAtOnceForNothingAndWaitsAtLeastTheTimeOtherwise) {
    // The huge negative value would not fit an integer tick count, so it has to be sorted out
    // before any conversion.
    for (double seconds : {0.0, -1.0, -1e300}) {
        Common::WinTimeout timeout;
        Common::Wait(seconds);
        Common::WaitUnscaled(seconds);
        // No wait at all, not a long or endless one.
        EXPECT_LT(timeout.Elapsed(), kSlackSeconds) << seconds;
    }
    for (double seconds : {0.0005, 0.002, 0.03}) {
        Common::WinTimeout timeout;
        Common::WaitUnscaled(seconds);
        EXPECT_GE(timeout.Elapsed(), seconds);
        EXPECT_LT(timeout.Elapsed(), seconds + kSlackSeconds);
    }
}

TEST(ConsoleMessageTest, ColoursSuccessAndErrorAndReadsOneWordForQuestions) {
    struct Case {
        int32_t kind;
        bool colour;
        const char* printed;
        const char* answer;
    };
    const Case cases[] = {
        {0, true, "\x1b[92m\nDone\x1b[0m", ""},
        {1, true, "\x1b[91m\nDone\x1b[0m", ""},
        {0, false, "\nDone", ""},
        {2, true, "\nDone", "yes"},
        {3, false, "\nDone", "yes"},
    };
    for (const Case& c : cases) {
        ConsoleMessage message{c.kind, "Done", ""};
        std::ostringstream out;
        // Leading blanks are skipped and reading ends at the next blank, leaving "yes". Kinds 0
        // and 1 must leave the answer empty although input is waiting.
        std::istringstream in("  yes please\n");
        message.Show(out, in, c.colour);
        EXPECT_EQ(out.str(), c.printed) << c.kind;
        EXPECT_EQ(message.answer, c.answer) << c.kind;
    }
}

}  // namespace
