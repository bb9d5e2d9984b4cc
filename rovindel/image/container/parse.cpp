/*
 * Turns raw file bytes into a ContainerImage, or into an error code and an empty image. ParseInto
 * checks length, checksum and version, then walks from the top-level container to its children,
 * the bootloader's sub-containers and the page contents. One Parser serves the whole walk, so all
 * containers draw on the same byte budget. The page register list is built last, from the finished
 * page contents.
 */
#include "rovindel/image/container/parse.h"

#include <cstring>

#include "rovindel/engine/routines.h"
#include "rovindel/image/checksum.h"
#include "rovindel/image/container/page_content.h"

namespace rovindel {

namespace {

// Tests offset first, so count - offset cannot wrap, and never adds offset and size. With count
// 100 and offset 90, size 10 fits and 11 does not.
bool FitsIn(uint64_t offset, uint64_t size, size_t count) { return offset <= count && size <= count - offset; }

// Reads one container in two steps: ReadDescriptor has to fill the entry before ReadAreas, which
// takes lengths, offsets and id from it. A failure sets error and returns false, and the callers
// stop there. The bytes are borrowed and must outlive the parser.
class Parser {
  public:
    // count must be at least kContainerHeaderSize or the budget would wrap; ParseInto checks this
    // before building the parser.
    Parser(const uint8_t* bytes, size_t count) : bytes_(bytes), count_(count), budget_(count - kContainerHeaderSize) {}

    ContainerParseError error = ContainerParseError::kNone;

    // The descriptor at `offset`, or false with `error` set.
    bool ReadDescriptor(uint32_t offset, ContainerEntry* entry) {
        if (!FitsIn(offset, kContainerDescriptorSize, count_)) return Fail(ContainerParseError::kDescriptorOutside);
        std::memcpy(entry->descriptor.bytes.data(), bytes_ + offset, kContainerDescriptorSize);
        return true;
    }

    // Copies the extra data and content the descriptor names, once both lie
    // inside the file and within what the file can hold.
    bool ReadAreas(ContainerEntry* entry) {
        const ContainerDescriptor& d = entry->descriptor;
        // An area of length zero is not checked, so its offset may hold anything; Copy then
        // ignores it.
        if (d.ExtraLength() != 0 && !FitsIn(d.ExtraOffset(), d.ExtraLength(), count_)) {
            return Fail(ContainerParseError::kExtraOutside);
        }
        if (d.ContentLength() != 0 && !FitsIn(d.ContentOffset(), d.ContentLength(), count_)) {
            return Fail(ContainerParseError::kContentOutside);
        }
        // Example: 10 content bytes and no extra data claim 32 + 10 = 42. A 112-byte file starts
        // with a budget of 96, so two such containers leave 12 and a third is refused.
        const uint64_t claimed = uint64_t{kContainerDescriptorSize} + d.ExtraLength() + d.ContentLength();
        if (claimed > budget_) return Fail(ContainerParseError::kTooLarge);
        budget_ -= claimed;
        entry->extra = Copy(d.ExtraOffset(), d.ExtraLength());
        // The id picks the content class, which the casts in As depend on.
        entry->content = MakeContent(d.Id(), Copy(d.ContentOffset(), d.ContentLength()));
        return true;
    }

    // Children of a bootloader or self-discovery container; none of them may
    // be a container list itself.
    bool ParseChildren(const std::vector<uint32_t>& offsets, ContainerList* list) {
        for (uint32_t offset : offsets) {
            ContainerEntry child;
            if (!ReadDescriptor(offset, &child)) return false;
            // Refusing lists here keeps the tree at a fixed depth, so offsets that point back up
            // cannot cause an endless walk.
            if (IsContainerList(child.Id())) return Fail(ContainerParseError::kMisplacedList);
            if (!ReadAreas(&child)) return false;
            list->push_back(std::move(child));
        }
        return true;
    }

    bool Fail(ContainerParseError why) {
        error = why;
        return false;
    }

  private:
    std::vector<uint8_t> Copy(uint32_t offset, uint32_t length) const {
        if (length == 0) return {};
        return std::vector<uint8_t>(bytes_ + offset, bytes_ + offset + length);
    }

