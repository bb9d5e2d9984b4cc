#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tplxapi/capture/usb/stream_interface.h"

// Bytes the reader looked at ahead of its reads, taken out of the receive ring to be
// seen: a small ring cannot hold the whole look-ahead, and the receive thread only
// adds to the ring as the reader makes room. Reads take these bytes first, in order.
//
// Only the reader's thread changes the store. A reset of the port throws the ring's
// bytes away; these go with them: the store remembers the port's discard count from
// before it took its first byte, and any later count drops what it holds.
class LookAheadStore {
  public:
    static constexpr size_t kCapacity = kPortLookAheadBytes;

    // Drops the bytes when the port has discarded since they were taken.
    void DropIfStale(uint64_t discards);
    // Adds a byte taken from the ring after `discards` was read; false when full.
    bool Append(uint8_t byte, uint64_t discards);
    bool Take(uint8_t& out);
    // The byte `offset` places after the next one; false while it is not held.
    bool At(size_t offset, uint8_t& out) const;
    void Clear();
    // Any thread may ask.
    size_t Count() const { return count_.load(std::memory_order_relaxed); }

  private:
    std::array<uint8_t, kCapacity> bytes_{};
    size_t first_ = 0;
    std::atomic<size_t> count_{0};
    uint64_t discards_ = 0;
};
