/*
 * Writes flat images into memory with FlatImage, opens them through CreateImageReader and compares
 * what the getters return with the fields the image was built from. Intact images of versions 0 to
 * 7 come first, since header areas, page maps and register lists differ by version; damaged bytes,
 * which must give a null reader, follow. The areas point into the byte vector handed to the
 * reader, so that vector has to outlive the reader and its spans.
 */
#include "rovindel/image/flat_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flat_image_writer.h"
#include "rovindel/image/reader.h"

namespace flat_reader_test {

using imagetest::FlatImage;
using imagetest::FixChecksum;
using imagetest::PagePattern;
using imagetest::PutU32;
using rovindel::CreateImageReader;
using rovindel::OrvaneImageFileBase;

// Borrows the pointer and length a getter writes. Bytes() copies the content out for comparison,
// and turns a null pointer into an empty vector whatever the size says.
struct Span {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    std::vector<uint8_t> Bytes() const { return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>(); }
};

// Calls an area getter through a pointer to member, so one helper serves getters with the same two
// outputs. A getter that leaves them alone for an absent area shows up as pointer 1 or size 99.
template <typename Getter>
Span Get(const OrvaneImageFileBase& reader, Getter getter) {
    Span span{reinterpret_cast<const uint8_t*>(1), 99};  // the getter must overwrite both
    (reader.*getter)(&span.data, &span.size);
    return span;
}

// Where one image version keeps its header areas, in bytes from the start of the file. Lockdown
// has only a size: it ends at byte 256, where the firmware begins, so the size also gives its
// start.
struct VersionCase {
    uint8_t version;
    uint32_t lockdownSize;
    size_t bootloaderDescriptorOffset;
    size_t uiDescriptorOffset;
};

class FlatVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(FlatVersionTest, ReadsEveryAreaWhereTheLayoutPutsIt) {
    const VersionCase c = GetParam();
    FlatImage image;
    image.version = c.version;
    image.firmware.assign(100, 0);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 3);
    image.config.assign(40, 0x7E);
    image.extra.assign(24, 0xD0);
    image.pages = {{0, PagePattern(0)}, {3, PagePattern(3)}};
    const std::vector<uint8_t> bytes = image.Write();

    auto reader = CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_TRUE(reader->IsValid());

    EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetUIFirmware).Bytes(), image.firmware);
    Span firmware = Get(*reader, &OrvaneImageFileBase::GetUIFirmware);
    EXPECT_EQ(firmware.data, bytes.data() + 256) << "areas point into the caller's bytes";
    EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetUIConfig).Bytes(), image.config);
    EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetContent20).Bytes(), image.extra);

    Span bootloader = Get(*reader, &OrvaneImageFileBase::GetBootloaderProtocolDescriptor);
    Span ui = Get(*reader, &OrvaneImageFileBase::GetUIProtocolDescriptor);
    Span lockdown = Get(*reader, &OrvaneImageFileBase::GetLockdownData);
    EXPECT_EQ(bootloader.data, bytes.data() + c.bootloaderDescriptorOffset);
    EXPECT_EQ(ui.data, bytes.data() + c.uiDescriptorOffset);
    EXPECT_EQ(bootloader.size, 16u);
    EXPECT_EQ(std::vector<uint8_t>(image.bootloaderDescriptor.begin(), image.bootloaderDescriptor.end()),
              bootloader.Bytes());
    EXPECT_EQ(std::vector<uint8_t>(image.uiDescriptor.begin(), image.uiDescriptor.end()), ui.Bytes());
    // Asserted, because lockdown.data[0] is read below and an absent area would leave a null
    // pointer. For version 2 the area starts at 256 - 48 = 208.
    ASSERT_EQ(lockdown.size, c.lockdownSize);
    EXPECT_EQ(lockdown.data, bytes.data() + 256 - c.lockdownSize);
    EXPECT_EQ(lockdown.data[0], image.lockdownFill);

    const uint8_t* version = nullptr;
    EXPECT_EQ(reader->GetImageVersion(&version), 0);
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(*version, c.version);
    const uint8_t* bootloaderVersion = nullptr;
    EXPECT_EQ(reader->GetBootloaderVersion(&bootloaderVersion), 0);
    EXPECT_EQ(bootloaderVersion, version) << "flat images report the file version for both";

    const uint32_t* build = nullptr;
    EXPECT_EQ(reader->GetBuildId(&build), 0);
    ASSERT_NE(build, nullptr);
    EXPECT_EQ(*build, 1527000u);
    Span header;
    EXPECT_EQ(reader->GetGeneralInformationHeader(&header.data, &header.size), 0);
    EXPECT_EQ(header.Bytes(), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
    Span product;
    EXPECT_EQ(reader->GetProductId(&product.data, &product.size), 0);
    EXPECT_EQ(std::string(product.data, product.data + product.size), "PR1234567-TOOLID");

    // Areas a flat image does not supply. Get() seeds both outputs, so null and 0 prove that the
    // getter cleared them.
    for (auto getter : {&OrvaneImageFileBase::GetGuestCode, &OrvaneImageFileBase::GetBootloaderImage,
                        &OrvaneImageFileBase::GetBootloaderConfig, &OrvaneImageFileBase::GetPermanentConfig,
                        &OrvaneImageFileBase::GetContent14, &OrvaneImageFileBase::GetContent15,
                        &OrvaneImageFileBase::GetContent16, &OrvaneImageFileBase::GetContent17,
                        &OrvaneImageFileBase::GetContent18, &OrvaneImageFileBase::GetContent19,
                        &OrvaneImageFileBase::GetContent21}) {
        Span none = Get(*reader, getter);
        EXPECT_EQ(none.data, nullptr);
        EXPECT_EQ(none.size, 0u);
    }
    EXPECT_EQ(reader->GetRmiPageContentCount(), 0u);
    EXPECT_EQ(reader->ReplaceContent(0, bytes.data(), 4), -1);
    Span serialized{reinterpret_cast<const uint8_t*>(1), 9};
    EXPECT_EQ(reader->SerializeImage(&serialized.data, &serialized.size), -1);
    EXPECT_EQ(serialized.data, nullptr);
    EXPECT_EQ(serialized.size, 0u);
}

// The two 16-byte descriptors sit back to back just before the lockdown area. Version 2: 176 + 16
// = 192, 192 + 16 = 208, 208 + 48 = 256. Version 5: 144 + 16 = 160, 160 + 16 = 176, 176 + 80 =
// 256. The three numbers of a row therefore have to change together.
INSTANTIATE_TEST_SUITE_P(Versions, FlatVersionTest,
                         ::testing::Values(VersionCase{2, 48, 176, 192}, VersionCase{3, 64, 160, 176},
                                           VersionCase{4, 64, 160, 176}, VersionCase{5, 80, 144, 160},
                                           VersionCase{6, 80, 144, 160}));

