#pragma once

#include <cstdint>
#include <vector>

// One flash area of the device, as its block information describes it.
namespace rovindel {

enum : int32_t {
    kAreaUiConfig = 0,
    kAreaPermanentConfig = 1,
    kAreaBootloaderConfig = 2,
    kAreaDisplayConfig = 3,
    kAreaGuestCode = 4,
    kAreaUiFirmware = 5,
};

struct FlashArea {
    int32_t type = kAreaUiFirmware;
    uint16_t blockCount = 0;
    uint16_t blockSize = 0;
    std::vector<uint8_t> data;  // filled by the commands that use the area
    bool dataPresent = false;

    // Counts and sizes are 16-bit each: the product always fits.
    uint32_t Bytes() const { return uint32_t{blockCount} * blockSize; }
};

}  // namespace rovindel
