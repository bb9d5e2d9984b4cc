// The received-packet queue is bounded in bytes as well as in packets: a peer
// sending large packets nobody reads cannot grow memory past a few MiB.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tplxapi/callbacks/packet_queue.h"

namespace packet_queue_bytes_test {

TEST(PacketQueueBytes, FloodOfLargePacketsStaysUnderTheByteBound) {
    ReceivedPacketQueue queue;
    const std::vector<uint8_t> packet((1u << 20) - 64, 0x5A);  // just under 1 MiB
    for (int i = 0; i < 40; ++i) {
        queue.Push(packet.data(), packet.size());
        EXPECT_LE(queue.Bytes(), ReceivedPacketQueue::kDefaultByteCapacity) << i;
    }
    EXPECT_EQ(queue.Bytes(), queue.Size() * packet.size());
    EXPECT_EQ(queue.Dropped() + queue.Size(), 40u);
    EXPECT_GE(queue.Dropped(), 36u);

    // The newest are kept, oldest first.
    const uint8_t last[3] = {1, 2, 3};
    queue.Push(last, sizeof last);
    std::vector<uint8_t> taken;
    size_t remaining = queue.Size();
    while (remaining-- > 1) ASSERT_TRUE(queue.Pop(taken, 0));
    ASSERT_TRUE(queue.Pop(taken, 0));
    EXPECT_EQ(taken, std::vector<uint8_t>(last, last + 3));
    EXPECT_EQ(queue.Bytes(), 0u);
}

TEST(PacketQueueBytes, BoundsAreBothKept) {
    struct Case {
        size_t packets;
        size_t bytes;
        size_t size;
        size_t pushed;
        size_t kept;
    };
    const Case cases[] = {
        {4, 1000, 100, 10, 4},   // the packet count binds
        {100, 250, 100, 10, 2},  // the byte count binds
        {100, 50, 100, 3, 0},    // a packet larger than the whole bound is dropped
    };
    for (const Case& c : cases) {
        ReceivedPacketQueue queue(c.packets, c.bytes);
        const std::vector<uint8_t> packet(c.size, 7);
        for (size_t i = 0; i < c.pushed; ++i) queue.Push(packet.data(), packet.size());
        EXPECT_EQ(queue.Size(), c.kept) << c.packets << "/" << c.bytes;
        EXPECT_EQ(queue.Dropped(), c.pushed - c.kept);
        EXPECT_LE(queue.Bytes(), c.bytes);
    }
}

}  // namespace