// Page lookup works alike in both versions, but only version 6 offers the register list. Pages 1,
// 4 and 255 leave gaps, so a page number differs from its position among the present pages.
TEST(FlatReader, PagesOfVersionFiveAndSix) {
    for (uint8_t version : {5, 6}) {
        FlatImage image;
        image.version = version;
        image.presentMark = 0x7F;  // any non-zero byte marks a present page
        image.pages = {{1, PagePattern(1)}, {4, PagePattern(4)}, {255, PagePattern(255)}};
        const auto bytes = image.Write();
        auto reader = CreateImageReader(bytes.data(), bytes.size());
        ASSERT_NE(reader, nullptr) << int(version);

        Span map = Get(*reader, &OrvaneImageFileBase::GetRmiSelfDiscovery);
        ASSERT_EQ(map.size, 256u);
        EXPECT_EQ(map.data[1], 1) << "presence copy is normalised to 0 and 1";
        EXPECT_EQ(map.data[2], 0);
        EXPECT_EQ(map.data[255], 1);

        for (int page : {1, 4, 255}) {
            Span content;
            reader->GetRmiPageContent(page, &content.data, &content.size);
            ASSERT_EQ(content.size, 256u) << page;
            EXPECT_EQ(content.data[0], static_cast<uint8_t>(page));
            EXPECT_EQ(content.data[10], static_cast<uint8_t>(page + 10));
        }
        // 0, 2 and 254 are page numbers without an image; 256 and 1000 lie beyond the 256-entry
        // map and must be answered the same way.
        for (uint32_t absent : {0u, 2u, 254u, 256u, 1000u}) {
            Span content{reinterpret_cast<const uint8_t*>(1), 7};
            reader->GetRmiPageContent(absent, &content.data, &content.size);
            EXPECT_EQ(content.data, nullptr) << absent;
            EXPECT_EQ(content.size, 0u) << absent;
        }

        if (version == 5) {
            EXPECT_EQ(reader->GetPageRegisterListCount(), 0u);
        } else {
            ASSERT_EQ(reader->GetPageRegisterListCount(), 3u * 256u);
            uint16_t address = 0, valueIndex = 9;
            uint8_t value = 0;
            // The index counts present pages, not page numbers: 256 + 5 = 261 is register 5 of the
            // second present page, page 4. Its address is 4 * 256 + 5 = 1029 and its value 4 + 5 =
            // 9.
            EXPECT_EQ(reader->LookupPageRegister(256 + 5, &address, &valueIndex, &value), 0);
            EXPECT_EQ(address, 4 * 256 + 5);
            EXPECT_EQ(valueIndex, 0);
            EXPECT_EQ(value, 9);
            // Register 255 of page 255 has the highest address that 16 bits can hold, 65535. Its
            // value, 510, wraps to 254 in a byte.
            EXPECT_EQ(reader->LookupPageRegister(2 * 256 + 255, &address, &valueIndex, &value), 0);
            EXPECT_EQ(address, 0xFFFF);
            EXPECT_EQ(value, static_cast<uint8_t>(255 + 255));
            // Index 768 is the first one past the three pages. Starting the outputs at 7 shows
            // that a failed lookup zeroes them.
            address = valueIndex = 7;
            value = 7;
            EXPECT_EQ(reader->LookupPageRegister(3 * 256, &address, &valueIndex, &value), -1);
            EXPECT_EQ(address, 0);
            EXPECT_EQ(valueIndex, 0);
            EXPECT_EQ(value, 0);
        }
    }
}

// Every entry of the register list, in order, for every page present and for
// pages with gaps between them: register r of the n-th present page, its value
// from that page's image.
TEST(FlatReader, RegisterListCoversEveryRegisterOfEveryPresentPage) {
    struct Case {
        const char* name;
        bool (*present)(int page);
    };
    const Case cases[] = {
        {"all 256 pages", [](int) { return true; }},
        {"gaps", [](int page) { return page % 3 != 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FlatImage image;
        image.version = 6;
        std::vector<int> pages;
        for (int page = 0; page < 256; ++page) {
            if (!c.present(page)) continue;
            image.pages[page] = PagePattern(page * 5);
            pages.push_back(page);
        }
        const auto bytes = image.Write();
        auto reader = CreateImageReader(bytes.data(), bytes.size());
        ASSERT_NE(reader, nullptr);
        ASSERT_EQ(reader->GetPageRegisterListCount(), pages.size() * 256);
        uint32_t wrong = 0;
        for (uint32_t i = 0; i < pages.size() * 256; ++i) {
            uint16_t address = 1, valueIndex = 1;
            uint8_t value = 0;
            // An index splits into a position among the present pages and a register. In the gaps
            // case the pages begin 0, 2, 3, so entry 256 is register 0 of page 2, at address 512.
            // With all pages there are 65536 entries, one more than a 16-bit index could reach.
            const int page = pages[i / 256];
            const int reg = static_cast<int>(i % 256);
            if (reader->LookupPageRegister(i, &address, &valueIndex, &value) != 0 || address != page * 256 + reg ||
                valueIndex != 0 || value != PagePattern(page * 5)[reg]) {
                if (++wrong <= 3) ADD_FAILURE() << "entry " << i << ": " << address << " " << valueIndex << " " << int(value);
            }
        }
        EXPECT_EQ(wrong, 0u);
        uint16_t address = 7;
        // One past the last entry, with two outputs passed as null: the lookup has to skip those
        // and still zero the address.
        EXPECT_EQ(reader->LookupPageRegister(static_cast<uint32_t>(pages.size() * 256), &address, nullptr, nullptr), -1);
        EXPECT_EQ(address, 0);
    }
}

TEST(FlatReader, EarlierVersionsHaveNoPages) {
    FlatImage image;
    image.version = 4;
    auto bytes = image.Write();
    auto reader = CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetRmiSelfDiscovery).data, nullptr);
    Span content;
    reader->GetRmiPageContent(0, &content.data, &content.size);
    EXPECT_EQ(content.data, nullptr);
}

