/*
 * Checks the receive ring on its own, with no port or device behind it. The writing side asks
 * ContiguousFree for room, stores through WritePointer and makes the bytes visible with
 * AdvanceWrite; the reading side takes them with GetByte or looks with PeekByteAt. The
 * single-threaded cases pin down the position arithmetic: one slot stays unused, so that equal
 * positions mean empty, not full. The last case runs both sides at once on separate threads.
 */
#include "tplxapi/capture/usb/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace ring_buffer_test {

// A failed ASSERT here returns from Put only, not from the calling test, which goes on with fewer
// bytes in the ring.
void Put(ReceiveRingBuffer& ring, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) {
        ASSERT_GE(ring.ContiguousFree(), 1u);
        *ring.WritePointer() = b;
        ring.AdvanceWrite(1);
    }
}

TEST(ReceiveRingBuffer, SizeEightHoldsSevenAndOneTakeMakesRoom) {
    ReceiveRingBuffer ring;
    ASSERT_TRUE(ring.Resize(8));
    EXPECT_TRUE(ring.IsEmpty());
    for (uint8_t i = 0; i < 7; ++i) {
        EXPECT_FALSE(ring.IsFull());
        ASSERT_TRUE(ring.HasFree(1));
        ASSERT_GE(ring.ContiguousFree(), 1u) << int(i);
        *ring.WritePointer() = i;
        ring.AdvanceWrite(1);
    }
    EXPECT_TRUE(ring.IsFull());
    EXPECT_EQ(ring.Available(), 7u);
    uint8_t b = 0xFF;
    ASSERT_TRUE(ring.GetByte(b));
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(ring.IsFull());
    // Write at 7 = size - 1 with read 1: the last slot takes one byte and wraps.
    EXPECT_EQ(ring.ContiguousFree(), 1u);
    *ring.WritePointer() = 7;
    ring.AdvanceWrite(1);
    EXPECT_EQ(ring.WritePosition(), 0u);
    // Write 0 stands just behind read 1, which is full again: (0 + 8 - 1) % 8 = 7 bytes.
    EXPECT_TRUE(ring.IsFull());
    for (uint8_t want = 1; want <= 7; ++want) {
        ASSERT_TRUE(ring.GetByte(b));
        EXPECT_EQ(b, want);
    }
    EXPECT_FALSE(ring.GetByte(b));
    EXPECT_TRUE(ring.IsEmpty());
}

// Looking ahead sees every byte held, across the wrap, and none past them; it
// takes nothing.
TEST(ReceiveRingBuffer, PeekAtEveryOffsetAcrossTheWrap) {
    for (size_t start = 0; start < 8; ++start) {
        ReceiveRingBuffer ring;
        ASSERT_TRUE(ring.Resize(8));
        uint8_t b = 0;
        // Putting and taking one byte at a time leaves the ring empty with both positions at
        // `start`. With start 6 and four bytes held, the bytes then lie in slots 6, 7, 0 and 1.
        for (size_t i = 0; i < start; ++i) {
            Put(ring, {0xEE});
            ASSERT_TRUE(ring.GetByte(b));
        }
        for (size_t held = 0; held < 8; ++held) {
            SCOPED_TRACE("start " + std::to_string(start) + " held " + std::to_string(held));
            // Offset 8 goes past the ring's size, so an offset reduced modulo the size would
            // wrongly find a byte there.
            for (size_t offset = 0; offset < 9; ++offset) {
                uint8_t got = 0xFF;
                const bool seen = ring.PeekByteAt(offset, got);
                EXPECT_EQ(seen, offset < held) << offset;
                if (seen) {
                    EXPECT_EQ(got, offset) << offset;
                }
            }
            EXPECT_EQ(ring.Available(), held);
            // Nothing is taken in this loop, so each byte's value equals its offset from the read
            // position. Seven bytes fill the ring, hence no eighth Put.
            if (held < 7) Put(ring, {static_cast<uint8_t>(held)});
        }
    }
}

struct FreeCase {
    size_t write, read;
    size_t contiguous;
    bool hasFree4;
    size_t available;
};

