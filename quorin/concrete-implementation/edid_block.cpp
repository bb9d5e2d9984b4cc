/*
 * Picks the vendor and product fields out of a raw EDID block at fixed byte offsets. The array
 * always has its full capacity, so the getters index it without a length check, and fields the
 * source data did not reach read as zeros.
 */
#include "quorin/concrete-implementation/edid_block.h"

#include <algorithm>
#include <cstdio>

EdidBlock EdidBlock::FromBytes(std::span<const uint8_t> data) {
    EdidBlock block;
    std::copy_n(data.begin(), std::min(data.size(), kCapacity), block.bytes.begin());
    return block;
}

std::string EdidBlock::ManufacturerCode(const EdidBlock& block) {
    const uint8_t high = block.bytes[8];
    const uint8_t low = block.bytes[9];
    std::string code(3, '\0');
    // The id packs three five-bit numbers, 1 standing for A: 0x4c 0x2d gives 19, 1 and 13, hence
    // "SAM".
    code[0] = static_cast<char>(0x40 + ((high >> 2) & 0x1F));
    code[1] = static_cast<char>(0x40 + ((high & 0x03) << 3) + (low >> 5));
    code[2] = static_cast<char>(0x40 + (low & 0x1F));
    return code;
}

std::string EdidBlock::ManufacturerText(const EdidBlock& block) {
    char ids[24];
    std::snprintf(ids, sizeof ids, " (0x%02x 0x%02x)", block.bytes[8], block.bytes[9]);
    return ManufacturerCode(block) + ids;
}

uint16_t EdidBlock::ProductCode(const EdidBlock& block) {
    return static_cast<uint16_t>(block.bytes[10] | (block.bytes[11] << 8));
}

int32_t EdidBlock::SerialNumber(const EdidBlock& block) {
    // Each byte is widened to unsigned first; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    const uint32_t serial = static_cast<uint32_t>(block.bytes[12]) | (static_cast<uint32_t>(block.bytes[13]) << 8) |
                            (static_cast<uint32_t>(block.bytes[14]) << 16) |
                            (static_cast<uint32_t>(block.bytes[15]) << 24);
    return static_cast<int32_t>(serial);
}
