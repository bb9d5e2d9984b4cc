/*
 * Writes small ELF files byte by byte and checks what the version reader makes of them, both from
 * memory and from disk. BuildElf returns a valid image together with the offsets of its fields, so
 * a case can damage one field through Put or PutWord and leave the rest intact. The parameterised
 * suite applies each damage to a fresh 64-bit and a fresh 32-bit image and expects the same status
 * from the buffer and from a file. The last tests read real files: built libraries, whose versions
 * are compared with the CMake sources, the test program itself, and paths that cannot be read.
 */
#include "platform/library/file_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/library/module_path.h"
#include "support/test_files.h"

namespace file_version_test {

using platform::FileVersionStatus;

// Builds a small ELF file: a null section, the section-name table, a code
// section and the version section, then the section header table.
// The offsets of the fields the cases damage are kept.
struct ElfImage {
    bool is64 = true;
    bool big = false;
    std::vector<uint8_t> bytes;
    size_t shoffField = 0, shentsizeField = 0, shnumField = 0, shstrndxField = 0;
    size_t sectionTable = 0, sectionHeaderSize = 0;
    size_t stampOffset = 0;
    // Index of each section and the offsets of its fields in the header.
    static constexpr size_t kNull = 0, kNames = 1, kText = 2, kVersion = 3, kCount = 4;

    // Usable only once BuildElf has set sectionTable and sectionHeaderSize. The field helpers
    // below add to this offset, so they point to the right bytes for both classes.
    size_t Header(size_t index) const { return sectionTable + index * sectionHeaderSize; }
    size_t NameField(size_t index) const { return Header(index); }
    size_t TypeField(size_t index) const { return Header(index) + 4; }
    // A 64-bit section header has 8-byte flags and address fields before the offset, so it sits at
    // 4 + 4 + 8 + 8 = 24. With 4-byte fields it is at 4 + 4 + 4 + 4 = 16. Size and link shift for
    // the same reason.
    size_t OffsetField(size_t index) const { return Header(index) + (is64 ? 24 : 16); }
    size_t SizeField(size_t index) const { return Header(index) + (is64 ? 32 : 20); }
    size_t LinkField(size_t index) const { return Header(index) + (is64 ? 40 : 24); }

    // Writes the low `width` bytes of value in the image's own byte order, whatever the host's
    // order is. For 0x0102 with width 2, the byte 0x02 lands at `at` in a little-endian image and
    // at `at + 1` in a big-endian one. There is no bounds check, so the field must lie inside
    // bytes.
    void Put(size_t at, uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
            bytes[at + (big ? width - 1 - i : i)] = byte;
        }
    }
    // For the fields whose width follows the ELF class, such as offsets and sizes. In a 32-bit
    // image the upper half of value is dropped, so cases that want the largest value pick it by
    // class.
    void PutWord(size_t at, uint64_t value) { Put(at, value, is64 ? 8 : 4); }
};

