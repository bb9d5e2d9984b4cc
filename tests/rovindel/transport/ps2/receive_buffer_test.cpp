// The PS/2 receive ring: what fits is kept in order across the wrap, what does
// not is counted as lost, the acknowledgement rules, the waits' two time-outs,
// and a delivery thread filling it while the command thread drains it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "rovindel/transport/ps2/receive_buffer.h"

namespace rovindel::test {
namespace receive_buffer_test {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(Ps2ReceiveBufferTest, BytesKeepTheirOrderAcrossTheWrapAndAFullRingCountsTheRestAsLost) {
    Ps2ReceiveBuffer ring;
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ring.Append(bytes.data(), 200);
    ring.Consume(150);
    // 50 wait; 206 more fit, past the end of the array.
    std::vector<uint8_t> more(210, 0x5A);
    more[0] = 0x11;
    more[205] = 0x22;
    ring.Append(more.data(), static_cast<uint32_t>(more.size()));
    EXPECT_EQ(ring.Waiting(), 256);
    EXPECT_EQ(ring.TakeOverflow(), 4u);
    EXPECT_EQ(ring.TakeOverflow(), 0u);
    EXPECT_EQ(ring.Peek(0), 150);
    EXPECT_EQ(ring.Peek(49), 199);
    EXPECT_EQ(ring.Peek(50), 0x11);
    EXPECT_EQ(ring.Peek(255), 0x22);
    EXPECT_EQ(ring.Flush(), 256);
    EXPECT_EQ(ring.Waiting(), 0);
    // A null or empty delivery changes nothing.
    ring.Append(nullptr, 5);
    EXPECT_EQ(ring.Waiting(), 0);
}

struct AckCase {
    std::vector<uint8_t> waiting;
    bool afterReset;
    bool matches;
    uint16_t left;
};

class CheckPs2AckTest : public ::testing::TestWithParam<AckCase> {};

TEST_P(CheckPs2AckTest, AMatchConsumesItsBytesAndAMismatchNothing) {
    const AckCase& c = GetParam();
    Ps2ReceiveBuffer ring;
    ring.Append(c.waiting.data(), static_cast<uint32_t>(c.waiting.size()));
    EXPECT_EQ(CheckPs2Ack(ring, c.afterReset), c.matches);
    EXPECT_EQ(ring.Waiting(), c.left);
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckPs2AckTest,
                         ::testing::Values(AckCase{{0xFA}, false, true, 0}, AckCase{{0xFA, 0xFA}, false, true, 1},
                                           AckCase{{0xFE}, false, false, 1}, AckCase{{}, false, false, 0},
                                           AckCase{{0xAA, 0x00}, true, true, 0}, AckCase{{0xAA}, true, false, 1},
                                           AckCase{{0xAA, 0x01}, true, false, 2},
                                           AckCase{{0xFA, 0xAA, 0x00}, true, false, 3}));

TEST(Ps2ReceiveBufferTest, TheFirstTimeOutRunsUntilAByteComesAndTheNextOneAfterIt) {
    Ps2ReceiveBuffer ring;
    auto start = Clock::now();
    EXPECT_FALSE(WaitPs2Bytes(ring, 1, 150, 10));
    EXPECT_GE(MsSince(start), 140);
    // One byte waits already: only the short time-out applies to the second.
    const uint8_t ack = 0xFA;
    ring.Append(&ack, 1);
    start = Clock::now();
    EXPECT_FALSE(WaitPs2Bytes(ring, 2, 5000, 50));
    EXPECT_LT(MsSince(start), 2000);
    // A byte that comes within the time-out ends the wait at once.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ring.Append(&ack, 1);
    });
    start = Clock::now();
    EXPECT_TRUE(WaitPs2Bytes(ring, 2, 5000, 3000));
    EXPECT_LT(MsSince(start), 2000);
    late.join();
}

TEST(Ps2ReceiveBufferTest, ALossEndsAWaitAtOnce) {
    Ps2ReceiveBuffer ring;
    std::vector<uint8_t> flood(300, 0xEE);
    ring.Append(flood.data(), static_cast<uint32_t>(flood.size()));
    ring.Consume(250);
    const auto start = Clock::now();
    EXPECT_FALSE(WaitPs2Bytes(ring, 8, 5000, 5000));
    EXPECT_LT(MsSince(start), 2000);
    EXPECT_EQ(ring.TakeOverflow(), 44u);
}

TEST(Ps2ReceiveBufferTest, ADeliveryThreadAndTheCommandThreadShareTheRingWithoutLosingOrder) {
    Ps2ReceiveBuffer ring;
    constexpr uint32_t kTotal = 20000;
    std::atomic<bool> done{false};
    std::thread delivery([&] {
        uint32_t sent = 0;
        uint8_t chunk[7];
        while (sent < kTotal) {
            const uint32_t n = std::min<uint32_t>(sizeof chunk, kTotal - sent);
            for (uint32_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(sent + i);
            // Only as much as fits: a lost byte would break the order check below.
            while (static_cast<uint32_t>(Ps2ReceiveBuffer::kSize) - ring.Waiting() < n) std::this_thread::yield();
            ring.Append(chunk, n);
            sent += n;
        }
        done = true;
    });
    uint32_t received = 0;
    bool inOrder = true;
    while (received < kTotal) {
        if (!WaitPs2Bytes(ring, 1, 2000, 2000)) break;
        const uint16_t waiting = ring.Waiting();
        for (uint16_t i = 0; i < waiting; ++i) inOrder = inOrder && ring.Peek(i) == static_cast<uint8_t>(received + i);
        ring.Consume(waiting);
        received += waiting;
    }
    delivery.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(ring.TakeOverflow(), 0u);
}

}  // namespace receive_buffer_test
}  // namespace rovindel::test