// Absence is reported in two ways. GetBuildId returns -1, while the header and product getters
// return 0 and show it only through their null outputs, so a caller has to check the pointer as
// well as the result.
TEST(FlatReader, WithoutFlagsIdentificationAndExtraAreaAreAbsent) {
    FlatImage image;
    image.identification = false;
    const auto bytes = image.Write();
    auto reader = CreateImageReader(bytes.data(), bytes.size());
    ASSERT_NE(reader, nullptr);
    const uint32_t* build = reinterpret_cast<const uint32_t*>(8);
    EXPECT_EQ(reader->GetBuildId(&build), -1);
    EXPECT_EQ(build, nullptr);
    Span header{reinterpret_cast<const uint8_t*>(1), 4};
    EXPECT_EQ(reader->GetGeneralInformationHeader(&header.data, &header.size), 0);
    EXPECT_EQ(header.data, nullptr);
    EXPECT_EQ(header.size, 0u);
    Span product{reinterpret_cast<const uint8_t*>(1), 16};
    EXPECT_EQ(reader->GetProductId(&product.data, &product.size), 0);
    EXPECT_EQ(product.data, nullptr);
    EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetContent20).data, nullptr);
}

// These versions have no known place for descriptors or lockdown data. The reader still accepts
// them and finds the firmware, and the three getters answer null.
TEST(FlatReader, VersionsWithoutDescriptorsStillRead) {
    for (uint8_t version : {0, 1, 7}) {
        FlatImage image;
        image.version = version;
        const auto bytes = image.Write();
        auto reader = CreateImageReader(bytes.data(), bytes.size());
        ASSERT_NE(reader, nullptr) << int(version);
        EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetUIFirmware).Bytes(), image.firmware);
        EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetBootloaderProtocolDescriptor).data, nullptr);
        EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetUIProtocolDescriptor).data, nullptr);
        EXPECT_EQ(Get(*reader, &OrvaneImageFileBase::GetLockdownData).data, nullptr);
    }
}

// Two flips show where the checksum ends in an odd-sized file: a changed last byte goes unnoticed,
// a change to the byte before it gets the image refused. The first flip can stay in place because
// it does not affect the second result.
TEST(ReaderChoice, OddLengthImageLeavesItsLastByteOutsideTheChecksum) {
    FlatImage image;
    image.version = 4;              // ends with its configuration area
    image.config.assign(33, 0x10);  // makes the file odd-sized
    auto bytes = image.Write();
    ASSERT_EQ(bytes.size() % 2, 1u);
    bytes.back() ^= 0xFF;
    EXPECT_NE(CreateImageReader(bytes.data(), bytes.size()), nullptr);
    bytes[bytes.size() - 2] ^= 0xFF;
    EXPECT_EQ(CreateImageReader(bytes.data(), bytes.size()), nullptr);
}

// Each way an image can be broken: the reader is refused, and nothing is read
// outside the bytes (AddressSanitizer watches the exact-size copies).
struct Corruption {
    const char* name;
    void (*apply)(std::vector<uint8_t>&);
};

class CorruptFlatImageTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptFlatImageTest, HasNoReader) {
    FlatImage image;
    image.version = 6;
    image.extra.assign(16, 0xEE);
    image.pages = {{0, PagePattern(0)}, {2, PagePattern(2)}};
    std::vector<uint8_t> bytes = image.Write();
    GetParam().apply(bytes);
    // An exact-size heap copy, so a read one past the end is caught.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    EXPECT_EQ(CreateImageReader(exact.data(), exact.size()), nullptr);
    // Read without the checksum gate, the layout checks alone keep every
    // getter inside the bytes.
    rovindel::OrvaneImageFileCrevel direct(exact.data(), exact.size());
    // IsValid() is false even for the variants that break only the checksum, yet the page getter
    // may still answer for them. The loop runs to 256, one beyond the last page number, and a
    // returned page must end within the copy.
    EXPECT_FALSE(direct.IsValid());
    for (uint32_t page = 0; page < 257; ++page) {
        Span content;
        direct.GetRmiPageContent(page, &content.data, &content.size);
        if (content.data) {
            EXPECT_LE(content.data + content.size, exact.data() + exact.size());
        }
    }
}

