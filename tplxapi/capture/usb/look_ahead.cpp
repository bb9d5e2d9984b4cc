/*
 * Keeps the peeked bytes in a flat array, where first_ marks the next byte and new ones go behind
 * those held. Append compares discard counts itself; Take and At do not, so DropIfStale has to
 * come before them.
 */
#include "tplxapi/capture/usb/look_ahead.h"

#include <algorithm>

void LookAheadStore::DropIfStale(uint64_t discards) {
    if (Count() != 0 && discards != discards_) Clear();
}

bool LookAheadStore::Append(uint8_t byte, uint64_t discards) {
    DropIfStale(discards);
    const size_t count = Count();
    if (count == 0) {
        first_ = 0;
        discards_ = discards;
    }
    if (count >= kCapacity) return false;
    // Bytes taken leave room at the front only. The store is not full here, so first_ is above 0
    // and the move down frees space.
    if (first_ + count == kCapacity) {
        std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(first_), bytes_.end(), bytes_.begin());
        first_ = 0;
    }
    bytes_[first_ + count] = byte;
    count_.store(count + 1, std::memory_order_relaxed);
    return true;
}

bool LookAheadStore::Take(uint8_t& out) {
    const size_t count = Count();
    if (count == 0) return false;
    out = bytes_[first_++];
    count_.store(count - 1, std::memory_order_relaxed);
    return true;
}

bool LookAheadStore::At(size_t offset, uint8_t& out) const {
    if (offset >= Count()) return false;
    out = bytes_[first_ + offset];
    return true;
}

void LookAheadStore::Clear() {
    first_ = 0;
    count_.store(0, std::memory_order_relaxed);
}
