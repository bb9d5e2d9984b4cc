/*
 * Keeps a circular byte array through two positions: the producer moves write_, the consumer
 * read_. The producer sizes its piece with ContiguousFree, fills memory at WritePointer and
 * publishes it with AdvanceWrite, while GetByte takes bytes by way of PeekByteAt. A discard
 * crosses over as a position in discardTo_, which the consumer applies, so read_ keeps a single
 * writer while both run.
 */
#include "tplxapi/capture/usb/ring_buffer.h"

#include <new>

bool ReceiveRingBuffer::Resize(size_t size) {
    std::lock_guard lock(lock_);
    buffer_.reset();
    size_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_relaxed);
    read_.store(0, std::memory_order_relaxed);
    discardTo_.store(kNoDiscard, std::memory_order_relaxed);
    if (size == 0) return true;
    if (size > kMaxSize) return false;
    buffer_.reset(new (std::nothrow) uint8_t[size]);
    if (!buffer_) return false;
    size_.store(size, std::memory_order_release);
    return true;
}

void ReceiveRingBuffer::Clear() {
    std::lock_guard lock(lock_);
    discardTo_.store(kNoDiscard, std::memory_order_relaxed);
    write_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
}

bool ReceiveRingBuffer::IsEmpty() const {
    return read_.load(std::memory_order_acquire) == write_.load(std::memory_order_acquire);
}

bool ReceiveRingBuffer::IsFull() const {
    const size_t size = Size();
    const size_t read = read_.load(std::memory_order_acquire);
    const size_t write = write_.load(std::memory_order_acquire);
    // One slot stays unused: with size 8, read 0 and write 7 is full, and so is read 3 and write
    // 2.
    return read == 0 ? write + 1 == size : read == write + 1;
}

void ReceiveRingBuffer::Discard() {
    // Only leaves a mark; until the consumer's next peek, Available and IsEmpty still count the
    // dropped bytes. A later discard replaces a pending mark with a newer position.
    discardTo_.store(write_.load(std::memory_order_relaxed), std::memory_order_release);
}

bool ReceiveRingBuffer::PeekByteAt(size_t offset, uint8_t& out) {
    if (discardTo_.load(std::memory_order_relaxed) != kNoDiscard) {
        const size_t to = discardTo_.exchange(kNoDiscard, std::memory_order_acq_rel);
        if (to != kNoDiscard) read_.store(to, std::memory_order_release);
    }
    if (offset >= Available()) return false;
    // Both below the size: the place wraps at most once, no division per byte read.
    const size_t at = read_.load(std::memory_order_relaxed) + offset;
    const size_t size = Size();
    out = buffer_[at < size ? at : at - size];
    return true;
}

bool ReceiveRingBuffer::GetByte(uint8_t& out) {
    if (!PeekByte(out)) return false;
    const size_t read = read_.load(std::memory_order_relaxed);
    const size_t next = read + 1 == Size() ? 0 : read + 1;
    read_.store(next, std::memory_order_release);
    return true;
}

uint8_t* ReceiveRingBuffer::WritePointer() {
    return buffer_.get() + write_.load(std::memory_order_relaxed);
}

size_t ReceiveRingBuffer::ContiguousFree() const {
    const size_t size = Size();
    const size_t read = read_.load(std::memory_order_acquire);
    const size_t write = write_.load(std::memory_order_relaxed);
    if (size == 0) return 0;
    if (write < read) return read - write - 1;
    // Filling the last slot wraps write_ to 0, which would look empty if read_ were still 0.
    if (size - write == 1) return read != 0 ? 1 : 0;
    return size - write - 1;
}

bool ReceiveRingBuffer::HasFree(size_t count) const {
    return read_.load(std::memory_order_acquire) != 0 || ContiguousFree() >= count;
}

void ReceiveRingBuffer::AdvanceWrite(size_t count) {
    size_t write = write_.load(std::memory_order_relaxed) + count;
    // A count within ContiguousFree reaches the size at most, never beyond it, so wrapping always
    // lands on 0.
    if (write >= Size()) write = 0;
    write_.store(write, std::memory_order_release);
}

size_t ReceiveRingBuffer::Available() const {
    const size_t read = read_.load(std::memory_order_acquire);
    const size_t write = write_.load(std::memory_order_acquire);
    // With size 8, read 6 and write 2 this gives 4; the unsigned underflow cancels when the size
    // is added.
    return write < read ? write - read + Size() : write - read;
}
