#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// One monitor's EDID as the display system gave it: up to 1024 bytes, zeros
// after them. Only the vendor and product block (bytes 8 to 15) is used, so
// neither the checksum nor the extension count is looked at.
struct EdidBlock {
    static constexpr size_t kCapacity = 1024;

    // Copies at most kCapacity bytes of data; the rest stays zero.
    static EdidBlock FromBytes(std::span<const uint8_t> data);

    // Three letters from the big-endian manufacturer id at bytes 8-9.
    static std::string ManufacturerCode(const EdidBlock& block);
    // The letters, then the two id bytes: "SAM (0x4c 0x2d)".
    static std::string ManufacturerText(const EdidBlock& block);
    // Bytes 10-11, little-endian.
    static uint16_t ProductCode(const EdidBlock& block);
    // Bytes 12-15, little-endian, as signed 32 bits.
    static int32_t SerialNumber(const EdidBlock& block);

    std::array<uint8_t, kCapacity> bytes{};
};
