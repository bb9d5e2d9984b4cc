/*
 * Works out where the parts of a flat image lie from its 256-byte header, and gives no layout if
 * one would end past the bytes. The checks run in order, because the presence map's place depends
 * on the area sizes and the extent of the page images on the map's contents.
 */
#include "rovindel/image/flat_layout.h"

#include "rovindel/engine/routines.h"

namespace rovindel {

namespace {

// Sizes come from the file as u32: add them in 64 bits so no sum wraps.
bool FitsInImage(uint64_t offset, uint64_t size, size_t count) {
    // Testing the offset first keeps the subtraction from wrapping: with 1000 bytes, offset 900
    // and size 200 fail, as only 100 remain.
    return offset <= count && size <= count - offset;
}

}  // namespace

uint32_t FlatLockdownSize(uint8_t version) {
    switch (version) {
        case 2: return 48;
        case 3:
        case 4: return 64;
        case 5:
        case 6: return 80;
        default: return 0;
    }
}

std::optional<FlatLayout> ReadFlatLayout(const uint8_t* bytes, size_t count) {
    if (bytes == nullptr || count < kFlatHeaderSize) return std::nullopt;
    FlatLayout layout;
    layout.flags = bytes[6];
    layout.version = bytes[7];
    if (layout.version > 7) return std::nullopt;
    layout.firmwareSize = ReadU32(bytes + 8);
    layout.configSize = ReadU32(bytes + 12);
    layout.lockdownSize = FlatLockdownSize(layout.version);
    layout.hasIdentification = (layout.flags & 0x01) != 0;
    layout.hasExtraArea = (layout.flags & 0x02) != 0;

    const uint64_t areasEnd = uint64_t{kFlatHeaderSize} + layout.firmwareSize + layout.configSize;
    if (!FitsInImage(0, areasEnd, count)) return std::nullopt;

    if (layout.hasExtraArea) {
        layout.extraOffset = ReadU32(bytes + 64);
        layout.extraSize = ReadU32(bytes + 68);
        if (!FitsInImage(layout.extraOffset, layout.extraSize, count)) return std::nullopt;
    }

    if (layout.version == 5 || layout.version == 6) {
        layout.hasPages = true;
        if (!FitsInImage(areasEnd, kFlatPageSize, count)) return std::nullopt;
        layout.presenceOffset = static_cast<size_t>(areasEnd);
        layout.pagesOffset = layout.presenceOffset + kFlatPageSize;
        // With F = 1024 and C = 256 the map starts at 1536 and the pages at 1792; three non-zero
        // entries then need 2560 bytes.
        for (size_t page = 0; page < kFlatPageSize; ++page) {
            if (bytes[layout.presenceOffset + page] != 0) ++layout.presentPages;
        }
        if (!FitsInImage(layout.pagesOffset, uint64_t{kFlatPageSize} * layout.presentPages, count)) return std::nullopt;
    }
    return layout;
}

}  // namespace rovindel
