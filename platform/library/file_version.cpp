#include "platform/library/file_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Far above any deliverable; keeps a hostile path from exhausting memory.
constexpr uint64_t kMaxFileSize = 512ull * 1024 * 1024;

constexpr uint8_t kElfClass32 = 1;
constexpr uint8_t kElfClass64 = 2;
constexpr uint8_t kElfDataLittle = 1;
constexpr uint8_t kElfDataBig = 2;
constexpr uint32_t kSectionNoBits = 8;            // SHT_NOBITS: no bytes in the file
constexpr uint16_t kSectionIndexEscape = 0xffff;  // SHN_XINDEX

FileVersionResult Fail(FileVersionStatus status, std::string text) {
    FileVersionResult result;
    result.status = status;
    result.text = std::move(text);
    return result;
}

// Reads integers of the file's byte order; callers check the range first.
class Reader {
  public:
    Reader(std::span<const uint8_t> bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}

    uint64_t Get(uint64_t offset, int width) const {
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            uint64_t byte = bytes_[offset + (big_ ? i : width - 1 - i)];
            value = (value << 8) | byte;
        }
        return value;
    }

  private:
    std::span<const uint8_t> bytes_;
    bool big_;
};

// True when [offset, offset + length) lies inside a file of `size` bytes.
bool InFile(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Where the fields of the two ELF classes sit.
struct Layout {
    uint64_t headerSize;
    uint64_t shoff, shentsize, shnum, shstrndx;  // in the file header
    int offsetWidth;                             // 4 or 8 bytes for addresses/offsets/sizes
    uint64_t sectionHeaderSize;
    uint64_t shName, shType, shOffset, shSize, shLink;  // in a section header
};

constexpr Layout kLayout32{52, 0x20, 0x2e, 0x30, 0x32, 4, 40, 0, 4, 16, 20, 24};
constexpr Layout kLayout64{64, 0x28, 0x3a, 0x3c, 0x3e, 8, 64, 0, 4, 24, 32, 40};

struct Section {
    uint32_t name;
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
};

}  // namespace

std::string FileVersion::ToString() const {
    return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]) + "." +
           std::to_string(parts[3]);
}

