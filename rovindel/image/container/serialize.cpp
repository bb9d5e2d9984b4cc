/*
 * Rebuilds a container image as one fresh byte buffer, with queued replacements put in place of
 * the containers they name. Sizes are added up first, so the buffer is allocated once at its final
 * length and containers are then placed at running offsets inside it. A list container holds the
 * offsets of its children, so children are written before the list that points to them, and the
 * top-level container and file checksum come last. The public entry point wraps this work and
 * turns a lack of memory into an empty result.
 */
#include "rovindel/image/container/serialize.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <new>

#include "rovindel/engine/format.h"
#include "rovindel/image/checksum.h"

namespace rovindel {

namespace {

// Bytes a container takes up in the new image: descriptor, extra data and content, rounded up to
// 16. Layout and total both use this figure, so they must change together. The sum is 64-bit so
// that it cannot wrap before the total is checked.
uint64_t RoundedSize(const ContainerEntry& entry) {
    return RoundUp16(uint64_t{kContainerDescriptorSize} + entry.extra.size() + entry.content->Size());
}

// Holds the output at its final size and places containers at offsets the caller picks. The buffer
// starts as zeros, so the padding up to the next 16-byte boundary needs no writing. Writes do not
// check bounds: the size given here must cover the last offset plus that container's rounded size.
class Writer {
  public:
    explicit Writer(size_t size) : out_(size, 0) {}

    // Writes a container at `at`, its content replaced by `content` when given
    // (a list container with its offsets filled in).
    void Write(const ContainerEntry& entry, uint32_t at, const std::vector<uint8_t>* content = nullptr) {
        // A substitute content must be as long as the entry's own, because the space was reserved
        // from the entry; WithOffsets keeps the length for this reason.
        const std::vector<uint8_t>& bytes = content ? *content : entry.content->Bytes();
        // Works on a copy, so descriptor fields not set below carry over from the source entry,
        // which stays untouched.
        ContainerDescriptor descriptor = entry.descriptor;
        const uint32_t extraSize = static_cast<uint32_t>(entry.extra.size());
        uint8_t* base = out_.data() + at;
        if (extraSize != 0) {
            descriptor.SetExtraOffset(at + static_cast<uint32_t>(kContainerDescriptorSize));
            std::memcpy(base + kContainerDescriptorSize, entry.extra.data(), extraSize);
        }
        if (!bytes.empty()) {
            // Offsets count from the start of the image, not of the container: content follows the
            // descriptor and any extra data directly, with no padding between them.
            descriptor.SetContentOffset(at + static_cast<uint32_t>(kContainerDescriptorSize) + extraSize);
            descriptor.SetContentLength(static_cast<uint32_t>(bytes.size()));
            std::memcpy(base + kContainerDescriptorSize + extraSize, bytes.data(), bytes.size());
        }
        descriptor.SetChecksum(ContentChecksum(bytes.data(), bytes.size()));
        // The descriptor goes out last because its offsets, length and checksum are settled only
        // by the steps above.
        std::memcpy(base, descriptor.bytes.data(), kContainerDescriptorSize);
    }

    std::vector<uint8_t>& Bytes() { return out_; }

