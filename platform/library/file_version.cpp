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

// Integers of the file's byte order, from bytes already fetched.
uint64_t Decode(const uint8_t* bytes, int width, bool bigEndian) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | bytes[bigEndian ? i : width - 1 - i];
    return value;
}

// The bytes of an image held in memory.
class SpanSource {
  public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    // Copies [offset, offset + out.size()) into out; callers check the range first.
    bool Fetch(uint64_t offset, std::span<uint8_t> out) const {
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return true;
    }

  private:
    std::span<const uint8_t> bytes_;
};

// The bytes of an open file, read where the parser looks: a library of tens of
// megabytes is never read whole for its few hundred bytes of headers.
class FileSource {
  public:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    uint64_t size() const { return size_; }
    // False when the bytes cannot be read (a read error, or the file shrank).
    bool Fetch(uint64_t offset, std::span<uint8_t> out) const {
        size_t done = 0;
        while (done < out.size()) {
            const ssize_t got = pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }

  private:
    int fd_;
    uint64_t size_;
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

namespace {

FileVersionResult Unreadable() {
    return Fail(FileVersionStatus::kCannotOpen, "cannot read the file (it may have shrunk meanwhile)");
}

// Every size, count and offset is checked against the source's size before
// anything is fetched from it.
template <typename Source>
FileVersionResult Parse(const Source& source) {
    const uint64_t size = source.size();
    uint8_t header[64] = {};
    if (size < 16) return Fail(FileVersionStatus::kNotElf, "not an ELF file");
    if (!source.Fetch(0, std::span<uint8_t>(header, 16))) return Unreadable();
    if (header[0] != 0x7f || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return Fail(FileVersionStatus::kNotElf, "not an ELF file");
    }
    const uint8_t elfClass = header[4];
    const uint8_t data = header[5];
    if (elfClass != kElfClass32 && elfClass != kElfClass64) {
        return Fail(FileVersionStatus::kUnsupported, "unknown ELF class " + std::to_string(elfClass));
    }
    if (data != kElfDataLittle && data != kElfDataBig) {
        return Fail(FileVersionStatus::kUnsupported, "unknown ELF byte order " + std::to_string(data));
    }
    const Layout& layout = elfClass == kElfClass64 ? kLayout64 : kLayout32;
    const int wide = layout.offsetWidth;
    const bool big = data == kElfDataBig;
    if (size < layout.headerSize)
        return Fail(FileVersionStatus::kTruncated, "file ends inside the ELF header");
    if (!source.Fetch(0, std::span<uint8_t>(header, layout.headerSize))) return Unreadable();

    const uint64_t shoff = Decode(header + layout.shoff, wide, big);
    const uint64_t shentsize = Decode(header + layout.shentsize, 2, big);
    uint64_t shnum = Decode(header + layout.shnum, 2, big);
    uint64_t shstrndx = Decode(header + layout.shstrndx, 2, big);
    if (shoff == 0) return Fail(FileVersionStatus::kBadSectionTable, "file has no section header table");
    if (shentsize < layout.sectionHeaderSize) {
        return Fail(FileVersionStatus::kBadSectionTable,
                    "section header size " + std::to_string(shentsize) + " is too small");
    }
    // Section 0 must be readable before the escapes for large counts can be used.
    if (!InFile(shoff, shentsize, size)) {
        return Fail(FileVersionStatus::kBadSectionTable, "section header table lies outside the file");
    }
    // index < shnum, checked to fit in the file below (section 0 above).
    auto sectionAt = [&](uint64_t index, Section* section) {
        uint8_t entry[64] = {};
        if (!source.Fetch(shoff + index * shentsize, std::span<uint8_t>(entry, layout.sectionHeaderSize))) {
            return false;
        }
        *section = Section{static_cast<uint32_t>(Decode(entry + layout.shName, 4, big)),
                           static_cast<uint32_t>(Decode(entry + layout.shType, 4, big)),
                           Decode(entry + layout.shOffset, wide, big), Decode(entry + layout.shSize, wide, big),
                           static_cast<uint32_t>(Decode(entry + layout.shLink, 4, big))};
        return true;
    };
    // With 0xff00 sections or more the real count and name-table index live in section 0.
    Section first{};
    if (!sectionAt(0, &first)) return Unreadable();
    if (shnum == 0) shnum = first.size;
    if (shstrndx == kSectionIndexEscape) shstrndx = first.link;
    if (shnum == 0) return Fail(FileVersionStatus::kBadSectionTable, "file has no sections");
    if (shnum > (size - shoff) / shentsize) {
        return Fail(FileVersionStatus::kBadSectionTable, "section header table of " + std::to_string(shnum) +
                                                             " entries runs past the end of the file");
    }
    if (shstrndx >= shnum) {
        return Fail(FileVersionStatus::kBadSectionNames,
                    "section-name table index " + std::to_string(shstrndx) + " is out of range");
    }
    Section names{};
    if (!sectionAt(shstrndx, &names)) return Unreadable();
    if (names.type == kSectionNoBits || !InFile(names.offset, names.size, size)) {
        return Fail(FileVersionStatus::kBadSectionNames, "section-name table lies outside the file");
    }
    std::vector<uint8_t> nameTable(static_cast<size_t>(names.size));
    if (!source.Fetch(names.offset, nameTable)) return Unreadable();
    // The wanted name with its terminating NUL, so ".orvane_version.x" never matches.
    const std::string_view wanted(kVersionSectionName, sizeof(kVersionSectionName));

    for (uint64_t index = 0; index < shnum; ++index) {
        Section section{};
        if (!sectionAt(index, &section)) return Unreadable();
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
        uint8_t stamp[kVersionStampSize] = {};
        if (!source.Fetch(section.offset, stamp)) return Unreadable();
        if (std::memcmp(stamp, kVersionMagic, sizeof(kVersionMagic)) != 0) {
            return Fail(FileVersionStatus::kBadVersionSection, "version section has no version stamp");
        }
        FileVersionResult result;
        for (size_t part = 0; part < 4; ++part) {
            result.version.parts[part] = static_cast<uint32_t>(Decode(stamp + sizeof(kVersionMagic) + 4 * part, 4, big));
        }
        return result;
    }
    return Fail(FileVersionStatus::kNoVersionSection, "file carries no version stamp");
}

}  // namespace

FileVersionResult ParseFileVersion(std::span<const uint8_t> image) {
    return Parse(SpanSource(image));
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
    return Parse(FileSource(fd, static_cast<uint64_t>(st.st_size)));
}

}  // namespace platform
