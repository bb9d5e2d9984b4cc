#pragma once

#include <cstdint>
#include <vector>

// The bootloader configuration area: a run of entries, each a 16-bit header
// and data words, up to a header whose low byte is 0 (the free space).
namespace rovindel {

struct BootloaderConfigBuffer {
    std::vector<uint8_t> data;   // the area as read, with the entries appended
    uint32_t capacity = 0;       // bytes: the area's block count x block size
    uint32_t used = 0;           // offset of the first free byte
    uint32_t appendStart = 0;    // the entries appended in this run
    uint32_t appendLength = 0;
    uint16_t blockSize = 0;
};

// Header values of the entries the engine writes.
constexpr uint16_t kHidProductIdEntry = 0x100A;
constexpr uint16_t kHidRevisionIdEntry = 0x100B;

// An entry's size in bytes from its header and the word after it (used only
// for headers from 0xF000 up).
uint32_t BootloaderEntryBytes(uint16_t header, uint16_t following);

enum class EntryWalk {
    kFree,     // `used` is the offset of the free space
    kFull,     // the entries run to the end: `used` is the capacity
    kCorrupt,  // an entry (or its header or size word) runs past the area
};

// Walks the entries from the start of the buffer and sets `used`. Every read
// stays inside the capacity and the data.
EntryWalk WalkBootloaderEntries(BootloaderConfigBuffer& buffer);

// Appends a two-word entry (header, value) at `used` when `freeBytes` (taken
// down by the entry's size either way) stays at or above 0; whether it did.
bool AppendBootloaderEntry(BootloaderConfigBuffer& buffer, uint16_t header, uint16_t value, int64_t& freeBytes);

}  // namespace rovindel
