#include "tplxapi/callbacks/packet_queue.h"

#include <chrono>
#include <new>

ReceivedPacketQueue::ReceivedPacketQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

void ReceivedPacketQueue::Push(const uint8_t* data, size_t count) {
    std::vector<uint8_t> packet;
    try {
        if (count > 0 && data) packet.assign(data, data + count);
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(mutex_);
        ++dropped_;
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (packets_.size() >= capacity_) {
            packets_.pop_front();
            ++dropped_;
        }
        try {
            packets_.push_back(std::move(packet));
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
    return true;
}

void ReceivedPacketQueue::Clear() {
    std::lock_guard lock(mutex_);
    packets_.clear();
}

size_t ReceivedPacketQueue::Size() const {
    std::lock_guard lock(mutex_);
    return packets_.size();
}

uint64_t ReceivedPacketQueue::Dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}
