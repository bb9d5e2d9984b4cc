/*
 * Passes received packets from pushing threads to popping ones, with one mutex over the deque, the
 * byte total and the drop count. Push copies the bytes before it locks, makes room by evicting the
 * oldest, then wakes one waiter. Pop moves the oldest packet out and takes its size off the total.
 */
#include "tplxapi/callbacks/packet_queue.h"

#include <chrono>
#include <new>

ReceivedPacketQueue::ReceivedPacketQueue(size_t capacity, size_t byteCapacity)
    : capacity_(capacity == 0 ? 1 : capacity), byteCapacity_(byteCapacity) {}

void ReceivedPacketQueue::Push(const uint8_t* data, size_t count) {
    std::vector<uint8_t> packet;
    if (count > byteCapacity_) {
        // Never held whole: dropping it keeps the packets that fit.
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    try {
        if (count > 0 && data) packet.assign(data, data + count);
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // With byteCapacity_ 10 and packets of 4 and 5 bytes held, a new one of 3 evicts the 4 and
        // leaves 8 bytes. The packet alone fits, so the loop may stop at an empty queue.
        while (!packets_.empty() &&
               (packets_.size() >= capacity_ || bytes_ + packet.size() > byteCapacity_)) {
            bytes_ -= packets_.front().size();
            packets_.pop_front();
            ++dropped_;
        }
        try {
            // The size is read before the move empties the vector, and bytes_ grows only after
            // push_back, so a throw leaves the total right.
            const size_t size = packet.size();
            packets_.push_back(std::move(packet));
            bytes_ += size;
        } catch (const std::bad_alloc&) {
            ++dropped_;
            return;
        }
    }
    arrived_.notify_one();
}

bool ReceivedPacketQueue::Pop(std::vector<uint8_t>& packet, uint32_t timeoutMs) {
    std::unique_lock lock(mutex_);
    auto ready = [this] { return !packets_.empty(); };
    if (timeoutMs == 0xFFFFFFFFu)
        arrived_.wait(lock, ready);
    else if (!arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
        return false;
    packet = std::move(packets_.front());
    packets_.pop_front();
    bytes_ -= packet.size();
    return true;
}

void ReceivedPacketQueue::Clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
    bytes_ = 0;
}

size_t ReceivedPacketQueue::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

size_t ReceivedPacketQueue::Size() const {
    std::lock_guard lock(mutex_);
    return packets_.size();
}

uint64_t ReceivedPacketQueue::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