// Variants that call FixChecksum carry a matching checksum, so the refusal has to come from the
// version, size or offset they change. Byte 7 is the version; the words at 8 and 12 are the
// firmware and config sizes, those at 64 and 68 the extra area's offset and size. In 32 bits
// 0xFFFFFFF0 + 0x20 wraps to 0x10 and 0xFFFFFFFF + 2 wraps to 1, so a sum that is not widened
// would look harmless. The 17 in ExtraAreaPastEnd is one more than the 16 bytes written.
INSTANTIATE_TEST_SUITE_P(
    Variants, CorruptFlatImageTest,
    ::testing::Values(
        Corruption{"BadChecksum", [](std::vector<uint8_t>& b) { b[0] ^= 1; }},
        Corruption{"BadDataUnderChecksum", [](std::vector<uint8_t>& b) { b[300] ^= 0x40; }},
        Corruption{"NegativeVersion", [](std::vector<uint8_t>& b) { b[7] = 0x80; FixChecksum(b); }},
        Corruption{"VersionEight", [](std::vector<uint8_t>& b) { b[7] = 8; FixChecksum(b); }},
        Corruption{"VersionAboveContainer", [](std::vector<uint8_t>& b) { b[7] = 0x11; FixChecksum(b); }},
        Corruption{"FirmwarePastEnd", [](std::vector<uint8_t>& b) { PutU32(b, 8, static_cast<uint32_t>(b.size())); FixChecksum(b); }},
        Corruption{"ConfigPastEnd", [](std::vector<uint8_t>& b) { PutU32(b, 12, 0x10000); FixChecksum(b); }},
        Corruption{"SizesWrapAround", [](std::vector<uint8_t>& b) { PutU32(b, 8, 0xFFFFFFF0u); PutU32(b, 12, 0x20); FixChecksum(b); }},
        Corruption{"ExtraAreaPastEnd", [](std::vector<uint8_t>& b) { PutU32(b, 68, 17); FixChecksum(b); }},
        Corruption{"ExtraOffsetWraps", [](std::vector<uint8_t>& b) { PutU32(b, 64, 0xFFFFFFFFu); PutU32(b, 68, 2); FixChecksum(b); }},
        Corruption{"MorePagesThanImages", [](std::vector<uint8_t>& b) {
            // Mark a third page present in the map: its image would lie past the end.
            const size_t map = 256 + 64 + 32;
            // The map starts at 352, after the 256-byte header, 64 firmware bytes and 32 config
            // bytes. Page 9 ranks third, but only pages 0 and 2 have images.
            b[map + 9] = 1;
            FixChecksum(b);
        }},
        Corruption{"TruncatedInPages", [](std::vector<uint8_t>& b) { b.resize(b.size() - 16 - 100); FixChecksum(b); }},
        Corruption{"TruncatedInHeader", [](std::vector<uint8_t>& b) { b.resize(200); FixChecksum(b); }},
        Corruption{"TooShortForChecksum", [](std::vector<uint8_t>& b) { b.resize(3); }}),
    [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

TEST(ReaderChoice, FlatBytesMarkedAsContainerHaveNoReader) {
    // The flat header read as a container header leads nowhere valid.
    FlatImage image;
    auto bytes = image.Write();
    // 0x10 in the version byte marks a container. The checksum is recomputed afterwards so that it
    // cannot be the reason for the refusal.
    bytes[7] = 0x10;
    FixChecksum(bytes);
    EXPECT_EQ(CreateImageReader(bytes.data(), bytes.size()), nullptr);
}

// 255 is one byte short of the header, although the vector holds a whole image. The null pointer
// comes with a plausible size, so a length check alone would not refuse it.
TEST(ReaderChoice, RefusesBuffersShorterThanAHeader) {
    FlatImage image;
    const auto bytes = image.Write();
    EXPECT_EQ(CreateImageReader(bytes.data(), 255), nullptr);
    EXPECT_EQ(CreateImageReader(nullptr, 4096), nullptr);
}

}  // namespace
