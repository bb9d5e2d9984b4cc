#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rovindel {

// Container image files: a 16-byte header, then a tree of containers, each a
// 32-byte descriptor followed by its extra data and its content. Numbers are
// little-endian; offsets count from the start of the file.
constexpr uint8_t kContainerImageVersion = 0x10;
constexpr size_t kContainerHeaderSize = 16;
constexpr size_t kContainerTopOffsetField = 12;  // u32: descriptor of the top-level container
constexpr size_t kContainerDescriptorSize = 32;

enum ContainerId : uint16_t {
    ID_TOP_LEVEL_CONTAINER = 0,
    ID_UI_CONTAINER = 1,
    ID_UI_CONFIGURATION = 2,
    ID_BOOTLOADER_CONTAINER = 3,
    ID_BOOTLOADER_IMAGE_CONTAINER = 4,
    ID_BOOTLOADER_CONFIGURATION_CONTAINER = 5,
    ID_BOOTLOADER_LOCKDOWN_INFORMATION_CONTAINER = 6,
    ID_PERMANENT_CONFIGURATION_CONTAINER = 7,
    ID_GUEST_CODE_CONTAINER = 8,
    ID_BOOTLOADER_PROTOCOL_DESCRIPTOR_CONTAINER = 9,
    ID_UI_PROTOCOL_DESCRIPTOR_CONTAINER = 10,
    ID_RMI_SELF_DISCOVERY_CONTAINER = 11,
    ID_RMI_PAGE_CONTENT_CONTAINER = 12,
    ID_GENERAL_INFORMATION_CONTAINER = 13,
    ID_DEVICE_CONFIGURATION_CONTAINER = 14,
    ID_FLASH_CONFIGURATION_CONTAINER = 15,
    ID_CUSTOMER_SERIALIZATION_CONTAINER = 16,
    ID_GLOBAL_PARAMETERS_CONTAINER = 17,
    ID_CORE_CODE_CONTAINER = 18,
    ID_CORE_CONFIGURATION_CONTAINER = 19,
    ID_DISPLAY_CONFIGURATION_CONTAINER = 20,
    ID_EXTERNAL_TOUCH_AFE_CONFIGURATION_CONTAINER = 21,
};

// The containers whose content lists other containers by descriptor offset.
inline bool IsContainerList(uint16_t id) {
    return id == ID_TOP_LEVEL_CONTAINER || id == ID_BOOTLOADER_CONTAINER || id == ID_RMI_SELF_DISCOVERY_CONTAINER;
}

// The bootloader container's content: major and minor version, two zero
// bytes, then the offsets of its sub-containers.
constexpr size_t kBootloaderContentHeaderSize = 4;

// The 32 bytes at the start of every container.
struct ContainerDescriptor {
    std::array<uint8_t, kContainerDescriptorSize> bytes{};

    uint32_t Checksum() const { return Get(0); }  // of the content; never verified on reading
    uint16_t Id() const { return static_cast<uint16_t>(bytes[4] | (bytes[5] << 8)); }
    uint8_t Flag() const { return bytes[6]; }
    uint32_t ExtraLength() const { return Get(16); }
    uint32_t ExtraOffset() const { return Get(20); }
    uint32_t ContentLength() const { return Get(24); }
    uint32_t ContentOffset() const { return Get(28); }

    void SetChecksum(uint32_t value) { Put(0, value); }
    void SetId(uint16_t id) {
        bytes[4] = static_cast<uint8_t>(id);
        bytes[5] = static_cast<uint8_t>(id >> 8);
    }
    void SetExtraOffset(uint32_t value) { Put(20, value); }
    void SetContentLength(uint32_t value) { Put(24, value); }
    void SetContentOffset(uint32_t value) { Put(28, value); }

    uint32_t Get(size_t at) const;
    void Put(size_t at, uint32_t value);
};

// Containers start on 16-byte boundaries: a descriptor, its extra data and
// content, rounded up.
inline uint64_t RoundUp16(uint64_t size) { return (size + 15) & ~uint64_t{15}; }

// The descriptor checksum: Fletcher-32 of the content alone, an odd last byte
// taken as a word with a zero high byte.
uint32_t ContentChecksum(const uint8_t* bytes, size_t size);

// Little-endian u32 into a buffer.
void PutU32(uint8_t* at, uint32_t value);

}  // namespace rovindel
