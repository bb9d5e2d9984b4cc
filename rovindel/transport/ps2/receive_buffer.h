#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The bytes a PS/2 device sent, handed from the device library's delivery
// thread (the only writer) to the command thread (the only reader). A ring of
// 256 bytes whose positions run freely through 16 bits; bytes that find the
// ring full are counted as lost, never written over unread ones.
namespace rovindel {

class Ps2ReceiveBuffer {
  public:
    static constexpr uint16_t kSize = 256;

    // Delivery thread: appends what fits, counts the rest as lost and wakes a
    // waiting reader.
    void Append(const uint8_t* data, uint32_t count);

    // Command thread only, from here on.
    uint16_t Waiting() const;
    // The byte `index` places after the read position; index < Waiting().
    uint8_t Peek(uint16_t index) const;
    // Drops `count` bytes from the front (at most what waits).
    void Consume(uint16_t count);
    // Read position = write position; the number of bytes dropped.
    uint16_t Flush();
    // Bytes lost to a full ring since the last call.
    uint32_t TakeOverflow();
    // Waits for a change of the waiting count, or a loss, for at most `ms`;
    // true when one came.
    bool WaitForChange(uint16_t seen, uint32_t ms);

  private:
    std::array<uint8_t, kSize> bytes_{};
    std::atomic<uint16_t> read_{0};
    std::atomic<uint16_t> write_{0};
    std::atomic<uint32_t> lost_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Waits until `n` bytes wait: at most `firstMs` for a change while none has
// come yet and `nextMs` for each change after that; false on a time-out or a
// loss (the caller asks TakeOverflow).
bool WaitPs2Bytes(Ps2ReceiveBuffer& buffer, uint16_t n, uint32_t firstMs, uint32_t nextMs);

// After a reset the two waiting bytes must be 0xAA 0x00, otherwise the one
// waiting byte must be 0xFA; a match consumes them, a mismatch nothing.
bool CheckPs2Ack(Ps2ReceiveBuffer& buffer, bool afterReset);

}  // namespace rovindel
