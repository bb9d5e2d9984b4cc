// The guest code: the image's guest-code area erased into and written to the
// device's (commands 11 and 12).
#include "rovindel/flash/reflash_funcs.h"

namespace rovindel {

namespace {

constexpr uint8_t kGuestCodeWrite = 12;
constexpr int kImageGuestCode = 3;

}  // namespace

uint32_t ReflashFuncs::GuestCodeUpdate() {
    const std::optional<FlashArea> device = FindFlashArea(kAreaGuestCode);
    if (!device) {
        RecordError(errors, ROVINDEL_ERR_DEVICE_NO_GUEST_CODE, 1, "Device not contain guest code area\n");
        return ROVINDEL_ERR_DEVICE_NO_GUEST_CODE;
    }
    const ImageAreaView guest = image().GetArea(kImageGuestCode);
    if (guest.data == nullptr) {
        OutputMessage(callbacks, "Guest code area will not be updated because no guest code is found in .img\n");
        RecordError(errors, ROVINDEL_ERR_IMAGE_NO_GUEST_CODE, 1, "Image file not contain guest code area\n");
        return ROVINDEL_ERR_IMAGE_NO_GUEST_CODE;
    }
    // The blocks are taken from the image's area: it must hold every one of them.
    if (guest.size != device->Bytes()) {
        RecordError(errors, ROVINDEL_ERR_CONFIG_SIZE, 1,
                    "Configuration size (%ld bytes) does not match device (%ld bytes)\n",
                    static_cast<long>(guest.size), static_cast<long>(device->Bytes()));
        return ROVINDEL_ERR_CONFIG_SIZE;
    }
    OutputMessage(callbacks, "Update guest code area\n");
    EraseArea(kAreaGuestCode);
    WriteBlocks(kGuestCodeWrite, guest.data, device->blockCount);
    return 0;
}

}  // namespace rovindel