ElfImage BuildElf(bool is64, bool big, std::array<uint32_t, 4> parts = {1, 2, 3, 4}) {
    ElfImage elf;
    elf.is64 = is64;
    elf.big = big;
    const size_t headerSize = is64 ? 64 : 52;
    elf.sectionHeaderSize = is64 ? 64 : 40;
    // The explicit length keeps the embedded zeros. It counts the 33 bytes written out plus the
    // literal's own terminator, so the table ends in two zeros. The names start at 1, 11 and 17,
    // the numbers used in the section entries below.
    const std::string names = std::string("\0.shstrtab\0.text\0.orvane_version\0", 34);
    const size_t namesOffset = headerSize;
    const size_t textOffset = namesOffset + names.size();
    const size_t textSize = 6;
    // Rounds up to a multiple of 4. In the 64-bit image the names start at 64 and the code at 98,
    // so the code ends at 104 and the stamp starts there. In the 32-bit image the same sum gives
    // 52, 86 and 92.
    const size_t stampOffset = (textOffset + textSize + 3) & ~size_t{3};
    elf.sectionTable = (stampOffset + platform::kVersionStampSize + 7) & ~size_t{7};
    // Zero filled, so header fields that are not set below, such as the program header fields and
    // the section links, read as 0. The buffer ends with the last section header, which is why
    // cutting a single byte damages the table.
    elf.bytes.assign(elf.sectionTable + ElfImage::kCount * elf.sectionHeaderSize, 0);
    elf.stampOffset = stampOffset;

    // The fifth byte gives the class (2 for 64-bit) and the sixth the byte order (2 for
    // big-endian). The cases that damage bytes[4] and bytes[5] aim at these two.
    const uint8_t ident[] = {0x7f, 'E', 'L', 'F', uint8_t(is64 ? 2 : 1), uint8_t(big ? 2 : 1), 1};
    std::memcpy(elf.bytes.data(), ident, sizeof(ident));
    elf.Put(16, 3, 2);   // ET_DYN
    elf.Put(18, 62, 2);  // a machine; the reader does not care which
    elf.Put(20, 1, 4);
    // From here on the field offsets depend on the class, because the entry point and the two
    // table offsets in the ELF header are 8 bytes wide in one and 4 in the other.
    elf.shoffField = is64 ? 0x28 : 0x20;
    elf.shentsizeField = is64 ? 0x3a : 0x2e;
    elf.shnumField = is64 ? 0x3c : 0x30;
    elf.shstrndxField = is64 ? 0x3e : 0x32;
    elf.Put(is64 ? 0x34 : 0x28, headerSize, 2);  // e_ehsize
    elf.PutWord(elf.shoffField, elf.sectionTable);
    elf.Put(elf.shentsizeField, elf.sectionHeaderSize, 2);
    elf.Put(elf.shnumField, ElfImage::kCount, 2);
    elf.Put(elf.shstrndxField, ElfImage::kNames, 2);

    std::memcpy(elf.bytes.data() + namesOffset, names.data(), names.size());
    std::memset(elf.bytes.data() + textOffset, 0x90, textSize);
    std::memcpy(elf.bytes.data() + stampOffset, platform::kVersionMagic, sizeof(platform::kVersionMagic));
    // The four parts follow the 16 bytes that begin with the magic, and are stored in the file's
    // byte order. They fill bytes 16 to 31 of the stamp.
    for (size_t i = 0; i < 4; ++i) elf.Put(stampOffset + 16 + 4 * i, parts[i], 4);

    struct Entry {
        uint32_t name, type;
        size_t offset, size;
    };
    // In the order of the index constants: the null section, then the names as a string table
    // (type 3), then code and stamp as sections with bytes in the file (type 1). Cases set type 8,
    // SHT_NOBITS, to claim that a section has no bytes.
    const Entry entries[ElfImage::kCount] = {{0, 0, 0, 0},
                                             {1, 3, namesOffset, names.size()},
                                             {11, 1, textOffset, textSize},
                                             {17, 1, stampOffset, platform::kVersionStampSize}};
    for (size_t i = 0; i < ElfImage::kCount; ++i) {
        elf.Put(elf.NameField(i), entries[i].name, 4);
        elf.Put(elf.TypeField(i), entries[i].type, 4);
        elf.PutWord(elf.OffsetField(i), entries[i].offset);
        elf.PutWord(elf.SizeField(i), entries[i].size);
    }
    return elf;
}

platform::FileVersionResult Parse(const std::vector<uint8_t>& bytes) {
    return platform::ParseFileVersion(bytes);
}

TEST(FileVersionTest, ReadsTheStampFromEveryClassAndByteOrder) {
    for (bool is64 : {true, false}) {
        for (bool big : {false, true}) {
            // 0x01020304 has four different bytes, so reading it in the wrong order would give
            // 0x04030201. Zero and 0xffffffff are the ends of the range of a part.
            ElfImage elf = BuildElf(is64, big, {7, 0x01020304u, 0, 0xffffffffu});
            platform::FileVersionResult result = Parse(elf.bytes);
            ASSERT_TRUE(result.ok()) << result.text << " (64-bit " << is64 << ", big-endian " << big << ")";
            EXPECT_EQ(result.version.parts, (std::array<uint32_t, 4>{7, 0x01020304u, 0, 0xffffffffu}));
            EXPECT_TRUE(result.text.empty());
            testsupport::TempFolder folder("file-version-good");
            testsupport::WriteWholeFile(folder / "stamped.so", std::string(elf.bytes.begin(), elf.bytes.end()));
            // The file reader has its own way to the bytes, so it is held to the same answer as
            // the in-memory parser.
            const platform::FileVersionResult fromFile = platform::ReadFileVersion(folder / "stamped.so");
            ASSERT_TRUE(fromFile.ok()) << fromFile.text;
            EXPECT_EQ(fromFile.version.parts, result.version.parts);
        }
    }
}

