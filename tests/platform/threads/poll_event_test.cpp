/*
 * Checks a manual-reset event that can also be watched through a file descriptor. The
 * single-threaded tests show that its state lasts until Reset and that a timed wait runs its full
 * time. The others set it from one thread while another blocks on it, in poll() beside a pipe or
 * in Wait, and join the helper thread before its captured locals go away.
 */
#include "platform/threads/poll_event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform {
namespace poll_event_test {

using Clock = std::chrono::steady_clock;

TEST(PollEventTest, ManualResetStateSurvivesWaitsAndManySets) {
    PollEvent event;
    ASSERT_TRUE(event.Valid());
    EXPECT_FALSE(event.IsSet());
    event.Set();
    event.Set();
    event.Set();
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(10));
    EXPECT_TRUE(event.IsSet()) << "waiting does not take the signal";
    event.Reset();  // one reset clears any number of sets
    EXPECT_FALSE(event.IsSet());
    event.Reset();
    EXPECT_FALSE(event.IsSet());

    PollEvent initially(true);
    EXPECT_TRUE(initially.IsSet());
}

TEST(PollEventTest, TimedWaitLastsAtLeastItsTime) {
    PollEvent event;
    const auto start = Clock::now();
    EXPECT_FALSE(event.Wait(25));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(25));
    // A loose upper bound, so a loaded machine still passes and only a wait that hangs fails.
    EXPECT_LT(elapsed, std::chrono::seconds(5));
}

TEST(PollEventTest, SetWakesAThreadPollingItBesideAnotherDescriptor) {
    PollEvent abort;
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // Both start at 0, so a poll() that fails or times out leaves eventReady without POLLIN and
    // the test fails.
    short eventReady = 0, pipeReady = 0;
    std::thread reader([&] {
        // Nothing is written to the pipe and its write end stays open, so this descriptor reports
        // neither data nor a hang-up.
        pollfd fds[2] = {{pipeFds[0], POLLIN, 0}, {abort.Fd(), POLLIN, 0}};
        if (poll(fds, 2, 10000) > 0) {
            pipeReady = fds[0].revents;
            eventReady = fds[1].revents;
        }
    });
    // Gives the reader time to block in poll() first. If it is late, the event is still set when
    // it polls, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    abort.Set();
    reader.join();
    EXPECT_TRUE(eventReady & POLLIN);
    EXPECT_EQ(pipeReady, 0);
    abort.Reset();
    pollfd again{abort.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&again, 1, 0), 0);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

TEST(PollEventTest, InfiniteWaitEndsWhenSetFromAnotherThread) {
    PollEvent event;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        event.Set();
    });
    EXPECT_TRUE(event.Wait(0xFFFFFFFFu));
    setter.join();
}

}  // namespace
}  // namespace platform
