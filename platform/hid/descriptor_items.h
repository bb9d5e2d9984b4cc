#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The item encoding of a HID report descriptor (HID 1.11, section 6.2.2), shared by every parser of
// report descriptors in the toolkit.
namespace platform {

struct HidItem {
    size_t offset = 0;     // of the prefix byte
    uint8_t prefix = 0;
    uint8_t type = 0;      // 0 main, 1 global, 2 local, 3 reserved (the long-item prefix included)
    uint8_t tag = 0;       // prefix bits 4-7, shifted down
    bool isLong = false;   // prefix 0xFE: data size and long tag in the next two bytes
    std::span<const uint8_t> data;  // the item's data bytes

    // The data read as an unsigned little-endian number; 0 without data.
    uint32_t Unsigned() const {
        uint32_t value = 0;
        for (size_t i = 0; i < data.size() && i < 4; ++i) value |= static_cast<uint32_t>(data[i]) << (8 * i);
        return value;
    }
};

enum class HidItemRead { kItem, kEnd, kTruncated };

// Reads the item at `pos` and moves `pos` past it. kEnd when no bytes remain; kTruncated (pos
// unchanged) when fewer bytes remain than the item needs.
inline HidItemRead ReadHidItem(std::span<const uint8_t> bytes, size_t& pos, HidItem& item) {
    if (pos >= bytes.size()) return HidItemRead::kEnd;
    const size_t left = bytes.size() - pos;
    item = HidItem{};
    item.offset = pos;
    item.prefix = bytes[pos];
    if (item.prefix == 0xFE) {
        if (left < 3) return HidItemRead::kTruncated;
        const size_t size = bytes[pos + 1];
        if (left - 3 < size) return HidItemRead::kTruncated;
        item.type = 3;
        item.tag = bytes[pos + 2];
        item.isLong = true;
        item.data = bytes.subspan(pos + 3, size);
        pos += 3 + size;
        return HidItemRead::kItem;
    }
    static constexpr size_t kSizes[4] = {0, 1, 2, 4};
    const size_t size = kSizes[item.prefix & 0x03];
    if (left - 1 < size) return HidItemRead::kTruncated;
    item.type = (item.prefix >> 2) & 0x03;
    item.tag = item.prefix >> 4;
    item.data = bytes.subspan(pos + 1, size);
    pos += 1 + size;
    return HidItemRead::kItem;
}

}  // namespace platform
