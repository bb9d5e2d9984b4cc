// Configuration data from a caller or the image into the current area's
// buffer, checked against the area before anything reaches the device.
#include <new>

#include "rovindel/flash/config/area_fill.h"
#include "rovindel/flash/reflash_funcs.h"

namespace rovindel {

namespace {

constexpr const char* kSizeText = "Configuration size (%ld bytes) does not match device (%ld bytes)\n";

// The buffer a write of the area takes its blocks from: the bootloader
// configuration has its own, written whole when it comes from a caller.
std::vector<uint8_t>& AreaBuffer(FlashArea& area, BootloaderConfigBuffer& bootloaderConfig) {
    if (area.type != kAreaBootloaderConfig) return area.data;
    bootloaderConfig.capacity = area.Bytes();
    bootloaderConfig.blockSize = area.blockSize;
    bootloaderConfig.used = area.Bytes();
    bootloaderConfig.appendStart = 0;
    bootloaderConfig.appendLength = area.Bytes();
    return bootloaderConfig.data;
}

}  // namespace

void ReflashFuncs::FillAreaFromData(const uint8_t* data, uint32_t size) {
    FlashArea* area = CurrentArea();
    if (area == nullptr) Fail(ROVINDEL_ERR_GUEST_CODE_AREA_MISSING, "Image file not contain guest code area\n");
    // Nothing is copied past the area: longer data is refused, not cut.
    if (size > area->Bytes() || area->Bytes() < 4) {
        Fail(ROVINDEL_ERR_CONFIG_SIZE, kSizeText, static_cast<long>(size), static_cast<long>(area->Bytes()));
    }
    std::vector<uint8_t> filled;
    try {
        filled.resize(area->Bytes());
    } catch (const std::bad_alloc&) {
        Fail(ROVINDEL_ERR_CONFIG_ALLOCATION);
    }
    FillWithChecksum(filled, data, size);
    AreaBuffer(*area, bootloaderConfig) = std::move(filled);
    area->dataPresent = true;
}

void ReflashFuncs::TakeAreaData(const uint8_t* data, uint32_t size) {
    FlashArea* area = CurrentArea();
    if (area == nullptr) Fail(ROVINDEL_ERR_CONFIG_SIZE, "The device has no configuration area of the kind selected\n");
    if (data == nullptr || size != area->Bytes()) {
        Fail(ROVINDEL_ERR_CONFIG_SIZE, kSizeText, static_cast<long>(size), static_cast<long>(area->Bytes()));
    }
    try {
        AreaBuffer(*area, bootloaderConfig).assign(data, data + size);
    } catch (const std::bad_alloc&) {
        Fail(ROVINDEL_ERR_CONFIG_ALLOCATION);
    }
    area->dataPresent = true;
}

}  // namespace rovindel