FileVersionResult ParseFileVersion(std::span<const uint8_t> image) {
    const uint64_t size = image.size();
    if (size < 16 || image[0] != 0x7f || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') {
        return Fail(FileVersionStatus::kNotElf, "not an ELF file");
    }
    const uint8_t elfClass = image[4];
    const uint8_t data = image[5];
    if (elfClass != kElfClass32 && elfClass != kElfClass64) {
        return Fail(FileVersionStatus::kUnsupported, "unknown ELF class " + std::to_string(elfClass));
    }
    if (data != kElfDataLittle && data != kElfDataBig) {
        return Fail(FileVersionStatus::kUnsupported, "unknown ELF byte order " + std::to_string(data));
    }
    const Layout& layout = elfClass == kElfClass64 ? kLayout64 : kLayout32;
    const int wide = layout.offsetWidth;
    if (size < layout.headerSize)
        return Fail(FileVersionStatus::kTruncated, "file ends inside the ELF header");
    const Reader read(image, data == kElfDataBig);

    const uint64_t shoff = read.Get(layout.shoff, wide);
    const uint64_t shentsize = read.Get(layout.shentsize, 2);
    uint64_t shnum = read.Get(layout.shnum, 2);
    uint64_t shstrndx = read.Get(layout.shstrndx, 2);
    if (shoff == 0) return Fail(FileVersionStatus::kBadSectionTable, "file has no section header table");
    if (shentsize < layout.sectionHeaderSize) {
        return Fail(FileVersionStatus::kBadSectionTable,
                    "section header size " + std::to_string(shentsize) + " is too small");
    }
    // Section 0 must be readable before the escapes for large counts can be used.
    if (!InFile(shoff, shentsize, size)) {
        return Fail(FileVersionStatus::kBadSectionTable, "section header table lies outside the file");
    }
    auto sectionAt = [&](uint64_t index) {
        const uint64_t at = shoff + index * shentsize;  // index < shnum, checked to fit below
        return Section{static_cast<uint32_t>(read.Get(at + layout.shName, 4)),
                       static_cast<uint32_t>(read.Get(at + layout.shType, 4)),
                       read.Get(at + layout.shOffset, wide), read.Get(at + layout.shSize, wide),
                       static_cast<uint32_t>(read.Get(at + layout.shLink, 4))};
    };
    // With 0xff00 sections or more the real count and name-table index live in section 0.
    if (shnum == 0) shnum = sectionAt(0).size;
    if (shstrndx == kSectionIndexEscape) shstrndx = sectionAt(0).link;
    if (shnum == 0) return Fail(FileVersionStatus::kBadSectionTable, "file has no sections");
    if (shnum > (size - shoff) / shentsize) {
        return Fail(FileVersionStatus::kBadSectionTable, "section header table of " + std::to_string(shnum) +
                                                             " entries runs past the end of the file");
    }
    if (shstrndx >= shnum) {
        return Fail(FileVersionStatus::kBadSectionNames,
                    "section-name table index " + std::to_string(shstrndx) + " is out of range");
    }
    const Section names = sectionAt(shstrndx);
    if (names.type == kSectionNoBits || !InFile(names.offset, names.size, size)) {
        return Fail(FileVersionStatus::kBadSectionNames, "section-name table lies outside the file");
    }
    const std::span<const uint8_t> nameTable = image.subspan(names.offset, names.size);
    // The wanted name with its terminating NUL, so ".orvane_version.x" never matches.
    const std::string_view wanted(kVersionSectionName, sizeof(kVersionSectionName));

    for (uint64_t index = 0; index < shnum; ++index) {
        const Section section = sectionAt(index);
        if (section.name >= nameTable.size()) {
            return Fail(FileVersionStatus::kBadSectionNames,
                        "name of section " + std::to_string(index) + " lies outside the section-name table");
        }
        const uint64_t room = nameTable.size() - section.name;
        if (room < wanted.size() ||
            std::memcmp(nameTable.data() + section.name, wanted.data(), wanted.size()) != 0) {
            continue;
        }
        if (section.type == kSectionNoBits || !InFile(section.offset, section.size, size)) {
            return Fail(FileVersionStatus::kBadVersionSection, "version section lies outside the file");
        }
        if (section.size < kVersionStampSize) {
            return Fail(FileVersionStatus::kBadVersionSection,
                        "version section of " + std::to_string(section.size) + " bytes is too small");
        }
        if (std::memcmp(image.data() + section.offset, kVersionMagic, sizeof(kVersionMagic)) != 0) {
            return Fail(FileVersionStatus::kBadVersionSection, "version section has no version stamp");
        }
        FileVersionResult result;
        for (size_t part = 0; part < 4; ++part) {
            result.version.parts[part] =
                static_cast<uint32_t>(read.Get(section.offset + sizeof(kVersionMagic) + 4 * part, 4));
        }
        return result;
    }
    return Fail(FileVersionStatus::kNoVersionSection, "file carries no version stamp");
}

FileVersionResult ReadFileVersion(const std::string& path) {
    // O_NONBLOCK: a FIFO under the name is refused below, never waited on.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return Fail(FileVersionStatus::kCannotOpen, "cannot open \"" + path + "\": " + std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        return Fail(FileVersionStatus::kCannotOpen, "\"" + path + "\" is not a regular file");
    }
    if (static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        return Fail(FileVersionStatus::kTooLarge, "\"" + path + "\" is too large");
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return Fail(FileVersionStatus::kCannotOpen,
                        "cannot read \"" + path + "\": " + std::strerror(errno));
        }
        if (got == 0) break;  // the file shrank meanwhile: parse what is there
        done += static_cast<size_t>(got);
    }
    bytes.resize(done);
    return ParseFileVersion(bytes);
}

}  // namespace platform
