#pragma once

#include <array>
#include <cstdint>
#include <optional>

// The four registers an adapter samples continuously, and what the caller has
// been told of them.
struct MonitoredRegisters {
    static constexpr int kEntries = 4;
    struct Entry {
        uint16_t previous = 0;
        int32_t reg = -1;  // -1: free
        uint16_t current = 0;
    };

    std::array<Entry, kEntries> entries{};
    int readPosition = 0;
    bool active = false;
    std::optional<uint16_t> base;  // the monitor block in the ASIC, read on the first add

    int FirstFree() const;
    int Find(uint16_t reg) const;
    bool AnyUsed() const;
    // Stores a value the adapter sent for entry `index`; true when a used entry changed.
    bool Update(int index, uint16_t value);
    // The next used entry, from the read position on, whose value changed since it was
    // last reported; it counts as reported then.
    bool NextChange(uint16_t* reg, uint16_t* value);
};
