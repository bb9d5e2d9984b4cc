/*
 * Answers queries about a parsed container image and writes it back with replaced contents. The
 * constructor parses the bytes once; the getters look up containers in that result and hand out
 * pointers into memory the object owns, so those pointers must not outlive it. ReplaceContent only
 * queues a change. Serialize builds a new file from the image and the queue, and parses it again
 * before returning it.
 */
#include "rovindel/image/container/reader.h"

#include <new>

#include "rovindel/engine/routines.h"

namespace rovindel {

namespace {

// A container's content, or none without the container.
void HandOut(const ContainerEntry* entry, const uint8_t** data, uint32_t* size) {
    if (!entry) return SetNoArea(data, size);
    // Either output may be null; an empty content gives a null pointer and size 0.
    if (data) *data = entry->content->Data();
    if (size) *size = entry->content->Size();
}

}  // namespace

OrvaneImageFileContainer::OrvaneImageFileContainer(const uint8_t* bytes, size_t count) {
    ContainerParseResult parsed = ParseContainerImage(bytes, count);
    error_ = parsed.error;
    image_ = std::move(parsed.image);
    // The image is empty after a failure, so there is no header or build id to read.
    if (error_ != ContainerParseError::kNone) return;
    version_ = image_.header[7];
    const ContainerEntry* info = image_.Find(ID_GENERAL_INFORMATION_CONTAINER);
    // The cast holds because MakeContent builds this class for id 13; a content under 8 bytes has
    // no build id.
    if (info && static_cast<const GeneralInformationContent&>(*info->content).HasBuildId()) {
        buildId_ = ReadU32(info->content->Data() + GeneralInformationContent::kBuildIdOffset);
    }
}

void OrvaneImageFileContainer::Print(const std::string& text) const {
    if (sink_) sink_(text);
    else WriteToStandardOutput(text);
}

// Find takes the first match, so a later container with the same id is not reachable here.
void OrvaneImageFileContainer::Content(uint16_t id, const uint8_t** data, uint32_t* size) const {
    HandOut(image_.Find(id), data, size);
}

void OrvaneImageFileContainer::GetUIFirmware(const uint8_t** d, uint32_t* s) const { Content(ID_UI_CONTAINER, d, s); }
void OrvaneImageFileContainer::GetUIConfig(const uint8_t** d, uint32_t* s) const { Content(ID_UI_CONFIGURATION, d, s); }
void OrvaneImageFileContainer::GetGuestCode(const uint8_t** d, uint32_t* s) const {
    Content(ID_GUEST_CODE_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetBootloaderProtocolDescriptor(const uint8_t** d, uint32_t* s) const {
    Content(ID_BOOTLOADER_PROTOCOL_DESCRIPTOR_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetUIProtocolDescriptor(const uint8_t** d, uint32_t* s) const {
    Content(ID_UI_PROTOCOL_DESCRIPTOR_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetLockdownData(const uint8_t** d, uint32_t* s) const {
    Content(ID_BOOTLOADER_LOCKDOWN_INFORMATION_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetBootloaderImage(const uint8_t** d, uint32_t* s) const {
    Content(ID_BOOTLOADER_IMAGE_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetBootloaderConfig(const uint8_t** d, uint32_t* s) const {
    Content(ID_BOOTLOADER_CONFIGURATION_CONTAINER, d, s);
}
void OrvaneImageFileContainer::GetPermanentConfig(const uint8_t** d, uint32_t* s) const {
    Content(ID_PERMANENT_CONFIGURATION_CONTAINER, d, s);
}
// The numbers 14 to 21 are the ids from ID_DEVICE_CONFIGURATION_CONTAINER to
// ID_EXTERNAL_TOUCH_AFE_CONFIGURATION_CONTAINER.
void OrvaneImageFileContainer::GetContent14(const uint8_t** d, uint32_t* s) const { Content(14, d, s); }
void OrvaneImageFileContainer::GetContent15(const uint8_t** d, uint32_t* s) const { Content(15, d, s); }
void OrvaneImageFileContainer::GetContent16(const uint8_t** d, uint32_t* s) const { Content(16, d, s); }
void OrvaneImageFileContainer::GetContent17(const uint8_t** d, uint32_t* s) const { Content(17, d, s); }
void OrvaneImageFileContainer::GetContent18(const uint8_t** d, uint32_t* s) const { Content(18, d, s); }
void OrvaneImageFileContainer::GetContent19(const uint8_t** d, uint32_t* s) const { Content(19, d, s); }
void OrvaneImageFileContainer::GetContent20(const uint8_t** d, uint32_t* s) const { Content(20, d, s); }
void OrvaneImageFileContainer::GetContent21(const uint8_t** d, uint32_t* s) const { Content(21, d, s); }
// Hands out the raw list of descriptor offsets; the page contents themselves come from
// GetRmiPageContent.
void OrvaneImageFileContainer::GetRmiSelfDiscovery(const uint8_t** d, uint32_t* s) const {
    Content(ID_RMI_SELF_DISCOVERY_CONTAINER, d, s);
}

// The page is the number stored in the content's first byte, not a position in the list: with
// pages 0, 1 and 5 listed, 5 is found and 2 is not.
void OrvaneImageFileContainer::GetRmiPageContent(uint32_t page, const uint8_t** data, uint32_t* size) const {
    HandOut(image_.FindPage(page), data, size);
}

// Counts the listed containers, empty ones included, so it is no upper limit for page numbers.
uint32_t OrvaneImageFileContainer::GetRmiPageContentCount() const {
    return static_cast<uint32_t>(image_.pageContents.size());
}

uint32_t OrvaneImageFileContainer::GetPageRegisterListCount() const {
    return static_cast<uint32_t>(image_.pageRegisters.size());
}

int OrvaneImageFileContainer::LookupPageRegister(uint32_t index, uint16_t* address, uint16_t* valueIndex,
                                                 uint8_t* value) const {
    return LookupPageRegisterEntry(image_.pageRegisters, index, address, valueIndex, value);
}

int OrvaneImageFileContainer::GetImageVersion(const uint8_t** version) const {
    if (version) *version = &version_;
    return 0;
}

int OrvaneImageFileContainer::GetBootloaderVersion(const uint8_t** version) const {
    const ContainerEntry* entry = image_.Find(ID_BOOTLOADER_CONTAINER);
    // Parsing refused bootloader contents too short to hold the version.
    const bool present = entry && entry->content->Size() >= kBootloaderContentHeaderSize;
    // The result points at the content itself, whose first two bytes are the major and minor
    // version.
    if (version) *version = present ? entry->content->Data() : nullptr;
    return present ? 0 : -1;
}

// Presence is worked out again rather than read from buildId_, because zero could be a stored
// build id.
int OrvaneImageFileContainer::GetBuildId(const uint32_t** buildId) const {
    const ContainerEntry* entry = image_.Find(ID_GENERAL_INFORMATION_CONTAINER);
    const bool present = entry && static_cast<const GeneralInformationContent&>(*entry->content).HasBuildId();
    if (buildId) *buildId = present ? &buildId_ : nullptr;
    return present ? 0 : -1;
}

// Reports 4 bytes however long the content is, since only package id and revision belong to the
// header.
int OrvaneImageFileContainer::GetGeneralInformationHeader(const uint8_t** data, uint32_t* size) const {
    const ContainerEntry* entry = image_.Find(ID_GENERAL_INFORMATION_CONTAINER);
    if (!entry || !static_cast<const GeneralInformationContent&>(*entry->content).HasHeader()) {
        SetNoArea(data, size);
        return -1;
    }
    if (data) *data = entry->content->Data();
    if (size) *size = GeneralInformationContent::kHeaderSize;
    return 0;
}

// Needs 8 + 16 = 24 bytes of content; with 20 the build id is there but this call returns -1.
int OrvaneImageFileContainer::GetProductId(const uint8_t** data, uint32_t* size) const {
    const ContainerEntry* entry = image_.Find(ID_GENERAL_INFORMATION_CONTAINER);
    if (!entry || !static_cast<const GeneralInformationContent&>(*entry->content).HasProductId()) {
        SetNoArea(data, size);
        return -1;
    }
    if (data) *data = entry->content->Data() + GeneralInformationContent::kProductIdOffset;
    if (size) *size = GeneralInformationContent::kProductIdSize;
    return 0;
}

bool OrvaneImageFileContainer::IsValid() const { return error_ == ContainerParseError::kNone; }

int OrvaneImageFileContainer::ReplaceContent(int areaType, const uint8_t* data, uint32_t size) {
    const int id = ContainerIdForAreaType(areaType);
    // The sign has to be tested before the cast to uint16_t, which would turn -1 into 65535.
    if (id < 0) {
        Print("Unsupported image file container type\n");
        return -1;
    }
    // Contents of ids 0, 3 and 11 hold offsets to other containers, so callers may not supply
    // them.
    if (IsContainerList(static_cast<uint16_t>(id))) {
        Print(" Container list are not allowed to be modified.\n");
        return -1;
    }
    try {
        // Only the queue changes; the getters go on returning the parsed content.
        replacements_.push_back(MakeReplacement(static_cast<uint16_t>(id), data, size));
    } catch (const std::bad_alloc&) {
        // A failed allocation is reported as -1 instead of leaving as an exception.
        return -1;
    }
    return 0;
}

std::optional<std::vector<uint8_t>> OrvaneImageFileContainer::Serialize() {
    if (!IsValid()) return std::nullopt;
    auto bytes = SerializeContainers(image_, replacements_, [this](const std::string& text) { Print(text); });
    if (!bytes) return bytes;
    // What is written must read back: a replacement the reader would refuse
    // (a bootloader of 1 to 3 bytes, page contents that do not add up) is
    // refused here, with the reader's reason, instead of written.
    const ContainerParseResult check = ParseContainerImage(bytes->data(), bytes->size());
    if (check.error != ContainerParseError::kNone) {
        Print(std::string("The image is not written: it would not read back (") +
              ContainerParseErrorText(check.error) + ")\n");
        return std::nullopt;
    }
    // Reached only when the new image has read back; the early returns above do not clear the
    // queue.
    replacements_.clear();
    return bytes;
}

int OrvaneImageFileContainer::SerializeImage(const uint8_t** data, uint32_t* size) {
    auto bytes = Serialize();
    if (!bytes) {
        SetNoArea(data, size);
        return -1;
    }
    // The next successful call replaces this buffer, so pointers from earlier calls end there.
    serialized_ = std::move(*bytes);
    if (data) *data = serialized_.data();
    if (size) *size = static_cast<uint32_t>(serialized_.size());
    return 0;
}

// Returns null on any parse failure, so a caller never holds an invalid reader; the reason is lost
// with the discarded object.
std::unique_ptr<OrvaneImageFileBase> CreateContainerReader(const uint8_t* bytes, size_t count) {
    auto reader = std::make_unique<OrvaneImageFileContainer>(bytes, count);
    if (!reader->IsValid()) return nullptr;
    return reader;
}

}  // namespace rovindel
