#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

// The bytes the capture port's receive thread has taken from the device and the
// adapter has not read yet. One producer (the receive thread: WritePointer,
// ContiguousFree, HasFree, AdvanceWrite) and one consumer (GetByte, PeekByteAt,
// Available) run without a lock: the write position is published with release
// order after the bytes are in place, the read position likewise after the byte
// was taken. Resize and Clear take the lock and are called while neither side runs.
// The buffer holds at most size - 1 bytes: equal positions mean empty.
class ReceiveRingBuffer {
  public:
    // Larger sizes are refused without trying.
    static constexpr size_t kMaxSize = size_t{1} << 28;

    ReceiveRingBuffer() = default;
    ReceiveRingBuffer(const ReceiveRingBuffer&) = delete;
    ReceiveRingBuffer& operator=(const ReceiveRingBuffer&) = delete;

    // Frees the old buffer and allocates `size` bytes, positions 0. False (and size
    // 0) when the memory cannot be had or the size passes kMaxSize.
    bool Resize(size_t size);
    void Clear();
    // Producer side of a clear while the consumer may be reading: everything written
    // so far is dropped at the consumer's next GetByte, and the producer never writes
    // over bytes the consumer may still be taking.
    void Discard();

    bool IsEmpty() const;
    bool IsFull() const;
    bool GetByte(uint8_t& out);
    // The byte GetByte would take next, left in place.
    bool PeekByte(uint8_t& out) { return PeekByteAt(0, out); }
    // The byte `offset` places after it, left in place; false while it has not come.
    bool PeekByteAt(size_t offset, uint8_t& out);
    uint8_t* WritePointer();
    size_t ContiguousFree() const;
    bool HasFree(size_t count) const;
    void AdvanceWrite(size_t count);
    size_t Available() const;
    size_t Size() const { return size_.load(std::memory_order_relaxed); }
    // The receive thread reports a failed device read here; nothing to undo.
    void OnReadFailed() {}

    // For traces of the ring's state.
    size_t WritePosition() const { return write_.load(std::memory_order_relaxed); }
    size_t ReadPosition() const { return read_.load(std::memory_order_relaxed); }

  private:
    std::atomic<size_t> size_{0};
    std::unique_ptr<uint8_t[]> buffer_;
    std::atomic<size_t> write_{0};
    std::atomic<size_t> read_{0};
    static constexpr size_t kNoDiscard = ~size_t{0};
    std::atomic<size_t> discardTo_{kNoDiscard};
    std::mutex lock_;
};