TEST(FileVersionTest, FollowsTheEscapesForLargeSectionCounts) {
    ElfImage elf = BuildElf(true, false);
    // e_shnum 0 and e_shstrndx SHN_XINDEX: the real values are in section 0.
    elf.Put(elf.shnumField, 0, 2);
    elf.Put(elf.shstrndxField, 0xffff, 2);
    // The count goes in the size field of section 0 and the index of the name table in its link
    // field. Both equal what the header held before, so the expected version stays 1.2.3.4.
    elf.PutWord(elf.SizeField(ElfImage::kNull), ElfImage::kCount);
    elf.Put(elf.LinkField(ElfImage::kNull), ElfImage::kNames, 4);
    platform::FileVersionResult result = Parse(elf.bytes);
    ASSERT_TRUE(result.ok()) << result.text;
    EXPECT_EQ(result.version.ToString(), "1.2.3.4");
}

// One way to damage a valid image and the status it must give. The function runs for both classes,
// so it has to find its fields through the ElfImage helpers or is64 and not by fixed offsets.
struct BadCase {
    const char* what;
    std::function<void(ElfImage&)> damage;
    FileVersionStatus status;
};

// GoogleTest finds this by the namespace of BadCase. Without it a failing parameter would be
// printed as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.what;
}

class FileVersionBadInputTest : public ::testing::TestWithParam<BadCase> {};

// Each damaged file, 64- and 32-bit, gives its error; the sanitizers catch any
// read outside the buffer, which is cut to size for that purpose.
TEST_P(FileVersionBadInputTest, GivesAClearErrorAndReadsNothingOutside) {
    for (bool is64 : {true, false}) {
        // Built anew for each class, because the damage changes the image in place.
        ElfImage elf = BuildElf(is64, false);
        GetParam().damage(elf);
        // A case that shrinks the image with resize leaves the old allocation behind it, where a
        // read past the end could go unnoticed. The copy is made from the remaining bytes only.
        std::vector<uint8_t> exact(elf.bytes.begin(), elf.bytes.end());
        exact.shrink_to_fit();
        platform::FileVersionResult result = Parse(exact);
        EXPECT_EQ(result.status, GetParam().status)
            << GetParam().what << " (64-bit " << is64 << "): " << result.text;
        EXPECT_FALSE(result.ok());
        EXPECT_FALSE(result.text.empty());
        // Read from a file, only where the parser looks: the same verdict.
        testsupport::TempFolder folder("file-version-bad");
        testsupport::WriteWholeFile(folder / "damaged.so", std::string(exact.begin(), exact.end()));
        const platform::FileVersionResult fromFile = platform::ReadFileVersion(folder / "damaged.so");
        // A status that differs only here points to how the file is read, not to the parsing
        // rules.
        EXPECT_EQ(fromFile.status, GetParam().status) << GetParam().what << " from a file: " << fromFile.text;
    }
}

// Far beyond the few hundred bytes of an image, yet it fits a 32-bit field, and adding a small
// size to it does not wrap. Wrapping has cases of its own with all bits set.
constexpr uint64_t kFar = 0x7ffffff0;