  private:
    std::vector<uint8_t> out_;
};

// A copy of a list container's content with `offsets` stored from byte `from`;
// slots the content has no room for are left out (parsing never lists more
// children than the content has slots).
std::vector<uint8_t> WithOffsets(const ContainerEntry& list, size_t from, const std::vector<uint32_t>& offsets) {
    std::vector<uint8_t> content = list.content->Bytes();
    // The bound tests the end of the 4-byte slot. With from = 0 and 8 bytes of content, slots 0
    // and 1 end at 4 and 8 and are stored; slot 2 would end at 12 and stops the loop.
    for (size_t i = 0; i < offsets.size() && from + 4 * i + 4 <= content.size(); ++i) {
        PutU32(content.data() + from + 4 * i, offsets[i]);
    }
    return content;
}

// Returns the list with the same length and order, so positions still match the source. Where an
// id is found, the whole entry is swapped, descriptor and extra data included, and every entry
// sharing that id gets the same replacement.
ContainerList Substituted(const ContainerList& list, const std::map<uint16_t, const ContainerEntry*>& latest) {
    ContainerList copy = list;
    for (ContainerEntry& entry : copy) {
        const auto found = latest.find(entry.Id());
        if (found != latest.end()) entry = *found->second;
    }
    return copy;
}

std::optional<std::vector<uint8_t>> Serialize(const ContainerImage& image, const ContainerList& replacements,
                                              const ContainerTextSink& sink) {
    // The first entry must be the top-level container: the code below takes it from the front and
    // starts its walk over the others at index 1.
    if (image.topLevel.empty() || image.topLevel.front().Id() != ID_TOP_LEVEL_CONTAINER) return std::nullopt;
    std::map<uint16_t, const ContainerEntry*> latest;
    // Later replacements overwrite earlier ones with the same id, so the last one queued wins. The
    // map points into the caller's list, which must stay unchanged until the substitution is done.
    for (const ContainerEntry& replacement : replacements) latest[replacement.Id()] = &replacement;
    const ContainerList top = Substituted(image.topLevel, latest);
    const ContainerList subs = Substituted(image.bootloader, latest);
    const ContainerList pages = Substituted(image.pageContents, latest);

    const ContainerEntry& topContainer = top.front();
    // These point into the substituted list, which is const and so never reallocates under them.
    // The first container of each kind is taken.
    const ContainerEntry* bootloader = nullptr;
    const ContainerEntry* discovery = nullptr;
    for (const ContainerEntry& entry : top) {
        if (entry.Id() == ID_BOOTLOADER_CONTAINER && !bootloader) bootloader = &entry;
        if (entry.Id() == ID_RMI_SELF_DISCOVERY_CONTAINER && !discovery) discovery = &entry;
    }

    uint64_t size = kContainerHeaderSize;
    for (const ContainerList* list : {&top, &subs, &pages}) {
        for (const ContainerEntry& entry : *list) size += RoundedSize(entry);
    }
    // Once the total fits 32 bits, every running offset below does too, which is what makes the
    // narrowing casts sound.
    if (size > std::numeric_limits<uint32_t>::max()) return std::nullopt;

    Writer writer(static_cast<size_t>(size));
    std::vector<uint8_t>& out = writer.Bytes();
    std::memcpy(out.data(), image.header.data(), kContainerHeaderSize);
    // The top-level container is written at 16, whatever the source said.
    PutU32(out.data() + kContainerTopOffsetField, static_cast<uint32_t>(kContainerHeaderSize));

    std::vector<uint32_t> topOffsets;
    // First free offset after the top-level container, whose space is skipped now and filled at
    // the end. If it rounds to 48 bytes, o starts at 16 + 48 = 64; a next container of 40 bytes
    // rounds to 48 and moves o to 112.
    uint32_t o = static_cast<uint32_t>(kContainerHeaderSize + RoundedSize(topContainer));
    for (size_t i = 1; i < top.size(); ++i) {
        const ContainerEntry& entry = top[i];
        // List containers wait until their children have offsets, so they end up behind the plain
        // ones in the top-level offset list, whatever their place in the source.
        if (IsContainerList(entry.Id())) continue;
        writer.Write(entry, o);
        sink(FormatText("container id %d, offset %d\n", entry.Id(), static_cast<int>(o)));
        topOffsets.push_back(o);
        o += static_cast<uint32_t>(RoundedSize(entry));
    }

    // Next free offset after the bootloader group. Without a bootloader container it stays at o,
    // and the self-discovery container moves up to that place.
    uint32_t a = o;
    if (bootloader) {
        // Sub-containers start behind the space kept for their parent at o; the parent is written
        // there once their offsets are known.
        a = o + static_cast<uint32_t>(RoundedSize(*bootloader));
        std::vector<uint32_t> subOffsets;
        for (const ContainerEntry& sub : subs) {
            writer.Write(sub, a);
            subOffsets.push_back(a);
            a += static_cast<uint32_t>(RoundedSize(sub));
        }
        // The bootloader content opens with a header of its own, so its offsets start after that
        // header; the other two lists store theirs from byte 0.
        const std::vector<uint8_t> content = WithOffsets(*bootloader, kBootloaderContentHeaderSize, subOffsets);
        writer.Write(*bootloader, o, &content);
        topOffsets.push_back(o);
    }
    if (discovery) {
        uint32_t p = a + static_cast<uint32_t>(RoundedSize(*discovery));
        std::vector<uint32_t> pageOffsets;
        for (const ContainerEntry& page : pages) {
            writer.Write(page, p);
            pageOffsets.push_back(p);
            p += static_cast<uint32_t>(RoundedSize(page));
        }
        const std::vector<uint8_t> content = WithOffsets(*discovery, 0, pageOffsets);
        writer.Write(*discovery, a, &content);
        topOffsets.push_back(a);
    }

    const std::vector<uint8_t> topContent = WithOffsets(topContainer, 0, topOffsets);
    writer.Write(topContainer, static_cast<uint32_t>(kContainerHeaderSize), &topContent);
    // Must be the last write, since the checksum is taken over the finished buffer.
    PutU32(out.data(), ImageChecksum(out.data(), out.size()));
    // out is a reference to the writer's buffer, so without the move the whole image would be
    // copied on return.
    return std::move(out);
}

}  // namespace

void WriteToStandardOutput(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The position in the table is the area type, so entries must not be reordered. Several types
// share an id: 3, 9 and 12 give the same one, as do 5 and 11, so replacements queued under them
// displace one another. Type 2 does return its id here; refusing it is left to the caller.
int ContainerIdForAreaType(int areaType) {
    static const int kIds[] = {
        ID_UI_CONTAINER,                          // 0
        ID_UI_CONFIGURATION,                      // 1
        ID_BOOTLOADER_CONTAINER,                  // 2: refused, a list
        ID_GLOBAL_PARAMETERS_CONTAINER,           // 3
        ID_BOOTLOADER_LOCKDOWN_INFORMATION_CONTAINER,  // 4
        ID_CUSTOMER_SERIALIZATION_CONTAINER,      // 5
        ID_GUEST_CODE_CONTAINER,                  // 6
        ID_BOOTLOADER_PROTOCOL_DESCRIPTOR_CONTAINER,   // 7
        ID_UI_PROTOCOL_DESCRIPTOR_CONTAINER,      // 8
        ID_GLOBAL_PARAMETERS_CONTAINER,           // 9
        ID_FLASH_CONFIGURATION_CONTAINER,         // 10
        ID_CUSTOMER_SERIALIZATION_CONTAINER,      // 11
        ID_GLOBAL_PARAMETERS_CONTAINER,           // 12
        ID_CORE_CODE_CONTAINER,                   // 13
        ID_CORE_CONFIGURATION_CONTAINER,          // 14
        ID_DISPLAY_CONFIGURATION_CONTAINER,       // 15
        ID_EXTERNAL_TOUCH_AFE_CONFIGURATION_CONTAINER,  // 16
    };
    if (areaType < 0 || areaType >= static_cast<int>(std::size(kIds))) return -1;
    return kIds[areaType];
}

ContainerEntry MakeReplacement(uint16_t id, const uint8_t* data, uint32_t size) {
    ContainerEntry entry;
    entry.descriptor.SetId(id);
    std::vector<uint8_t> bytes(size, 0);
    // The buffer is already zero-filled, so a null source leaves zeros: null with size 8 gives 8
    // zero bytes. The test also keeps a null pointer away from memcpy.
    if (data != nullptr && size != 0) std::memcpy(bytes.data(), data, size);
    entry.content = MakeContent(id, std::move(bytes));
    return entry;
}

std::optional<std::vector<uint8_t>> SerializeContainers(const ContainerImage& image,
                                                        const ContainerList& replacements,
                                                        const ContainerTextSink& sink) {
    try {
        // Calling an empty std::function throws, so a missing sink is replaced by standard output
        // before the work starts.
        return Serialize(image, replacements, sink ? sink : ContainerTextSink(WriteToStandardOutput));
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace rovindel
