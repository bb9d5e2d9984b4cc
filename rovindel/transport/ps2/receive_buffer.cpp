/*
 * Carries PS/2 bytes through a ring from one producer thread to one consumer thread, with timed
 * waits and acknowledge checks built on top. Append advances write_ while Consume and Flush
 * advance read_; each release store pairs with an acquire load on the other side, so bytes are in
 * place before they are counted. The mutex guards only sleeping and waking, not the bytes.
 */
#include "rovindel/transport/ps2/receive_buffer.h"

#include <algorithm>
#include <chrono>

namespace rovindel {

namespace {

constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kResetDone = 0xAA;
constexpr uint8_t kDeviceId = 0x00;

}  // namespace

void Ps2ReceiveBuffer::Append(const uint8_t* data, uint32_t count) {
    if (data == nullptr || count == 0) return;
    const uint16_t write = write_.load(std::memory_order_relaxed);
    const uint16_t read = read_.load(std::memory_order_acquire);
    const uint16_t room = static_cast<uint16_t>(kSize - static_cast<uint16_t>(write - read));
    const uint32_t taken = std::min<uint32_t>(count, room);
    // The counters run freely over 16 bits, so kSize must divide 65536 for the slots to stay in
    // sequence when they wrap.
    for (uint32_t i = 0; i < taken; ++i) bytes_[static_cast<uint16_t>(write + i) % kSize] = data[i];
    write_.store(static_cast<uint16_t>(write + taken), std::memory_order_release);
    // The newest bytes are the ones dropped: with room for 3, a count of 5 stores 3 and adds 2 to
    // lost_.
    if (taken < count) lost_.fetch_add(count - taken, std::memory_order_acq_rel);
    // Under the lock: a reader between its check and its wait cannot miss this.
    std::lock_guard<std::mutex> lock(mutex_);
    changed_.notify_all();
}

uint16_t Ps2ReceiveBuffer::Waiting() const {
    // The cast keeps this right across a wrap: write 2 and read 65534 give 4.
    return static_cast<uint16_t>(write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
}

uint8_t Ps2ReceiveBuffer::Peek(uint16_t index) const {
    return bytes_[static_cast<uint16_t>(read_.load(std::memory_order_relaxed) + index) % kSize];
}

void Ps2ReceiveBuffer::Consume(uint16_t count) {
    // Without the limit read_ could pass write_, and Waiting would wrap to a huge count.
    count = std::min(count, Waiting());
    read_.store(static_cast<uint16_t>(read_.load(std::memory_order_relaxed) + count), std::memory_order_release);
}

uint16_t Ps2ReceiveBuffer::Flush() {
    const uint16_t write = write_.load(std::memory_order_acquire);
    const uint16_t dropped = static_cast<uint16_t>(write - read_.load(std::memory_order_relaxed));
    read_.store(write, std::memory_order_release);
    return dropped;
}

uint32_t Ps2ReceiveBuffer::TakeOverflow() {
    return lost_.exchange(0, std::memory_order_acq_rel);
}

bool Ps2ReceiveBuffer::WaitForChange(uint16_t seen, uint32_t ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return Waiting() != seen || lost_.load(std::memory_order_acquire) != 0;
    });
}

// The timeout restarts with each arrival: n = 3 with 25 and 5 ms can take about 35 ms.
bool WaitPs2Bytes(Ps2ReceiveBuffer& buffer, uint16_t n, uint32_t firstMs, uint32_t nextMs) {
    uint16_t seen = buffer.Waiting();
    while (seen < n) {
        if (!buffer.WaitForChange(seen, seen == 0 ? firstMs : nextMs)) return false;
        const uint16_t now = buffer.Waiting();
        // A loss ends the wait: what waits is no longer what was sent.
        if (now == seen) return false;
        seen = now;
    }
    return true;
}

bool CheckPs2Ack(Ps2ReceiveBuffer& buffer, bool afterReset) {
    if (afterReset) {
        if (buffer.Waiting() < 2 || buffer.Peek(0) != kResetDone || buffer.Peek(1) != kDeviceId) return false;
        buffer.Consume(2);
        return true;
    }
    // On a mismatch nothing is consumed, so the caller can still examine the byte.
    if (buffer.Waiting() < 1 || buffer.Peek(0) != kAck) return false;
    buffer.Consume(1);
    return true;
}

}  // namespace rovindel
