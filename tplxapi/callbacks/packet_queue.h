#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

// The packets received for Packet_Read, oldest first. Bounded in packets and in
// bytes, so a peer that floods packets nobody reads cannot grow memory: when
// full the oldest packets are dropped and counted.
class ReceivedPacketQueue {
  public:
    static constexpr size_t kDefaultCapacity = 1024;
    static constexpr size_t kDefaultByteCapacity = size_t{4} << 20;

    explicit ReceivedPacketQueue(size_t capacity = kDefaultCapacity,
                                 size_t byteCapacity = kDefaultByteCapacity);
    ReceivedPacketQueue(const ReceivedPacketQueue&) = delete;
    ReceivedPacketQueue& operator=(const ReceivedPacketQueue&) = delete;

    void Push(const uint8_t* data, size_t count);
    // Takes the oldest packet, waiting up to the milliseconds for one
    // (0xFFFFFFFF: no limit). False when none came.
    bool Pop(std::vector<uint8_t>& packet, uint32_t timeoutMs);
    void Clear();

    size_t Size() const;
    // The bytes of the packets held.
    size_t Bytes() const;
    // Packets dropped because the queue was full (or memory ran out).
    uint64_t Dropped() const;

  private:
    const size_t capacity_;
    const size_t byteCapacity_;
    size_t bytes_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<std::vector<uint8_t>> packets_;
    uint64_t dropped_ = 0;
};
