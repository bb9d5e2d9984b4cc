// HID over USB: the bootloader configuration area carries the HID product and
// revision ids the bootloader enumerates with. When the image names others
// than the device reports, entries with the image's ids are appended, and a
// full area is erased once to make room.
#include "rovindel/flash/reflash_funcs.h"

namespace rovindel {

namespace {

uint16_t ProductIdOf(const CommunicationDetails& record) {
    return static_cast<uint16_t>(static_cast<uint32_t>(record.address) & 0xFFFF);
}

uint16_t RevisionIdOf(const CommunicationDetails& record) {
    return static_cast<uint16_t>(static_cast<uint32_t>(record.address) >> 16);
}

}  // namespace

void ReflashFuncs::UpdateBootloaderConfig() {
    if (!imageUiRecord) return;
    const uint16_t productId = ProductIdOf(*imageUiRecord);
    const uint16_t revisionId = RevisionIdOf(*imageUiRecord);
    const bool productDiffers = productId != identity.hidProductId;
    const bool revisionDiffers = revisionId != identity.hidVersion;
    if (!productDiffers && !revisionDiffers) return;
    if (!FindFlashArea(kAreaBootloaderConfig)) return;

    const int32_t selected = settings.configSelector;
    SelectFlashArea(kAreaBootloaderConfig);
    bool erased = false;
    for (;;) {
        ReadCurrentArea();
        const EntryWalk walk = WalkBootloaderEntries(bootloaderConfig);
        if (walk == EntryWalk::kCorrupt) {
            // Nothing is written over entries that cannot be told apart.
            OutputMessage(callbacks,
                          "[Warning] Bootloader configuration entries run past the area; the HID ids are not "
                          "updated\n");
            SelectFlashArea(selected);
            return;
        }
        // Signed: the entries that do not fit take it below 0.
        int64_t freeBytes = int64_t{bootloaderConfig.capacity} - int64_t{bootloaderConfig.used};
        if (productDiffers) AppendBootloaderEntry(bootloaderConfig, kHidProductIdEntry, productId, freeBytes);
        if (revisionDiffers) AppendBootloaderEntry(bootloaderConfig, kHidRevisionIdEntry, revisionId, freeBytes);
        if (freeBytes >= 0) break;
        if (erased) {
            RecordError(errors, ROVINDEL_ERR_BOOTLOADER_CONFIG_FULL, 1, nullptr);
            break;
        }
        OutputMessage(callbacks, "Bootloader configuration is full, erasing it...\n");
        EraseArea(kAreaBootloaderConfig);
        erased = true;
    }
    if (bootloaderConfig.appendLength != 0) {
        WriteConfigArea(false);
        if (!settings.keepMode) {
            OutputMessage(callbacks, "ProductID/RevisionID updated, program will exit automatically after reset\n");
            settings.keepMode = true;
        }
    }
    SelectFlashArea(selected);
}

}  // namespace rovindel