    const uint8_t* bytes_;
    size_t count_;
    // Bytes the containers may still claim. In a sound file they lie apart
    // behind the header, so together they never claim more than that; a file
    // listing one container many times, or laying descriptors over each
    // other, would otherwise have its copies grow many times its size.
    uint64_t budget_;
};

// Unchecked downcast: the entry's id must be the one for which MakeContent builds Content.
template <typename Content>
const Content& As(const ContainerEntry& entry) {
    return static_cast<const Content&>(*entry.content);
}

ContainerParseError ParseInto(const uint8_t* bytes, size_t count, ContainerImage* image) {
    // Has to come first: the header reads below and the parser's budget need 16 bytes.
    if (bytes == nullptr || count < kContainerHeaderSize) return ContainerParseError::kTooShort;
    if (!ImageChecksumMatches(bytes, count)) return ContainerParseError::kChecksum;
    if (bytes[7] != kContainerImageVersion) return ContainerParseError::kVersion;
    std::memcpy(image->header.data(), bytes, kContainerHeaderSize);

    Parser parser(bytes, count);
    ContainerEntry top;
    if (!parser.ReadDescriptor(ReadU32(bytes + kContainerTopOffsetField), &top)) return parser.error;
    if (top.Id() != ID_TOP_LEVEL_CONTAINER) return ContainerParseError::kNotTopLevel;
    if (!parser.ReadAreas(&top)) return parser.error;
    // Copied out before the move below leaves top.content null.
    const std::vector<uint32_t> children = As<TopContainerContent>(top).offsets;
    image->topLevel.push_back(std::move(top));

    // The top level may list one bootloader and one self-discovery container:
    // a second could not be written back.
    for (uint32_t offset : children) {
        ContainerEntry child;
        if (!parser.ReadDescriptor(offset, &child)) return parser.error;
        const uint16_t id = child.Id();
        // Find sees the children added so far, so a second id 3 or 11 is caught while the first
        // one passes.
        if (id == ID_TOP_LEVEL_CONTAINER || (IsContainerList(id) && image->Find(id) != nullptr)) {
            return ContainerParseError::kMisplacedList;
        }
        if (!parser.ReadAreas(&child)) return parser.error;
        image->topLevel.push_back(std::move(child));
    }

    // This pointer leads into topLevel, which no longer grows; the sub-containers go to a
    // different list.
    if (const ContainerEntry* bootloader = image->Find(ID_BOOTLOADER_CONTAINER)) {
        const uint32_t size = bootloader->content->Size();
        if (size != 0 && size < kBootloaderContentHeaderSize) return ContainerParseError::kShortBootloader;
        const std::vector<uint32_t> offsets = As<BootloaderContent>(*bootloader).offsets;
        if (!parser.ParseChildren(offsets, &image->bootloader)) return parser.error;
    }
    // Page defaults are read whether or not the image has a bootloader container.
    if (const ContainerEntry* discovery = image->Find(ID_RMI_SELF_DISCOVERY_CONTAINER)) {
        const std::vector<uint32_t> offsets = As<RmiSelfDiscoveryContent>(*discovery).offsets;
        if (!parser.ParseChildren(offsets, &image->pageContents)) return parser.error;
    }
    // Without this check BuildPageRegisterList would silently skip a page whose counts do not fit.
    for (const ContainerEntry& page : image->pageContents) {
        if (!PageContentFits(*page.content)) return ContainerParseError::kBadPageContent;
    }
    image->pageRegisters = BuildPageRegisterList(image->pageContents);
    return ContainerParseError::kNone;
}

}  // namespace

const char* ContainerParseErrorText(ContainerParseError error) {
    switch (error) {
        case ContainerParseError::kNone: return "no error";
        case ContainerParseError::kTooShort: return "shorter than the image header";
        case ContainerParseError::kChecksum: return "the image checksum does not match";
        case ContainerParseError::kVersion: return "not a container image";
        case ContainerParseError::kDescriptorOutside: return "a container descriptor lies outside the file";
        case ContainerParseError::kExtraOutside: return "a container's extra data lies outside the file";
        case ContainerParseError::kContentOutside: return "a container's content lies outside the file";
        case ContainerParseError::kTooLarge: return "the containers claim more bytes than the file holds";
        case ContainerParseError::kNotTopLevel: return "the image header does not lead to a top-level container";
        case ContainerParseError::kMisplacedList: return "a container list appears where none may be";
        case ContainerParseError::kShortBootloader: return "the bootloader container is too short for its version";
        case ContainerParseError::kBadPageContent: return "RMI page defaults run past their container";
    }
    return "unknown error";
}

ContainerParseResult ParseContainerImage(const uint8_t* bytes, size_t count) {
    ContainerParseResult result;
    result.error = ParseInto(bytes, count, &result.image);
    // ParseInto fills the image as it goes, so a failure midway leaves parts behind; they are
    // dropped here.
    if (result.error != ContainerParseError::kNone) result.image = ContainerImage{};
    return result;
}

}  // namespace rovindel
