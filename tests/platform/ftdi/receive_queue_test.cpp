// The receive queue both FTDI backends keep: bytes in order, waits with an abort.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ftdi/receive_queue.h"
#include "platform/threads/poll_event.h"

namespace platform {
namespace receive_queue_test {

using namespace std::chrono_literals;

TEST(FtdiReceiveQueue, BytesComeOutInOrderAtMostTheBufferSize) {
    FtdiReceiveQueue queue;
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5};
    queue.Push(first);
    queue.Push(second);
    EXPECT_EQ(queue.Size(), 5u);
    uint8_t out[4] = {};
    // Pushes leave no boundaries behind: the four-byte buffer takes 1, 2 and 3 from the first push
    // and 4 from the second, and the 5 stays queued.
    ASSERT_EQ(queue.Take(out), 4u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(queue.Size(), 1u);
    // A zero timeout only polls. The one byte left makes it succeed, and after Clear the same call
    // times out.
    EXPECT_TRUE(queue.Wait(0, -1).Ok());
    queue.Clear();
    EXPECT_EQ(queue.Wait(0, -1).status, FtdiStatus::kTimedOut);
}

TEST(FtdiReceiveQueue, WaitEndsOnDataAbortOrTheDevicesEnd) {
    FtdiReceiveQueue queue;
    PollEvent abort;
    std::thread pusher([&] {
        std::this_thread::sleep_for(30ms);
        const uint8_t byte[] = {7};
        queue.Push(byte);
    });
    EXPECT_TRUE(queue.Wait(5000, abort.Fd()).Ok());
    pusher.join();
    uint8_t out[1];
    // The 7 has to be taken out, or the next wait could end on data instead of on the abort.
    queue.Take(out);

    abort.Set();
    EXPECT_EQ(queue.Wait(5000, abort.Fd()).status, FtdiStatus::kCancelled);
    // An abort left set would end the timed wait below at once.
    abort.Reset();

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(queue.Wait(60, abort.Fd()).status, FtdiStatus::kTimedOut);
    // The bound is 10 ms below the 60 ms asked for, as leeway for timer rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    // Bytes still queued are handed out after the end; then waits report it.
    const uint8_t last[] = {9};
    queue.Push(last);
    queue.MarkGone();
    EXPECT_TRUE(queue.Wait(0, -1).Ok());
    queue.Take(out);
    EXPECT_EQ(queue.Wait(5000, -1).status, FtdiStatus::kDisconnected);
}

}  // namespace
}  // namespace platform
