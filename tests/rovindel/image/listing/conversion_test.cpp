// Listings loaded through the image object: converted into container images
// that the container reader reads back field for field.
#include "rovindel/image/listing/conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/image_writer.h"
#include "image_file_fixture.h"
#include "listing/listing_writer.h"
#include "rovindel/engine/routines.h"
#include "rovindel/image/container/parse.h"
#include "rovindel/image/listing/xxtea.h"

namespace conversion_test {

using listingtest::ListingWriter;
using Bytes = std::vector<uint8_t>;

// The field is filled up with zeros to whole 16-byte blocks, for example 22 bytes to 32. The
// negative length selects deciphering; the cast comes before the minus sign because negating the
// unsigned size would wrap to a huge positive number.
Bytes Decipher(Bytes field, rovindel::XxteaKey key) {
    field.resize((field.size() + 15) / 16 * 16, 0);
    rovindel::XxteaEncodeBlocks(field.data(), field.size(), -static_cast<int64_t>(field.size()), key);
    return field;
}

// This has to match the key symbols in `UiListing`. Each word joins two 16-bit symbols with the
// lower-numbered one in the low half, so 0x22221111 comes from 0x1111 and 0x2222.
const rovindel::XxteaKey kUiKey{0x22221111, 0x44443333, 0x66665555, 0x88887777};

class ListingConversionTest : public imagetest::ImageFileTest {
  protected:
    uint32_t LoadListing(const ListingWriter& w) {
        // The highest word index in these tests is 0x3A1, which the 0x400 added characters cover.
        std::string text = w.Text() + std::string(0x400, '\n');  // room for the word indexes used
        return LoadFile(WriteFile("fw.hex", Bytes(text.begin(), text.end())));
    }
    // An absent area comes back as an empty vector, so a comparison with content also checks that
    // the area exists.
    Bytes Area(int index) {
        const rovindel::ImageArea area = file_.GetArea(index);
        return area.data ? Bytes(area.data, area.data + area.size) : Bytes{};
    }
    // The bytes are parsed a second time, apart from the reader inside the image object, to show
    // the container structure itself. The check is an `EXPECT` because gtest's fatal assertions
    // need a function that returns void.
    rovindel::ContainerImage Parsed() {
        const Bytes& bytes = file_.ImageBytes();
        rovindel::ContainerParseResult parsed = rovindel::ParseContainerImage(bytes.data(), bytes.size());
        EXPECT_EQ(parsed.error, rovindel::ContainerParseError::kNone);
        return parsed.image;
    }
    using Getter = void (rovindel::OrvaneImageFileBase::*)(const uint8_t**, uint32_t*) const;
    // This asks the reader for one particular container slot. `Area` goes through the image object
    // instead, which can choose between slots, so the two may differ for the same kind of content.
    Bytes Slot(Getter getter) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        (file_.Reader()->*getter)(&data, &size);
        return data ? Bytes(data, data + size) : Bytes{};
    }
};

