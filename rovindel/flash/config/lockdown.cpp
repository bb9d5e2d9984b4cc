// Lockdown: the lockdown data written block by block with command 4, after
// which the device counts as locked and the bus takes the lockdown settings.
#include "rovindel/flash/reflash_funcs.h"
#include "rovindel/image/encrypted_file.h"

namespace rovindel {

namespace {

constexpr uint8_t kLockdownWrite = 4;

}  // namespace

uint32_t ReflashFuncs::WriteLockdown(const uint8_t* data, uint32_t size) {
    if (data == nullptr || size == 0) Fail(ROVINDEL_ERR_GENERIC, "No lockdown data.");
    if (bootloaderVersion < 2) {
        Fail(ROVINDEL_ERR_LOCKDOWN_NEEDS_V2,
             "Bootloader lockdown command supported in V2 and newer version, saw bootloader version %d\n",
             bootloaderVersion);
    }
    if (!unlocked) Fail(ROVINDEL_ERR_NOT_UNLOCKED);
    // Only whole blocks are written: a partial block would be dropped unseen.
    if (blockSize == 0 || size % blockSize != 0) {
        Fail(ROVINDEL_ERR_CONFIG_SIZE, "Lockdown data of %u bytes is not a whole number of %u-byte blocks\n", size,
             static_cast<unsigned>(blockSize));
    }
    const uint32_t blocks = size / blockSize;
    WriteFlashBlockNum(0);
    for (uint32_t i = 0; i < blocks; ++i) {
        WriteFlashBlockData(data + size_t{i} * blockSize, blockSize);
        WriteFlashCommand_Simple(kLockdownWrite, true);
    }
    lockedDownNow = true;
    unlocked = false;
    return 0;
}

uint32_t ReflashFuncs::LockdownStep(uint32_t mcu) {
    const ImageAreaView lockdown = image().GetArea(kImageAreaLockdown);
    try {
        return WriteLockdown(lockdown.data, lockdown.size);
    } catch (ERovindelError code) {
        WriteErrorText(errors, code, "Lockdown of bootloader failed on MCU %d\n", static_cast<int>(mcu));
        return code;
    }
}

}  // namespace rovindel
