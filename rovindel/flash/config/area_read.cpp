// Reading a configuration area block by block (command 5), and the steps of
// the commands that read an area to a file or write one from the image.
#include <new>
#include <string>

#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/image/encrypted_file.h"

namespace rovindel {

namespace {

constexpr uint8_t kConfigRead = 5;

}  // namespace

// The returned reference is to the area's own buffer, so its bytes last only until the next read
// or fill of that area.
const std::vector<uint8_t>& ReflashFuncs::ReadCurrentArea() {
    FlashArea* area = CurrentArea();
    if (area == nullptr) Fail(ROVINDEL_ERR_CONFIG_SIZE, "The device has no configuration area of the kind selected\n");
    const bool bootloaderArea = area->type == kAreaBootloaderConfig;
    std::vector<uint8_t>& buffer = bootloaderArea ? bootloaderConfig.data : area->data;
    try {
        buffer.assign(area->Bytes(), 0);
    } catch (const std::bad_alloc&) {
        Fail(ROVINDEL_ERR_CONFIG_ALLOCATION);
    }
    // The old offsets describe the previous contents, so each read restarts them at 0;
    // WalkBootloaderEntries then finds the used size. UpdateBootloaderConfig relies on this when
    // it reads again after an erase.
    if (bootloaderArea) {
        bootloaderConfig.capacity = area->Bytes();
        bootloaderConfig.blockSize = area->blockSize;
        bootloaderConfig.used = 0;
        bootloaderConfig.appendStart = 0;
        bootloaderConfig.appendLength = 0;
    }
    // Stays false until every block is in and, for the display area, the reset has succeeded, so a
    // read that throws midway does not leave a part-filled buffer marked as present.
    area->dataPresent = false;
    const bool display = area->type == kAreaDisplayConfig;
    if (display) {
        // The display configuration is read from the bootloader.
        const uint32_t entered = EnterBootloader(true);
        if (entered != 0) {
            WriteErrorText(errors, entered, "re-enable of bootloader failed\n");
            throw static_cast<ERovindelError>(entered);
        }
    }
    const uint32_t size = area->blockSize;
    for (uint32_t i = 0; i < area->blockCount; ++i) {
        // The block number is set before the read command, and the data is fetched after it. With
        // 16-byte blocks, block 3 lands at offset 48.
        WriteFlashBlockNum(static_cast<uint16_t>(i));
        WriteFlashCommand_Simple(kConfigRead, true);
        ReadFlashBlockData(buffer.data() + size_t{i} * size, size);
        ReadDeviceIntStatus();
    }
    if (display) {
        const uint32_t reset = ResetAndCheck();
        if (reset != 0) {
            WriteErrorText(errors, reset, "disable bootloader mode failed\n");
            throw static_cast<ERovindelError>(reset);
        }
    }
    area->dataPresent = true;
    return buffer;
}

uint32_t ReflashFuncs::ReadConfigurationStep() {
    const std::vector<uint8_t>& bytes = ReadCurrentArea();
    // Taken after the device read, so a changed count below means that WriteToFile recorded
    // something.
    const uint64_t mark = errors != nullptr ? errors->recorded : 0;
    if (!image().WriteToFile(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        // The caller shows only the last record: it carries the image's own
        // record along, which names the file and says why it was not written.
        std::string cause;
        if (errors != nullptr && errors->recorded != mark && !errors->records.empty()) {
            cause = errors->records.back().text;
        }
        RecordError(errors, ROVINDEL_ERR_WRITE_CONFIG_FILE, 1, "Unable to write config to file\n%s", cause.c_str());
        return ROVINDEL_ERR_WRITE_CONFIG_FILE;
    }
    return 0;
}

uint32_t ReflashFuncs::WriteConfigurationFromImageStep() {
    // A missing area counts as 0 bytes, so an image configuration of 512 bytes is then refused
    // with both sizes in the text.
    const std::optional<FlashArea> uiConfig = FindFlashArea(kAreaUiConfig);
    const uint32_t deviceSize = uiConfig ? uiConfig->Bytes() : 0;
    const ImageAreaView config = image().GetArea(kImageAreaUiConfig);
    if (config.data == nullptr || config.size != deviceSize) {
        RecordError(errors, ROVINDEL_ERR_IMAGE_SIZE, 1,
                    "Config size read from image : %d, read from device : %d.\nMake sure you are using the correct "
                    "image file.\n",
                    static_cast<int>(config.size), static_cast<int>(deviceSize));
        return ROVINDEL_ERR_IMAGE_SIZE;
    }
    // This fills the selected area and checks the size against it again. The lookup above went by
    // type, so the UI configuration has to be the selected area.
    TakeAreaData(config.data, config.size);
    WriteConfigArea(true);
    return 0;
}

}  // namespace rovindel
