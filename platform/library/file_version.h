#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

// The four-part version stamped into each deliverable at build time (see
// cmake/version_stamp.cpp.in), standing in for the file-version resource.
// It is read from the ELF file's ".orvane_version" section without loading the
// file, so a library of the wrong architecture or a damaged file can be asked too.
namespace platform {

// The section, and the stamp it holds: a 16-byte magic then four 32-bit parts
// in the file's byte order.
inline constexpr char kVersionSectionName[] = ".orvane_version";
inline constexpr char kVersionMagic[16] = "ORVANE-VERSION";
inline constexpr size_t kVersionStampSize = 16 + 4 * 4;

struct FileVersion {
    std::array<uint32_t, 4> parts{};  // major, minor, build, revision

    std::string ToString() const;  // "1.0.0.0"
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

enum class FileVersionStatus {
    kOk,
    kCannotOpen,         // missing, unreadable or not a regular file
    kTooLarge,           // larger than any deliverable could be
    kNotElf,             // no ELF identification
    kUnsupported,        // an ELF class or byte order we do not read
    kTruncated,          // the file ends inside its own ELF header
    kBadSectionTable,    // section header table absent, or out of the file
    kBadSectionNames,    // the section-name table or a name is out of range
    kNoVersionSection,   // well formed, but not stamped
    kBadVersionSection,  // the section is there but holds no valid stamp
};

struct FileVersionResult {
    FileVersionStatus status = FileVersionStatus::kOk;
    std::string text;     // why it failed; empty on success
    FileVersion version;  // valid only when ok()

    bool ok() const { return status == FileVersionStatus::kOk; }
};

// Reads the stamp from an ELF32 or ELF64 image of either byte order held in
// memory. Every size, count and offset is checked against the span first.
FileVersionResult ParseFileVersion(std::span<const uint8_t> image);

// Reads the parts of the file the stamp needs (never the whole of a large
// library) and parses them with the same checks.
FileVersionResult ReadFileVersion(const std::string& path);

}  // namespace platform
