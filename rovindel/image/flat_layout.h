#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace rovindel {

// Where everything lies in a flat image (versions 0-7 in byte 7; 2-6 carry
// descriptors and lockdown data). Offsets are from the start of the file.
struct FlatLayout {
    uint8_t version = 0;
    uint8_t flags = 0;
    uint32_t firmwareSize = 0;        // F, at 256
    uint32_t configSize = 0;          // C, at 256 + F
    uint32_t lockdownSize = 0;        // L; 0 when the version has no lockdown or descriptors
    bool hasIdentification = false;   // flag bit 0: offsets 26, 48, 80
    bool hasExtraArea = false;        // flag bit 1
    uint32_t extraOffset = 0;
    uint32_t extraSize = 0;
    bool hasPages = false;            // versions 5 and 6
    size_t presenceOffset = 0;        // 256 + F + C
    size_t pagesOffset = 0;           // 512 + F + C
    uint32_t presentPages = 0;
};

constexpr size_t kFlatHeaderSize = 256;
constexpr size_t kFlatPageSize = 256;
constexpr size_t kFlatDescriptorSize = 16;

// Lockdown size by version: 0 for versions without descriptors.
uint32_t FlatLockdownSize(uint8_t version);

// The layout of these bytes, or none when the header is short, the version byte
// is not 0-7, or an area, the presence map or a page image ends past the bytes.
// Checks sizes only, not the checksum.
std::optional<FlatLayout> ReadFlatLayout(const uint8_t* bytes, size_t count);

}  // namespace rovindel