TEST_F(ListingConversionTest, FirmwareAndConfigurationOnlyLayout) {
    ListingWriter w;
    // Firmware of 100 words: the image object reads no image shorter than 256 bytes.
    w.Words(0x100, 100, 0x1000).Words(0x200, 3, 0x2000);
    w.Hex("CFG_BOOT_CORECODE_LENGTHWORDS", 100).Hex("CFG_BOOT_CORECODE_STARTADDRWORDS", 0x100);
    w.Hex("CFG_BOOT_CORECONFIG_LENGTHWORDS", 3).Hex("CFG_BOOT_CORECONFIG_STARTADDRWORDS", 0x200);
    EXPECT_EQ(LoadListing(w), 89u);  // loaded, but without protocol descriptors
    const Bytes& bytes = file_.ImageBytes();
    ASSERT_GE(bytes.size(), 64u + 32);
    EXPECT_EQ(bytes[7], 0x10);
    // Offset 12 holds the position of the top-level container.
    EXPECT_EQ(rovindel::ReadU32(bytes.data() + 12), 16u);
    // Top level (id 0, two slots: 40 bytes) at 16, configuration first at 64.
    EXPECT_EQ(bytes[16 + 4], 0);
    // The content length is 8 because there are two slots of four bytes. They follow the 32-byte
    // descriptor at 48 and 52 and end at 56, which rounds up to 64 for the first container.
    EXPECT_EQ(rovindel::ReadU32(bytes.data() + 16 + 24), 8u);
    EXPECT_EQ(rovindel::ReadU32(bytes.data() + 48), 64u);
    EXPECT_EQ(bytes[64 + 4], 2);
    const uint32_t firmwareAt = rovindel::ReadU32(bytes.data() + 52);
    EXPECT_EQ(firmwareAt, 64u + 48);  // 32 + 6 bytes of configuration, rounded up to 16
    EXPECT_EQ(bytes[firmwareAt + 4], 1);
    // The firmware is 100 words or 200 bytes, and 208 is the next multiple of 16. With the
    // firmware at 112 the image has 352 bytes, above the 256-byte minimum.
    EXPECT_EQ(bytes.size(), firmwareAt + 240u);  // 32 + 208 (whole cipher blocks)
    // Descriptor checksums cover the content.
    const Bytes config = listingtest::WithChecksum(listingtest::WordBytes(w, 0x200, 3));
    // The checksum at the start of the descriptor is taken over the content with its own checksum
    // already in place.
    EXPECT_EQ(rovindel::ReadU32(bytes.data() + 64), imagetest::ContentFletcher(config));
    EXPECT_EQ(Area(rovindel::kImageAreaUiConfig), config);
    // No key symbols: the key words read as all ones. The last, partial block
    // was enciphered with zeros behind it, and the field keeps it whole: all of
    // it deciphers.
    const Bytes firmware = Area(rovindel::kImageAreaUiFirmware);
    ASSERT_EQ(firmware.size(), 208u);
    const Bytes whole = Decipher(firmware, {~0u, ~0u, ~0u, ~0u});
    // The listing's checksum is made over the 200 real bytes first and the zeros are added
    // afterwards, so they do not count in it.
    Bytes plain = listingtest::WithChecksum(listingtest::WordBytes(w, 0x100, 100));
    plain.resize(208, 0);
    EXPECT_EQ(whole, plain);
}

TEST_F(ListingConversionTest, OlderBootloaderListingReadsBackThroughTheContainerReader) {
    ListingWriter w = listingtest::UiListing();
    w.Hex("CFG_BOOTLOADER_VERSION", 6).Hex("CFG_BOOTLOADER_SUBVERSION", 3);
    // This older size symbol leaves out the two checksum words, so 6 stands for the eight words
    // placed at 0x300.
    w.Words(0x300, 8, 0x3000).Hex("CFG_CRCSIZEBOOT", 6).Hex("CFG_CRCSTARTBOOT", 0x300);
    // The configuration size is used as given: four words in, four words out, with no checksum put
    // over them.
    w.Words(0x340, 4, 0x3400).Hex("CFG_BOOTLOADERCFGSIZEWORDS", 4).Hex("CFG_BLCONFIG_ADDR_OFFSET", 0x340);
    w.Hex("CFG_PACKAGEID_VANTREE4", 0x1234)
        .Hex("CFG_PACKAGEIDREVISION", 2)
        .Hex("CFG_FIRMWARE_BUILD_ID", 1527000);
    w.Hex("CFG_VANTREE4_TOOL_ID0", 'T');
    // Five words are three of guest code and two of checksum, so the expected area below is built
    // from three words and a fresh checksum.
    w.Words(0x380, 5, 0x3800)
        .Hex("CFG_BOOT_GUESTCODE_LENGTHWORDS", 5)
        .Hex("CFG_BOOT_GUESTCODE_STARTADDRWORDS", 0x380);
    w.Words(0x3A0, 2, 0x3A00)
        .Hex("CFG_BOOT_DISPLAYCONFIG_LENGTHWORDS", 2)
        .Hex("CFG_BOOT_DISPLAYCONFIG_STARTADDRWORDS", 0x3A0);
    ASSERT_EQ(LoadListing(w), 0u) << LastText();

    EXPECT_EQ(Area(rovindel::kImageAreaUiConfig), listingtest::WithChecksum(listingtest::WordBytes(w, 0x200, 8)));
    // Firmware is stored enciphered and the configuration is not, which is why only this one of
    // the two goes through `Decipher`.
    EXPECT_EQ(Decipher(Area(rovindel::kImageAreaUiFirmware), kUiKey),
              listingtest::WithChecksum(listingtest::WordBytes(w, 0x100, 16)));
    EXPECT_EQ(Area(rovindel::kImageAreaLockdown).size(), 80u);
    Bytes guest = listingtest::WordBytes(w, 0x380, 3);
    listingtest::AppendU32(&guest, listingtest::Fletcher(guest, 3));
    EXPECT_EQ(Area(rovindel::kImageAreaGuestCode), guest);
    EXPECT_EQ(Area(rovindel::kImageAreaDisplayConfig), listingtest::WordBytes(w, 0x3A0, 2));

    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetBootloaderConfig), listingtest::WordBytes(w, 0x340, 4));
    Bytes boot = listingtest::WordBytes(w, 0x300, 8);
    // Eight words are 16 bytes. Twelve zero bytes bring them to 28, and the checksum over those 14
    // words makes 32, exactly two cipher blocks.
    boot.resize(28, 0);
    listingtest::AppendU32(&boot, listingtest::Fletcher(boot, 14));
    EXPECT_EQ(Decipher(Slot(&rovindel::OrvaneImageFileBase::GetBootloaderImage), kUiKey), boot);

    EXPECT_EQ(file_.bootloaderMajorVersion, 6);
    EXPECT_EQ(file_.buildId, 1527000u);
    // The header is the package id 0x1234 with its low byte first, then the revision 2 in the same
    // order.
    EXPECT_EQ(file_.generalInformationHeader, (std::array<uint8_t, 4>{0x34, 0x12, 2, 0}));
    EXPECT_EQ(file_.toolFirmwareId[0], 'T');
    EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolI2c);
    EXPECT_EQ(file_.uiCommunication->address, 0x20);
    EXPECT_EQ(file_.bootloaderCommunication->attentionPin, 3);

    // The bootloader container lists its three sub-containers, placed before it.
    const rovindel::ContainerImage image = Parsed();
    ASSERT_EQ(image.bootloader.size(), 3u);
    EXPECT_EQ(image.bootloader[0].Id(), 4);
    EXPECT_EQ(image.bootloader[0].descriptor.Flag(), 0);
    EXPECT_EQ(image.bootloader[1].Id(), 5);
    EXPECT_EQ(image.bootloader[2].Id(), 6);
    std::vector<uint16_t> ids;
    for (const auto& entry : image.topLevel) ids.push_back(entry.Id());
    // The list begins with the top-level container itself, id 0. Ids 4, 5 and 6 are missing from
    // it because they hang under the bootloader container and are counted there.
    EXPECT_EQ(ids, (std::vector<uint16_t>{0, 13, 2, 1, 3, 9, 10, 8, 20}));
}

