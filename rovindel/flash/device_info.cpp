// The flash geometry: flash properties, block size and the block counts of
// every area, read into the engine's area list.
#include <utility>

#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/transport/rmi_registers.h"

namespace rovindel {

namespace {
constexpr const char* kWhere = "ReflashFuncs::QueryDeviceInfo";
}  // namespace

// A null image is replaced by a fresh one from MakeEngineImage, so image_ is set before the body
// gives it the error context it shares with the engine.
ReflashFuncs::ReflashFuncs(ErrorContext* errors, std::unique_ptr<EngineImage> image)
    : RMIFuncs(errors), image_(image ? std::move(image) : MakeEngineImage()) {
    image_->SetErrorContext(errors);
}

ReflashFuncs::~ReflashFuncs() = default;

uint32_t ReflashFuncs::QueryDeviceInfo() {
    WritePageSelect(0);
    ReadPageDescriptionTable(true);
    ReadDeviceIntStatus();
    ReadDeviceStatus();

    uint8_t properties = 0;
    RecordTplxError(errors, ReadRegister(registers.flashProperties, &properties, 1), kReadTrace, kWhere,
                    registers.flashProperties, 1);
    const uint8_t optional[3] = {kPropertyPermanent, kPropertyBootloaderConfig, kPropertyDisplay};
    const int32_t optionalTypes[3] = {kAreaPermanentConfig, kAreaBootloaderConfig, kAreaDisplayConfig};
    uint32_t present = 0;
    for (uint8_t bit : optional) present += (properties & bit) != 0 ? 1 : 0;
    // Block size, then two bytes per count: UI firmware, UI configuration, then
    // the optional areas; read whole in (2 + n) x 4 bytes.
    uint8_t info[20] = {};
    // With all three optional areas this is (2 + 3) * 4 = 20 bytes, exactly the size of info; a
    // fourth would need a larger buffer.
    const uint32_t length = (2 + present) * 4;
    RecordTplxError(errors, ReadRegister(registers.blockSize, info, length), kReadTrace, kWhere, registers.blockSize,
                    static_cast<int>(length));
    // Little-endian: bytes 0x80, 0x01 at info[2] and info[3] make word(1) 0x0180, or 384 blocks.
    auto word = [&info](uint32_t index) { return static_cast<uint16_t>(info[2 * index] | info[2 * index + 1] << 8); };
    blockSize = word(0);
    if (blockSize == 0) {
        // Every block transfer divides by it and sizes its buffers from it.
        RecordError(errors, ROVINDEL_ERR_GENERIC, 1, "The device reports a flash block size of 0\n");
        return ROVINDEL_ERR_GENERIC;
    }
    // A repeated query must not append to the old list, and an index into that list means nothing
    // once it is gone.
    areas.clear();
    currentArea = -1;
    areas.push_back(FlashArea{kAreaUiFirmware, word(1), blockSize, {}, false});
    areas.push_back(FlashArea{kAreaUiConfig, word(2), blockSize, {}, false});
    uint32_t next = 3;
    for (int i = 0; i < 3; ++i) {
        // next moves on for present areas alone: with a bootloader but no permanent configuration,
        // the bootloader count is word 3, not word 4.
        if (properties & optional[i]) areas.push_back(FlashArea{optionalTypes[i], word(next++), blockSize, {}, false});
    }
    if (properties & kPropertyQuery4) {
        uint8_t query4 = 0;
        RecordTplxError(errors, ReadRegister(registers.query4, &query4, 1), kReadTrace, kWhere, registers.query4, 1);
        if (query4 & 0x01) {
            uint8_t count[2] = {};
            RecordTplxError(errors, ReadRegister(registers.guestCodeCount, count, 2), kReadTrace, kWhere,
                            registers.guestCodeCount, 2);
            areas.push_back(
                FlashArea{kAreaGuestCode, static_cast<uint16_t>(count[0] | count[1] << 8), blockSize, {}, false});
        }
    }
    // The list was rebuilt, so the index of the chosen area has to be found again.
    SelectFlashArea(settings.configSelector);
    return 0;
}

// Stores a selector of 1 to 3, or 0 for other types, yet looks the area up by the type given. A
// type the device lacks leaves currentArea at -1, and CurrentArea then returns null.
void ReflashFuncs::SelectFlashArea(int32_t type) {
    settings.configSelector =
        type == kAreaPermanentConfig || type == kAreaBootloaderConfig || type == kAreaDisplayConfig ? type : 0;
    currentArea = -1;
    for (size_t i = 0; i < areas.size(); ++i) {
        if (areas[i].type == type) currentArea = static_cast<int32_t>(i);
    }
}

// Hands out a copy, so filling its data does not reach the list; CurrentArea gives access to the
// listed area itself.
std::optional<FlashArea> ReflashFuncs::FindFlashArea(int32_t type) const {
    for (const FlashArea& area : areas) {
        if (area.type == type) return area;
    }
    return std::nullopt;
}

// The pointer goes into areas and is stale after the next QueryDeviceInfo.
FlashArea* ReflashFuncs::CurrentArea() {
    if (currentArea < 0 || static_cast<size_t>(currentArea) >= areas.size()) return nullptr;
    return &areas[static_cast<size_t>(currentArea)];
}

uint32_t ReflashFuncs::GetConfigAreaSelector() {
    switch (settings.configSelector) {
        case kAreaUiConfig: return 0x00;
        case kAreaPermanentConfig: return 0x20;
        case kAreaBootloaderConfig: return 0x40;
        case kAreaDisplayConfig: return 0x60;
        default: return 8160;
    }
}

}  // namespace rovindel