// The cases follow the file from its header to the section table, the names and the stamp. Many
// sit right at a limit. A header of 63 or 51 bytes is one short of 64 or 52. A name table of 17 +
// 10 bytes ends inside the version name, which starts at 17. The '2' at 17 + 15 replaces that
// name's terminator, and the table's spare zero then ends the longer name. A stamp of 31 bytes is
// one short of the end of its fourth part.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileVersionBadInputTest,
    ::testing::Values(
        BadCase{"empty", [](ElfImage& e) { e.bytes.clear(); }, FileVersionStatus::kNotElf},
        BadCase{"magic only", [](ElfImage& e) { e.bytes.resize(4); }, FileVersionStatus::kNotElf},
        BadCase{"not ELF", [](ElfImage& e) { e.bytes[1] = 'X'; }, FileVersionStatus::kNotElf},
        BadCase{"unknown class", [](ElfImage& e) { e.bytes[4] = 3; }, FileVersionStatus::kUnsupported},
        BadCase{"unknown byte order", [](ElfImage& e) { e.bytes[5] = 0; }, FileVersionStatus::kUnsupported},
        BadCase{"truncated header", [](ElfImage& e) { e.bytes.resize(e.is64 ? 63 : 51); },
                FileVersionStatus::kTruncated},
        BadCase{"no section table", [](ElfImage& e) { e.PutWord(e.shoffField, 0); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"section table out of range", [](ElfImage& e) { e.PutWord(e.shoffField, kFar); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"section table at the largest offset",
                [](ElfImage& e) { e.PutWord(e.shoffField, e.is64 ? ~uint64_t{0} : 0xffffffffu); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"section count past the end", [](ElfImage& e) { e.Put(e.shnumField, 0xfeff, 2); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"escaped section count past the end",
                [](ElfImage& e) {
                    // A count of 0 sends the reader to section 0 for the real one, so the next
                    // line decides the outcome.
                    e.Put(e.shnumField, 0, 2);
                    // In the 64-bit image, this count times the 64-byte header size wraps to 2^64
                    // - 64. Adding the table's offset wraps again, to a number smaller than the
                    // file, so a range check on the plain sum would accept it.
                    e.PutWord(e.SizeField(ElfImage::kNull), e.is64 ? ~uint64_t{0} : 0xffffffffu);
                },
                FileVersionStatus::kBadSectionTable},
        BadCase{"section header too small", [](ElfImage& e) { e.Put(e.shentsizeField, 8, 2); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"file cut inside the section table", [](ElfImage& e) { e.bytes.resize(e.bytes.size() - 1); },
                FileVersionStatus::kBadSectionTable},
        BadCase{"name table index out of range",
                [](ElfImage& e) { e.Put(e.shstrndxField, ElfImage::kCount, 2); },
                FileVersionStatus::kBadSectionNames},
        BadCase{"name table out of range",
                [](ElfImage& e) { e.PutWord(e.OffsetField(ElfImage::kNames), kFar); },
                FileVersionStatus::kBadSectionNames},
        BadCase{"name table size wraps",
                [](ElfImage& e) {
                    // Added to the name table's offset, this wraps to one less than that offset:
                    // 64 gives 63 in 64-bit arithmetic, 52 gives 51 in 32-bit. A check of offset
                    // plus size against the file size would let it pass.
                    e.PutWord(e.SizeField(ElfImage::kNames), e.is64 ? ~uint64_t{0} : 0xffffffffu);
                },
                FileVersionStatus::kBadSectionNames},
        BadCase{"name table without bytes", [](ElfImage& e) { e.Put(e.TypeField(ElfImage::kNames), 8, 4); },
                FileVersionStatus::kBadSectionNames},
        BadCase{"name offset out of range",
                [](ElfImage& e) { e.Put(e.NameField(ElfImage::kText), 0x10000, 4); },
                FileVersionStatus::kBadSectionNames},
        BadCase{"missing section",
                [](ElfImage& e) { e.Put(e.NameField(ElfImage::kVersion), 11, 4); },  // now a second ".text"
                FileVersionStatus::kNoVersionSection},
        BadCase{"name cut at the end of the name table",
                [](ElfImage& e) { e.PutWord(e.SizeField(ElfImage::kNames), 17 + 10); },  // ".orvane_ve"
                FileVersionStatus::kNoVersionSection},
        BadCase{"longer name",  // ".orvane_version2"
                [](ElfImage& e) { e.bytes[(e.is64 ? 64 : 52) + 17 + 15] = '2'; },
                FileVersionStatus::kNoVersionSection},
        BadCase{"version section out of range",
                [](ElfImage& e) { e.PutWord(e.OffsetField(ElfImage::kVersion), kFar); },
                FileVersionStatus::kBadVersionSection},
        BadCase{"version section without bytes",
                [](ElfImage& e) { e.Put(e.TypeField(ElfImage::kVersion), 8, 4); },
                FileVersionStatus::kBadVersionSection},
        BadCase{"version section too small",
                [](ElfImage& e) { e.PutWord(e.SizeField(ElfImage::kVersion), 31); },
                FileVersionStatus::kBadVersionSection},
        BadCase{"version section without magic", [](ElfImage& e) { e.bytes[e.stampOffset] = 'X'; },
                FileVersionStatus::kBadVersionSection}),
    [](const ::testing::TestParamInfo<BadCase>& info) {
        // GoogleTest allows only letters, digits and underscores here and wants unique names, so
        // "not ELF" becomes "not_ELF". Two descriptions that differ only in punctuation would
        // clash.
        std::string name;
        for (const char* c = info.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// A file that cannot be opened gives an empty string, not an error. ProjectVersion then finds no
// match and returns an empty string too.
std::string FileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The project's version, with a missing part stamped as 0.
std::string ProjectVersion() {
    const std::string all = FileText(ORVANE_SOURCE_DIR "/CMakeLists.txt");
    std::smatch match;
    if (!std::regex_search(all, match, std::regex(R"(project\(\s*Orvane\s+VERSION\s+([0-9.]+))"))) return "";
    std::string version = match[1];
    for (size_t dots = std::count(version.begin(), version.end(), '.'); dots < 3; ++dots) version += ".0";
    return version;
}

// The version a library's folder stamps it with, else the project's.
std::string StampedVersion(const std::string& folder, const std::string& target) {
    // Must stay alive while match is used, because match holds iterators into this string and not
    // a copy of the text.
    const std::string all = FileText(std::string(ORVANE_SOURCE_DIR) + "/" + folder + "/CMakeLists.txt");
    std::smatch match;
    if (std::regex_search(all, match,
                          std::regex("orvane_stamp_version\\(\\s*" + target + "\\s+VERSION\\s+([0-9.]+)"))) {
        return match[1];
    }
    return ProjectVersion();
}

TEST(FileVersionFileTest, ReadsTheStampOfBuiltLibrariesWithoutLoadingThem) {
    // Stops here if the CMake file could not be read or its project line has another form, since
    // the comparisons below would then be against an empty string.
    ASSERT_FALSE(ProjectVersion().empty());
    const struct {
        const char* file;
        std::string expected;
    } libraries[] = {{"/libOrvaneTestPlugin.so", ProjectVersion()},
                     {"/libTplxApi.so", StampedVersion("tplxapi", "TplxApi")}};
    for (const auto& library : libraries) {
        platform::FileVersionResult result = platform::ReadFileVersion(std::string(ORVANE_BIN_DIR) + library.file);
        ASSERT_TRUE(result.ok()) << library.file << ": " << result.text;
        EXPECT_EQ(result.version.ToString(), library.expected) << library.file;
    }
}

// The test program is itself a valid ELF file, so the search gets through all its section names
// before it gives up. This holds only while the program is neither stamped nor stripped of its
// section table.
TEST(FileVersionFileTest, AnUnstampedProgramHasNoVersionSection) {
    platform::FileVersionResult result = platform::ReadFileVersion(platform::ProgramPath());
    EXPECT_EQ(result.status, FileVersionStatus::kNoVersionSection) << result.text;
}

TEST(FileVersionFileTest, FilesThatCannotBeReadAreReported) {
    platform::FileVersionResult missing =
        platform::ReadFileVersion(ORVANE_BIN_DIR "/libNoSuchOrvaneLibrary.so");
    EXPECT_EQ(missing.status, FileVersionStatus::kCannotOpen);
    EXPECT_NE(missing.text.find("libNoSuchOrvaneLibrary.so"), std::string::npos) << missing.text;
    // On Linux a folder can be opened for reading, so this status takes more than a failed open
    // call.
    EXPECT_EQ(platform::ReadFileVersion(ORVANE_BIN_DIR).status, FileVersionStatus::kCannotOpen);
    EXPECT_EQ(platform::ReadFileVersion(ORVANE_SOURCE_DIR "/CMakeLists.txt").status,
              FileVersionStatus::kNotElf);
    // A FIFO with no writer is refused, not waited on.
    testsupport::TempFolder folder("file-version");
    ASSERT_EQ(mkfifo((folder / "fifo.so").c_str(), 0600), 0);
    const platform::FileVersionResult fifo = platform::ReadFileVersion(folder / "fifo.so");
    EXPECT_EQ(fifo.status, FileVersionStatus::kCannotOpen);
    // The status is the same as for a missing file, so the text is what shows that the FIFO was
    // refused for its type.
    EXPECT_NE(fifo.text.find("is not a regular file"), std::string::npos) << fifo.text;
}

}  // namespace