TEST_F(ListingConversionTest, Bootloader7ListingUsesCoreIdsAndTheEngineStillGetsItsAreas) {
    ListingWriter w = listingtest::UiListing();
    // The major version decides the container ids: the same configuration and firmware that an
    // older listing puts in the UI slots go to the core slots from version 7 on.
    w.Hex("CFG_BOOTLOADER_VERSION", 7).Hex("CFG_BOOTLOADER_SUBVERSION", 2);
    w.Words(0x300, 2, 0x3000)
        .Hex("CFG_BOOT_BOOTLOADER_LENGTHWORDS", 2)
        .Hex("CFG_BOOT_BOOTLOADER_STARTADDRWORDS", 0x300);
    w.Words(0x340, 4, 0x3400)
        .Hex("CFG_BOOT_GLOBALPARAMETERS_LENGTHWORDS", 4)
        .Hex("CFG_BOOT_GLOBALPARAMETERS_STARTADDRWORDS", 0x340);
    w.Words(0x360, 4, 0x3600)
        .Hex("CFG_BOOT_DEVICECONFIG_LENGTHWORDS", 4)
        .Hex("CFG_BOOT_DEVICECONFIG_STARTADDRWORDS", 0x360);
    w.Words(0x370, 2, 0x3700)
        .Hex("CFG_BOOT_FLASHCONFIG_LENGTHWORDS", 2)
        .Hex("CFG_BOOT_FLASHCONFIG_STARTADDRWORDS", 0x370);
    ASSERT_EQ(LoadListing(w), 0u) << LastText();
    const Bytes config = listingtest::WithChecksum(listingtest::WordBytes(w, 0x200, 8));
    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetContent19), config);
    // The UI slot is empty here, yet the area lookup below still finds the configuration. Code
    // that needs it for either bootloader generation should go through `GetArea`.
    EXPECT_TRUE(Slot(&rovindel::OrvaneImageFileBase::GetUIConfig).empty());
    EXPECT_EQ(Area(rovindel::kImageAreaUiConfig), config);
    EXPECT_EQ(Area(rovindel::kImageAreaUiFirmware), Slot(&rovindel::OrvaneImageFileBase::GetContent18));
    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetContent17), listingtest::WordBytes(w, 0x340, 4));
    // Of these three areas only the device configuration has its last two words replaced by a
    // checksum; the global parameters and the flash configuration are copied as they stand.
    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetContent14),
              listingtest::WithChecksum(listingtest::WordBytes(w, 0x360, 4)));
    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetContent15), listingtest::WordBytes(w, 0x370, 2));
    const rovindel::ContainerImage image = Parsed();
    // The three entries are the bootloader image and the containers 17 and 14. The flash
    // configuration was read above but is not listed here.
    ASSERT_EQ(image.bootloader.size(), 3u);
    EXPECT_EQ(image.bootloader[0].descriptor.Flag(), 1);  // bootloader image of version 7 and later
    EXPECT_EQ(image.bootloader[1].Id(), 17);
    EXPECT_EQ(image.bootloader[2].Id(), 14);
    EXPECT_EQ(file_.bootloaderMajorVersion, 7);
}

