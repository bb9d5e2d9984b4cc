/*
 * Measures, walks and extends the packed entries of a bootloader configuration held in memory. The
 * walk has to come first, because it finds the free offset at which an append writes. Appends then
 * advance that offset and widen the range recorded for them.
 */
#include "rovindel/flash/config/bootloader_entries.h"

namespace rovindel {

namespace {

uint16_t WordAt(const std::vector<uint8_t>& data, uint32_t offset) {
    return static_cast<uint16_t>(data[offset] | data[offset + 1] << 8);
}

}  // namespace

// The size covers header and data words, plus one word when bit 0x0200 is set. Header 0x100A gives
// 2 words, so 4 bytes; 0x3200 gives 4 + 1 = 5, rounded up to 6, so 12 bytes.
uint32_t BootloaderEntryBytes(uint16_t header, uint16_t following) {
    uint32_t words = 0;
    if (header >= 0xF000) {
        words = uint32_t{following} + 2;
    } else if (header >= 0x1000) {
        words = header / 4096u + 1;
    } else {
        words = 2;
    }
    if (header & 0x0200) ++words;
    words += words & 1;  // rounded up to even
    return words * 2;
}

EntryWalk WalkBootloaderEntries(BootloaderConfigBuffer& buffer) {
    const uint32_t end = buffer.capacity < buffer.data.size() ? buffer.capacity
                                                              : static_cast<uint32_t>(buffer.data.size());
    uint32_t offset = 0;
    while (offset < end) {
        // A single byte left cannot hold a header: nothing more fits.
        if (end - offset < 2) break;
        const uint16_t header = WordAt(buffer.data, offset);
        if ((header & 0xFF) == 0) {
            buffer.used = offset;
            return EntryWalk::kFree;
        }
        uint16_t following = 0;
        if (header >= 0xF000) {
            if (end - offset < 4) return EntryWalk::kCorrupt;
            following = WordAt(buffer.data, offset + 2);
        }
        const uint32_t bytes = BootloaderEntryBytes(header, following);
        // Compared with what is left instead of adding to the offset, so nothing can wrap; `used`
        // keeps its old value on this return.
        if (bytes > end - offset) return EntryWalk::kCorrupt;
        offset += bytes;
    }
    buffer.used = end;
    return EntryWalk::kFull;
}

bool AppendBootloaderEntry(BootloaderConfigBuffer& buffer, uint16_t header, uint16_t value, int64_t& freeBytes) {
    const uint32_t bytes = BootloaderEntryBytes(header, 0);
    // Taken down even when the entry does not fit, so the caller sees the shortage: 4 free bytes
    // and two 4-byte entries end at -4.
    freeBytes -= bytes;
    if (freeBytes < 0 || buffer.used + bytes > buffer.data.size()) return false;
    uint8_t* at = buffer.data.data() + buffer.used;
    at[0] = static_cast<uint8_t>(header);
    at[1] = static_cast<uint8_t>(header >> 8);
    at[2] = static_cast<uint8_t>(value);
    at[3] = static_cast<uint8_t>(value >> 8);
    for (uint32_t i = 4; i < bytes; ++i) at[i] = 0;
    if (buffer.appendLength == 0) buffer.appendStart = buffer.used;
    buffer.used += bytes;
    buffer.appendLength = buffer.used - buffer.appendStart;
    return true;
}

}  // namespace rovindel