TEST(ReceiveRingBuffer, FreeSpaceRulesAsWritten) {
    // Size 8; positions are set by writing and taking bytes.
    const FreeCase cases[] = {
        {0, 0, 7, true, 0},   // empty at 0: size - write - 1
        {5, 0, 2, false, 5},  // read 0 and too little room: no
        {5, 2, 2, true, 3},   // read not 0: always yes
        {7, 0, 0, false, 7},  // size - write = 1 and read 0: 0 (full)
        {7, 3, 1, true, 4},   // size - write = 1 and read not 0: 1
        {2, 6, 3, true, 4},   // write < read: read - write - 1
        {5, 6, 0, true, 7},   // write just behind read: full
    };
    for (const auto& c : cases) {
        ReceiveRingBuffer ring;
        ASSERT_TRUE(ring.Resize(8));
        // Walk the positions there: fill to `read`, take it all, then fill to `write`.
        for (size_t i = 0; i < c.read; ++i) {
            *ring.WritePointer() = 0;
            ring.AdvanceWrite(1);
        }
        // Draining brings the read position up to the write position, which is c.read by now.
        uint8_t b;
        while (ring.GetByte(b)) {
        }
        // Adding 8 keeps the unsigned difference from going below zero: write 2, read 6 gives (2 +
        // 8 - 6) % 8 = 4.
        size_t count = (c.write + 8 - c.read) % 8;
        for (size_t i = 0; i < count; ++i) {
            *ring.WritePointer() = 0;
            ring.AdvanceWrite(1);
        }
        ASSERT_EQ(ring.WritePosition(), c.write);
        ASSERT_EQ(ring.ReadPosition(), c.read);
        EXPECT_EQ(ring.ContiguousFree(), c.contiguous) << c.write << "/" << c.read;
        // HasFree can say yes where ContiguousFree is 0, as at 5/6, so a writer takes its length
        // from ContiguousFree.
        EXPECT_EQ(ring.HasFree(4), c.hasFree4) << c.write << "/" << c.read;
        EXPECT_EQ(ring.Available(), c.available) << c.write << "/" << c.read;
    }
}

TEST(ReceiveRingBuffer, AdvanceWriteReachingTheEndWrapsToZero) {
    ReceiveRingBuffer ring;
    ASSERT_TRUE(ring.Resize(8));
    Put(ring, {1, 2, 3});
    uint8_t b;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.GetByte(b));
    ASSERT_EQ(ring.ContiguousFree(), 4u);  // 3..6
    // No bytes are stored first: only the positions matter here.
    ring.AdvanceWrite(4);
    EXPECT_EQ(ring.WritePosition(), 7u);
    ring.AdvanceWrite(1);
    EXPECT_EQ(ring.WritePosition(), 0u);
    // Write 0 and read 3 give (0 + 8 - 3) % 8 = 5, the 4 + 1 advanced.
    EXPECT_EQ(ring.Available(), 5u);
}

TEST(ReceiveRingBuffer, ClearAndDiscardDropWhatWaits) {
    ReceiveRingBuffer ring;
    ASSERT_TRUE(ring.Resize(16));
    Put(ring, {1, 2, 3});
    ring.Clear();
    EXPECT_TRUE(ring.IsEmpty());
    EXPECT_EQ(ring.WritePosition(), 0u);
    Put(ring, {4, 5});
    ring.Discard();
    Put(ring, {6});
    uint8_t b = 0;
    ASSERT_TRUE(ring.GetByte(b));
    EXPECT_EQ(b, 6);  // only what came after the discard
    EXPECT_FALSE(ring.GetByte(b));
}

TEST(ReceiveRingBuffer, ResizeThatCannotAllocateLeavesSizeZero) {
    ReceiveRingBuffer ring;
    ASSERT_TRUE(ring.Resize(64));
    EXPECT_FALSE(ring.Resize(ReceiveRingBuffer::kMaxSize + 1));
    EXPECT_EQ(ring.Size(), 0u);
    // With size 0, size - write - 1 would wrap to a huge unsigned number; the answer must be no
    // room.
    EXPECT_EQ(ring.ContiguousFree(), 0u);
    uint8_t b;
    EXPECT_FALSE(ring.GetByte(b));
}

// One producer and one consumer on two threads, as the capture port runs them:
// every byte arrives once and in order.
TEST(ReceiveRingBuffer, ProducerAndConsumerThreadsPassEveryByteInOrder) {
    ReceiveRingBuffer ring;
    // 1031 is a multiple of neither 97 nor 256, so block edges and byte values keep shifting
    // against the ring's end.
    ASSERT_TRUE(ring.Resize(1031));
    constexpr uint32_t kTotal = 300000;
    std::thread producer([&] {
        uint32_t next = 0;
        while (next < kTotal) {
            // The consumer can only add room after this call, so the value may be out of date but
            // not too large.
            const size_t room = ring.ContiguousFree();
            if (room == 0) {
                std::this_thread::yield();
                continue;
            }
            const size_t n = std::min<size_t>({room, kTotal - next, 97});
            uint8_t* at = ring.WritePointer();
            for (size_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(next + i);
            // The bytes are stored before the position moves, because the consumer may take them
            // as soon as it does.
            ring.AdvanceWrite(n);
            next += static_cast<uint32_t>(n);
        }
    });
    uint32_t got = 0;
    bool inOrder = true;
    while (got < kTotal) {
        uint8_t b;
        if (!ring.GetByte(b)) {
            std::this_thread::yield();
            continue;
        }
        // A wrong byte is noted and reading goes on: stopping early would leave the producer
        // waiting on a full ring and join() would hang.
        if (b != static_cast<uint8_t>(got)) inOrder = false;
        ++got;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(ring.IsEmpty());
}

}  // namespace ring_buffer_test