TEST_F(ListingConversionTest, BootloaderVersion0HasNoBootloaderContainers) {
    ListingWriter w = listingtest::UiListing();
    w.Hex("CFG_BOOTLOADER_VERSION", 0).Hex("CFG_BOOTLOADER_SUBVERSION", 0);
    // A bootloader area is given on purpose, so that its absence from the image is due to version
    // 0 and not to missing symbols.
    w.Words(0x300, 2, 0x3000)
        .Hex("CFG_BOOT_BOOTLOADER_LENGTHWORDS", 2)
        .Hex("CFG_BOOT_BOOTLOADER_STARTADDRWORDS", 0x300);
    ASSERT_EQ(LoadListing(w), 0u);
    const rovindel::ContainerImage image = Parsed();
    EXPECT_EQ(image.Find(rovindel::ID_BOOTLOADER_CONTAINER), nullptr);
    EXPECT_EQ(image.Find(rovindel::ID_BOOTLOADER_IMAGE_CONTAINER), nullptr);
}

TEST_F(ListingConversionTest, ThreePagesBecomeThreePageContentsUnderOneSelfDiscovery) {
    ListingWriter w = listingtest::UiListing();
    const struct {
        const char* name;
        uint32_t address;
        // The high byte of an address is its page and the low byte its register, so 0x0504 is
        // register 4 of page 5. The four addresses fall on pages 0, 1 and 5.
        uint32_t value;
    } registers[] = {{"R0", 0x0001, 0xA1}, {"R1", 0x0002, 0xA2}, {"R2", 0x0100, 0xB0}, {"R3", 0x0504, 0xC4}};
    std::string list;
    for (const auto& r : registers) {
        w.Hex(std::string("DOC_REG_") + r.name + "_ADDR", r.address);
        w.Hex(std::string("DOC_REG_") + r.name + "_DEFAULT_VALUE", r.value);
        // The comma has to follow the last name too, since text behind the last comma is not taken
        // as a register.
        list += std::string(r.name) + ",";
    }
    w.Quoted("DOC_REG_LIST", list);
    ASSERT_EQ(LoadListing(w), 0u);
    const rovindel::ContainerImage image = Parsed();
    ASSERT_EQ(image.pageContents.size(), 3u);
    int selfDiscovery = 0;
    for (const auto& entry : image.topLevel) {
        // Page contents are collected in `pageContents`; at the top level only the self-discovery
        // container may stand for them.
        EXPECT_NE(entry.Id(), rovindel::ID_RMI_PAGE_CONTENT_CONTAINER);
        selfDiscovery += entry.Id() == rovindel::ID_RMI_SELF_DISCOVERY_CONTAINER;
    }
    EXPECT_EQ(selfDiscovery, 1);
    EXPECT_EQ(file_.Reader()->GetRmiPageContentCount(), 3u);
    // Register list: page 0 (registers 1, 2 and the closing 255), page 1 (0 and 255), page 5 (4).
    std::vector<std::tuple<uint16_t, uint16_t, uint8_t>> entries;
    for (uint32_t i = 0; i < file_.Reader()->GetPageRegisterListCount(); ++i) {
        uint16_t address = 0, index = 0;
        uint8_t value = 0;
        ASSERT_EQ(file_.Reader()->LookupPageRegister(i, &address, &index, &value), 0);
        entries.emplace_back(address, index, value);
    }
    // Four registers give six entries, because moving on to another page closes the previous one
    // with register 255 and value 0. Page 5 is still open when the list ends and gets no such
    // entry.
    EXPECT_EQ(entries, (std::vector<std::tuple<uint16_t, uint16_t, uint8_t>>{{0x0001, 0, 0xA1},
                                                                             {0x0002, 0, 0xA2},
                                                                             {0x00FF, 0, 0},
                                                                             {0x0100, 0, 0xB0},
                                                                             {0x01FF, 0, 0},
                                                                             {0x0504, 0, 0xC4}}));
}

