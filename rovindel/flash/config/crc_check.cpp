// Firmware validation against the image on bootloaders before version 2: every
// firmware block is handed to the device with command 1, which keeps a verdict
// in the first byte of the block data register.
#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/image/encrypted_file.h"

namespace rovindel {

namespace {

constexpr uint8_t kFirmwareCrc = 1;

}  // namespace

uint32_t ReflashFuncs::CrcStep() {
    if (bootloaderVersion >= 2) {
        RecordError(errors, ROVINDEL_ERR_CRC_NOT_SUPPORTED, 1,
                    "Bootloader CRC command not supported in V2 and new version, saw bootloader version %d\n",
                    bootloaderVersion);
        return ROVINDEL_ERR_CRC_NOT_SUPPORTED;
    }
    if (bootloaderVersion < 0) {
        RecordError(errors, ROVINDEL_ERR_LOCKDOWN_VERSION_UNKNOWN, 1, nullptr);
        return ROVINDEL_ERR_LOCKDOWN_VERSION_UNKNOWN;
    }
    const std::optional<FlashArea> firmware = FindFlashArea(kAreaUiFirmware);
    const uint32_t count = firmware ? firmware->blockCount : 0;
    // Each device block takes the image's block of the same number: the image
    // must hold exactly as many.
    if (const uint32_t sized = CheckImageFirmwareSize(); sized != 0) return sized;
    const uint8_t* image = this->image().GetArea(kImageAreaUiFirmware).data;
    for (uint32_t i = 0; i < count; ++i) {
        WriteFlashBlockNum(static_cast<uint16_t>(i));
        WriteFlashBlockData(image + size_t{i} * blockSize, blockSize);
        WriteFlashCommand_Simple(kFirmwareCrc, true);
        ReportProgress(kFirmwareCrc, i + 1, count);
    }
    uint8_t verdict = 0;
    ReadFlashBlockData(&verdict, 1);
    if (verdict != 0) {
        RecordError(errors, ROVINDEL_ERR_READ_FLASH_BLOCK_DATA_STATUS, 1, nullptr);
        return ROVINDEL_ERR_READ_FLASH_BLOCK_DATA_STATUS;
    }
    return 0;
}

}  // namespace rovindel
