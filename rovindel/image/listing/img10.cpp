// Building a container image from listing fields.
#include "rovindel/image/listing/img10.h"

#include <limits>

#include "rovindel/image/checksum.h"
#include "rovindel/image/listing/say.h"

namespace rovindel {

namespace {

// The container id of a listing field type, by bootloader major version.
int ContainerIdFor(int type, uint8_t version) {
    // Types 11, 14, 15 and 16 change container with the version. Type 15, for instance, becomes
    // core code at version 7 and the UI container at version 6. A type that is not listed gives
    // -1, which assembleImage turns into its error.
    const bool v7 = version >= 7;
    switch (type) {
        case 0:
            return ID_BOOTLOADER_CONTAINER;
        case 10:
            return ID_BOOTLOADER_IMAGE_CONTAINER;
        case 11:
            return v7 ? ID_GLOBAL_PARAMETERS_CONTAINER : ID_BOOTLOADER_CONFIGURATION_CONTAINER;
        case 12:
            return ID_BOOTLOADER_PROTOCOL_DESCRIPTOR_CONTAINER;
        case 13:
            return ID_UI_PROTOCOL_DESCRIPTOR_CONTAINER;
        case 14:
            return v7 ? ID_DEVICE_CONFIGURATION_CONTAINER : ID_BOOTLOADER_LOCKDOWN_INFORMATION_CONTAINER;
        case 15:
            return v7 ? ID_CORE_CODE_CONTAINER : ID_UI_CONTAINER;
        case 16:
            return v7 ? ID_CORE_CONFIGURATION_CONTAINER : ID_UI_CONFIGURATION;
        case 17:
            return ID_RMI_SELF_DISCOVERY_CONTAINER;
        case 18:
            return ID_RMI_PAGE_CONTENT_CONTAINER;
        case 19:
            return ID_GUEST_CODE_CONTAINER;
        case 21:
            return ID_GENERAL_INFORMATION_CONTAINER;
        case 22:
            return ID_FLASH_CONFIGURATION_CONTAINER;
        case 23:
            return ID_DISPLAY_CONFIGURATION_CONTAINER;
        case 25:
            return ID_CUSTOMER_SERIALIZATION_CONTAINER;
        case 26:
            return ID_EXTERNAL_TOUCH_AFE_CONFIGURATION_CONTAINER;
        default:
            return -1;
    }
}

// Descriptor and content together are rounded up, so the next container starts on a 16-byte step.
// The sum is made in 64 bits so that BuildImage can compare the total with the 32-bit limit before
// anything wraps.
uint64_t PlacedSize(size_t contentLength) {
    return RoundUp16(uint64_t{kContainerDescriptorSize} + contentLength);
}

}  // namespace

KivraImg10::KivraImg10(ContainerTextSink sink) : sink_(std::move(sink)) {}

// Leaves version_ and the sink as they are. The version picks the ids inside assembleImage, so it
// must be set before the first field is added.
void KivraImg10::Clear() {
    containers_.clear();
    top_ = Built{};
    hasTop_ = false;
    topSlot_ = 0;
    bootloaderImageAt_ = bootloaderConfigAt_ = lockdownAt_ = 0;
    pageOffsets_.clear();
    bytes_.clear();
}

int KivraImg10::assembleImage(int type, const uint8_t* bytes, uint32_t length) {
    const int id = ContainerIdFor(type, version_);
    if (id < 0) {
        Say(sink_, "[Error] %s : filed %d not handled\n", "KivraImg10::assembleImage", type);
        return -1;
    }
    Built container;
    container.descriptor.SetId(static_cast<uint16_t>(id));
    // For type 0, `length` counts sub-containers, not bytes: 3 gives the content header plus 12
    // bytes of slots. `bytes` is then either null or at least two readable bytes. The slots stay
    // zero until PlaceContainer knows the offsets.
    if (type == 0) {
        // Version bytes, two zeros, then one offset slot per sub-container.
        container.content.assign(kBootloaderContentHeaderSize + 4 * uint64_t{length}, 0);
        for (size_t i = 0; i < 2 && bytes != nullptr; ++i) container.content[i] = bytes[i];
    } else if (length != 0) {
        container.content.assign(bytes, bytes + length);
    }
    if (type == 10 && version_ > 6) container.descriptor.bytes[6] = 1;
    containers_.push_back(std::move(container));
    return 0;
}

// `entries` fixes how many offsets the top level can hold. The slots start at zero, and
// FindGuestCode takes a zero slot as the end of the list.
void KivraImg10::CreateTopLevel(uint32_t entries) {
    top_ = Built{};
    top_.descriptor.SetId(ID_TOP_LEVEL_CONTAINER);
    top_.content.assign(4 * uint64_t{entries}, 0);
    hasTop_ = true;
}

// An offset beyond the last slot is dropped. With 2 entries the content is 8 bytes: slot 1 fills
// bytes 4 to 7, and slot 2 would need 12 bytes, so nothing is written.
void KivraImg10::TakeTopLevelSlot(uint32_t at) {
    if (4 * uint64_t{topSlot_} + 4 <= top_.content.size()) PutU32(top_.content.data() + 4 * topSlot_, at);
    ++topSlot_;
}

// Containers are placed in the order they were assembled, and a parent can only list offsets
// already recorded. The bootloader's image, configuration and lockdown containers must therefore
// come before the bootloader container, and page contents before the self-discovery container.
void KivraImg10::PlaceContainer(Built& container, uint32_t* offset) {
    const uint32_t at = *offset;
    // Zero means that no such container was placed, since offset 0 belongs to the image header.
    // Such values are skipped without leaving a gap: {0x100, 0, 0x300} fills two neighbouring
    // slots with 0x100 and 0x300.
    auto fill = [&container](size_t from, const std::vector<uint32_t>& offsets) {
        size_t slot = from;
        for (uint32_t value : offsets) {
            if (value == 0) continue;
            if (slot + 4 > container.content.size()) break;
            PutU32(container.content.data() + slot, value);
            slot += 4;
        }
    };
    switch (container.descriptor.Id()) {
        case ID_BOOTLOADER_CONTAINER:
            fill(kBootloaderContentHeaderSize, {bootloaderImageAt_, bootloaderConfigAt_, lockdownAt_});
            TakeTopLevelSlot(at);
            break;
        case ID_BOOTLOADER_IMAGE_CONTAINER:
            bootloaderImageAt_ = at;
            break;
        case ID_BOOTLOADER_CONFIGURATION_CONTAINER:
        case ID_GLOBAL_PARAMETERS_CONTAINER:
            bootloaderConfigAt_ = at;
            break;
        case ID_BOOTLOADER_LOCKDOWN_INFORMATION_CONTAINER:
        case ID_DEVICE_CONFIGURATION_CONTAINER:
            lockdownAt_ = at;
            break;
        case ID_RMI_PAGE_CONTENT_CONTAINER:
            pageOffsets_.push_back(at);
            break;
        case ID_RMI_SELF_DISCOVERY_CONTAINER:
            fill(0, pageOffsets_);
            TakeTopLevelSlot(at);
            break;
        // The header field points at the top level, so it takes no slot of its own.
        case ID_TOP_LEVEL_CONTAINER:
            break;
        default:
            TakeTopLevelSlot(at);
            break;
    }
    // The narrowing loses nothing, because BuildImage has already held the whole image to 32 bits.
    const uint32_t length = static_cast<uint32_t>(container.content.size());
    container.descriptor.SetContentLength(length);
    container.descriptor.SetContentOffset(length != 0 ? at + static_cast<uint32_t>(kContainerDescriptorSize)
                                                      : 0);
    // Must come after the offsets are filled in above, as they are part of the content being
    // summed.
    container.descriptor.SetChecksum(ContentChecksum(container.content.data(), length));
    std::copy(container.descriptor.bytes.begin(), container.descriptor.bytes.end(), bytes_.begin() + at);
    std::copy(container.content.begin(), container.content.end(),
              bytes_.begin() + at + kContainerDescriptorSize);
    *offset = at + static_cast<uint32_t>(PlacedSize(length));
}

uint32_t KivraImg10::BuildImage() {
    if (!hasTop_) CreateTopLevel(0);
    // Sized before anything is written: every container lands inside.
    uint64_t size = kContainerHeaderSize + PlacedSize(top_.content.size());
    for (const Built& container : containers_) size += PlacedSize(container.content.size());
    if (size > std::numeric_limits<uint32_t>::max()) {
        Say(sink_, "error, the image would be larger than 4 GiB\n");
        bytes_.clear();
        return 0;
    }
    bytes_.assign(static_cast<size_t>(size), 0);
    bytes_[7] = kContainerImageVersion;
    PutU32(bytes_.data() + kContainerTopOffsetField, kContainerHeaderSize);
    // Positions from an earlier build are dropped, or a second call would list the old page
    // offsets ahead of the new ones.
    topSlot_ = 0;
    bootloaderImageAt_ = bootloaderConfigAt_ = lockdownAt_ = 0;
    pageOffsets_.clear();
    uint32_t offset = static_cast<uint32_t>(kContainerHeaderSize + PlacedSize(top_.content.size()));
    for (Built& container : containers_) PlaceContainer(container, &offset);
    // The top level sits first in the image but is placed last, when its slots have been filled by
    // the others. Its own offset variable keeps `offset` at the end of the image, which is the
    // size returned.
    uint32_t topAt = kContainerHeaderSize;
    PlaceContainer(top_, &topAt);
    // Comes last because each write before it changes the bytes being summed.
    PutU32(bytes_.data(), ImageChecksum(bytes_.data(), bytes_.size()));
    return offset;
}

}  // namespace rovindel