TEST_F(ListingConversionTest, SmbusListingsLoadWithTheirConvertedTag) {
    ListingWriter w = listingtest::UiListing();
    // The symbol has to go altogether: an I2C symbol with value 0 still counts as present and
    // would win over SMBus. The erase goes by position, so it depends on `CFG_HAS_I2C` being the
    // fifth symbol of `UiListing`.
    w.symbols.erase(w.symbols.begin() + 4);  // CFG_HAS_I2C
    w.Hex("CFG_HAS_SMBUS", 1);
    ASSERT_EQ(LoadListing(w), 0u) << LastText();
    // 'S' also begins the SPI tag, so the protocol check on the next line is what tells the two
    // apart.
    EXPECT_EQ(Slot(&rovindel::OrvaneImageFileBase::GetUIProtocolDescriptor)[0], 'S');
    EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolSmbus);
    EXPECT_EQ(file_.uiCommunication->address, 0x20);
}

// The slave-select level a listing gives is the one its converted image loads with.
TEST_F(ListingConversionTest, SpiListingsLoadWithTheirSlaveSelect) {
    // Both levels are loaded into the same image object, so the second pass also shows that the
    // values of the first are replaced.
    for (const bool high : {false, true}) {
        ListingWriter w = listingtest::UiListing();
        w.symbols.erase(w.symbols.begin() + 4);  // CFG_HAS_I2C
        w.Hex("CFG_HAS_SPI", 1).Hex("CFG_GENERIC_BOOT_SPI_MODE", 2);
        if (high) w.Hex("CFG_GENERIC_BOOT_HASSPI_SSACTIVEHIGH", 1);
        ASSERT_EQ(LoadListing(w), 0u) << LastText();
        EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolSpi);
        // For SPI the address field carries the SPI mode from the listing.
        EXPECT_EQ(file_.uiCommunication->address, 2);
        // Active high is stored as 0 and active low as 1. A listing without the symbol counts as
        // active low.
        EXPECT_EQ(file_.uiCommunication->slaveSelect, high ? 0 : 1) << high;
        EXPECT_EQ(file_.bootloaderCommunication->slaveSelect, high ? 0 : 1) << high;
    }
}

struct BadListing {
    const char* name;
    std::string text;
};

class BadListingTest : public ListingConversionTest, public ::testing::WithParamInterface<BadListing> {};

TEST_P(BadListingTest, GivesUnableToParse) {
    // Both iterators come from the one stored parameter, since `GetParam` returns a reference;
    // with copies they would belong to different strings.
    const std::string path = WriteFile("bad.hex", Bytes(GetParam().text.begin(), GetParam().text.end()));
    EXPECT_EQ(LoadFile(path), 30u);
    EXPECT_EQ(LastText(), "Unable to parse file " + path + "\n");
    // The converter is also called directly, where failure shows as an empty result instead of a
    // code and a message.
    EXPECT_TRUE(rovindel::ConvertListingToImage(path).empty());
}

// Files under 256 bytes are not read as images at all. The 300 newlines take these short texts
// past that limit, so that the failure comes from parsing them.
std::string Padded(std::string text) {
    return text + std::string(300, '\n');
}

// Each text lacks or breaks one thing: the symbols, the title behind "Program", symbols that lead
// to a container, an area within the text, or a word index within it. The binary case passes its
// length of 10 explicitly because it contains a zero byte, at which a plain C string would end.
INSTANTIATE_TEST_SUITE_P(
    Listings, BadListingTest,
    ::testing::Values(
        BadListing{"NoSymbols", Padded("Program x\n0001: 0002\nSymbol table:\n")},
        BadListing{"NoHeader", Padded("Program\n0001: 0002\nSymbol table:\nCFG_CRCSIZEUSER=$4\n")},
        BadListing{"SymbolsForNoContainer", Padded("Program x\nSymbol table:\nCFG_IMAGE_VERSION=$1\n")},
        BadListing{"AreaOutsideTheListing",
                   Padded("Program x\nSymbol table:\nCFG_CRCSIZEUSER=$4\nCFG_CRCSTARTUSER=$7FFFFFF0\n")},
        BadListing{"WordOutsideTheListing",
                   Padded("Program x\nFFFFFF: 0001\nSymbol table:\nCFG_CRCSIZEUSER=$4\n")},
        BadListing{"Binary", std::string("\x01\x02\xFFZ\n\xFF\xFE=\x00\x10", 10) + std::string(400, '\xEE')}),
    [](const ::testing::TestParamInfo<BadListing>& info) { return std::string(info.param.name); });

}  // namespace conversion_test
