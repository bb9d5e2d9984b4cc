/*
 * Turns a container's raw bytes into the content class that fits its id. The base class takes the
 * bytes over first; the three list kinds then decode their child offsets from that stored copy.
 * Code that later casts a content by its container id relies on MakeContent's choice of class.
 */
#include "rovindel/image/container/content.h"

#include "rovindel/engine/routines.h"
#include "rovindel/image/container/layout.h"

namespace rovindel {

namespace {

// The u32 values from byte `from` to the end; a partial last word is ignored.
std::vector<uint32_t> OffsetsFrom(const std::vector<uint8_t>& bytes, size_t from, bool stopAtZero) {
    // With the words 64, 0, 96 the result is 64 alone when stopAtZero is set, and 64, 0, 96 when
    // it is not.
    std::vector<uint32_t> offsets;
    for (size_t at = from; at + 4 <= bytes.size(); at += 4) {
        const uint32_t offset = ReadU32(bytes.data() + at);
        if (stopAtZero && offset == 0) break;
        offsets.push_back(offset);
    }
    return offsets;
}

}  // namespace

// The base is initialized before offsets, so Bytes() already holds the data; the parameter has
// been moved from by then.
TopContainerContent::TopContainerContent(std::vector<uint8_t> bytes)
    : GeneralContent(std::move(bytes)), offsets(OffsetsFrom(Bytes(), 0, true)) {}

BootloaderContent::BootloaderContent(std::vector<uint8_t> bytes)
    : GeneralContent(std::move(bytes)), offsets(OffsetsFrom(Bytes(), kBootloaderContentHeaderSize, false)) {}

RmiSelfDiscoveryContent::RmiSelfDiscoveryContent(std::vector<uint8_t> bytes)
    : GeneralContent(std::move(bytes)), offsets(OffsetsFrom(Bytes(), 0, false)) {}

std::shared_ptr<const GeneralContent> MakeContent(uint16_t id, std::vector<uint8_t> bytes) {
    switch (id) {
        case ID_TOP_LEVEL_CONTAINER: return std::make_shared<TopContainerContent>(std::move(bytes));
        case ID_BOOTLOADER_CONTAINER: return std::make_shared<BootloaderContent>(std::move(bytes));
        case ID_RMI_SELF_DISCOVERY_CONTAINER: return std::make_shared<RmiSelfDiscoveryContent>(std::move(bytes));
        case ID_BOOTLOADER_PROTOCOL_DESCRIPTOR_CONTAINER:
            return std::make_shared<BootloaderProtocolDescriptor>(std::move(bytes));
        case ID_UI_PROTOCOL_DESCRIPTOR_CONTAINER: return std::make_shared<UIProtocolDescriptor>(std::move(bytes));
        case ID_GENERAL_INFORMATION_CONTAINER: return std::make_shared<GeneralInformationContent>(std::move(bytes));
        // Ids without a class of their own, such as 4 or 12, keep plain bytes.
        default: return std::make_shared<GeneralContent>(std::move(bytes));
    }
}

}  // namespace rovindel
