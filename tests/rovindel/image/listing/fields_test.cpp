// The fields cut from a parsed listing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "listing/listing_writer.h"
#include "rovindel/image/listing/filler.h"
#include "rovindel/image/listing/hex_listing.h"

namespace fields_test {

using listingtest::ListingWriter;
using rovindel::KivraHex;
using Bytes = std::vector<uint8_t>;

// Parses one listing and collects what the parser prints. The parser's callback holds a pointer to
// this object, so a `Listing` must stay where it was built and not be copied.
struct Listing {
    explicit Listing(const ListingWriter& writer) {
        std::string text = writer.Text();
        text += std::string(0x400, '\n');  // word array room for the areas below
        listing.Load(Bytes(text.begin(), text.end()));
        EXPECT_EQ(listing.Parse(), 0) << output;
    }
    // A capacity of 0 means no limit. `expected` is the return code: 0 also for a field that is
    // merely absent, -1 for an area outside the listing and 6 when no protocol is found.
    Bytes Field(int type, uint32_t capacity = 0, int expected = 0) {
        Bytes field;
        EXPECT_EQ(listing.GetField(type, &field, capacity), expected) << "field " << type;
        return field;
    }
    std::string output;
    // `output` is declared before the parser because the callback writes to it and members are
    // constructed in order of declaration.
    KivraHex listing{[this](const std::string& line) { output += line; }};
};

Bytes Decipher(Bytes field, rovindel::XxteaKey key) {
    field.resize((field.size() + 15) / 16 * 16, 0);
    // A negative length makes the routine decipher. The size is cast before it is negated, as the
    // unsigned value would otherwise wrap.
    rovindel::XxteaEncodeBlocks(field.data(), field.size(), -static_cast<int64_t>(field.size()), key);
    return field;
}

rovindel::XxteaKey UiKey() {
    return {0x22221111, 0x44443333, 0x66665555, 0x88887777};
}

TEST(ListingFields, OldSizeSymbolsCountTheChecksumWords) {
    ListingWriter w;
    w.Hex("CFG_CRCSIZEUSER", 0x7E).Hex("CFG_CRCSTARTUSER", 0x10);
    Listing l(w);
    // The symbol gives 0x7E words without the two of the checksum. The field is the byte count,
    // low byte first, so 256 reads 00 01 00 00.
    EXPECT_EQ(l.Field(2), (Bytes{0x00, 0x01, 0, 0}));  // 0x80 words, 256 bytes
    EXPECT_TRUE(l.Field(3).empty());
}

TEST(ListingFields, ConfigurationCarriesItsChecksumAndPrintsIt) {
    Listing l(listingtest::UiListing());
    const Bytes words = listingtest::WordBytes(listingtest::UiListing(), 0x200, 8);
    const Bytes field = l.Field(16);
    EXPECT_EQ(field, listingtest::WithChecksum(words));
    // Only the first six of the eight words are summed; the last two are the place where the
    // checksum goes. The printed line shows its high half first.
    const uint32_t sums = listingtest::Fletcher(words, 6);
    char line[64];
    std::snprintf(line, sizeof line, "Config CRC: 0x%04X:0x%04X\n", sums >> 16, sums & 0xFFFF);
    EXPECT_EQ(l.output, line);
    // The word array keeps its values: the listing is not changed.
    EXPECT_EQ(l.listing.Words()[0x206], 0x2006);
}

TEST(ListingFields, FirmwareIsChecksummedThenEnciphered) {
    Listing l(listingtest::UiListing());
    EXPECT_EQ(l.listing.GetFlashKey(), UiKey());
    const Bytes field = l.Field(15);
    // Sixteen words are 32 bytes, exactly two cipher blocks, so no zeros are added here.
    ASSERT_EQ(field.size(), 32u);
    const Bytes plain =
        listingtest::WithChecksum(listingtest::WordBytes(listingtest::UiListing(), 0x100, 16));
    // Without this check a field left unenciphered would be noticed only through the result of
    // deciphering it.
    EXPECT_NE(field, plain);
    EXPECT_EQ(Decipher(field, UiKey()), plain);
    EXPECT_EQ(l.output.substr(0, 11), "User   CRC:");
    EXPECT_EQ(l.output.substr(l.output.size() - 2), "\n\n");
}

TEST(ListingFields, AbsentKeySymbolsReadAsAllOnes) {
    ListingWriter w;
    w.Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY0", 0x1234);  // high half absent
    w.Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY3", 0xABCD);  // low half absent
    w.Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY4", 0x0001)
        .Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY5", 0x12345);
    Listing l(w);
    // Each key word is the even-numbered symbol with the odd-numbered one shifted up by 16 bits.
    // An absent high half gives 0xFFFF1234, while an absent low half turns the whole word to ones,
    // whatever KEY3 says. KEY5 loses what exceeds 16 bits: 0x12345 leaves 0x2345.
    EXPECT_EQ(l.listing.GetFlashKey(), (rovindel::XxteaKey{0xFFFF1234, 0xFFFFFFFF, 0x23450001, 0xFFFFFFFF}));
}

TEST(ListingFields, BootloaderImageHasZerosAndAChecksumBeforeEnciphering) {
    ListingWriter w = listingtest::UiListing();
    w.Words(0x300, 3, 0x3000)
        .Hex("CFG_BOOT_BOOTLOADER_LENGTHWORDS", 3)
        .Hex("CFG_BOOT_BOOTLOADER_STARTADDRWORDS", 0x300);
    Listing l(w);
    const Bytes field = l.Field(10);
    // 2n + 16 = 22 bytes, no whole number of blocks: the field keeps both whole
    // enciphered blocks, the second with zeros behind the data, so all of it deciphers.
    ASSERT_EQ(field.size(), 32u);
    Bytes plain = listingtest::WordBytes(w, 0x300, 3);
    // Three words are 6 bytes, and twelve zeros bring them to 18. The checksum covers these nine
    // words and ends at 22; the zeros up to 32 come after it and are not summed.
    plain.resize(18, 0);
    listingtest::AppendU32(&plain, listingtest::Fletcher(plain, 9));
    plain.resize(32, 0);
    EXPECT_EQ(Decipher(field, UiKey()), plain);
}

TEST(ListingFields, VersionNeedsBothSymbolsButTheMajorVersionIsKept) {
    ListingWriter w;
    w.Hex("CFG_BOOTLOADER_VERSION", 7);
    w.Words(0x40, 3, 0x4000)
        .Hex("CFG_BOOT_DEVICECONFIG_LENGTHWORDS", 3)
        .Hex("CFG_BOOT_DEVICECONFIG_STARTADDRWORDS", 0x40);
    Listing l(w);
    // The subversion symbol is missing, so the field is empty, but the major version has been
    // recorded and still decides what field 14 holds.
    EXPECT_TRUE(l.Field(0).empty());
    EXPECT_EQ(l.listing.BootloaderMajorVersion(), 7);
    // Version 7 and later: the device configuration with its checksum.
    EXPECT_EQ(l.Field(14), listingtest::WithChecksum(listingtest::WordBytes(w, 0x40, 3)));
}

TEST(ListingFields, ChecksummedAreasOfFewerThanTwoWordsAreAbsent) {
    ListingWriter w;
    w.Hex("CFG_BOOTLOADER_VERSION", 8).Hex("CFG_BOOTLOADER_SUBVERSION", 1);
    // A length of one word cannot hold the two checksum words. The same goes for the firmware and
    // the guest code below, and each is reported as absent, not as an error.
    w.Hex("CFG_BOOT_DEVICECONFIG_LENGTHWORDS", 1).Hex("CFG_BOOT_DEVICECONFIG_STARTADDRWORDS", 0x40);
    w.Hex("CFG_BOOT_CORECODE_LENGTHWORDS", 1).Hex("CFG_BOOT_CORECODE_STARTADDRWORDS", 0x40);
    w.Hex("CFG_BOOT_GUESTCODE_LENGTHWORDS", 1);
    Listing l(w);
    EXPECT_EQ(l.Field(0), (Bytes{8, 1}));
    EXPECT_TRUE(l.Field(14).empty());
    // The size field is still given for the one-word firmware, although the firmware itself is
    // left out.
    EXPECT_EQ(l.Field(2).size(), 4u);
    EXPECT_TRUE(l.Field(15).empty());
    EXPECT_TRUE(l.Field(19).empty());
}

TEST(ListingFields, LockdownBlockOfOlderBootloaders) {
    ListingWriter w = listingtest::UiListing();
    w.Hex("CFG_BOOTLOADER_VERSION", 6)
        .Hex("CFG_BOOTLOADER_SUBVERSION", 0)
        .Hex("CFG_FIRMWARE_BUILD_ID", 0x0A0B0C0D);
    w.Hex("CFG_UI_LOCKDOWN_WORD00", 0x1234).Hex("CFG_UI_LOCKDOWN_WORD31", 0xBEEF);
    Listing l(w);
    // The result is dropped; the call is there for the major version, which makes field 14 the
    // lockdown block and not the device configuration.
    l.Field(0);
    // The filler comes from a generator, so it is seeded before the field is built. The seed has
    // to equal the starting `state` below.
    rovindel::SeedFillerNumbers(1);
    const Bytes block = Decipher(l.Field(14), UiKey());
    ASSERT_EQ(block.size(), 80u);
    // The build id 0x0A0B0C0D loses its top byte, as only three bytes are kept.
    EXPECT_EQ(Bytes(block.begin(), block.begin() + 3), (Bytes{0x0B, 0x0C, 0x0D}));  // most significant first
    // Filler: byte 3 + i = byte i * (r mod 254 + 1), r from the C run-time's generator from seed 1.
    uint32_t state = 1;
    // From the fourth round on a filler byte is made from earlier filler. In the first round the
    // state becomes 2745024 and r is 41, so byte 3 is 0x0B * 42 = 462, which is 0xCE in eight
    // bits. The multiplier lies between 1 and 254, so it is not zero.
    for (int i = 0; i < 9; ++i) {
        state = state * 214013u + 2531011u;
        const uint32_t r = (state >> 16) & 0x7FFF;
        EXPECT_EQ(block[3 + i], static_cast<uint8_t>(block[i] * (r % 254 + 1))) << i;
    }
    // The 32 lockdown words start at byte 12, low byte first. Word 31 is therefore at 12 + 62 =
    // 74, and the block's checksum follows at 76.
    EXPECT_EQ(block[12], 0x34);
    EXPECT_EQ(block[13], 0x12);
    EXPECT_EQ(block[14], 0xFF);  // absent words are 0xFFFF
    EXPECT_EQ(block[74], 0xEF);
    EXPECT_EQ(block[75], 0xBE);
    Bytes sums;
    // The count of 38 words stops at byte 76, so the stored checksum is not summed with the rest.
    listingtest::AppendU32(&sums, listingtest::Fletcher(block, 38));
    EXPECT_EQ(Bytes(block.begin() + 76, block.end()), sums);
}

TEST(ListingFields, GuestCodeTakesItsChecksumAnewAndHonoursTheCapacity) {
    ListingWriter w;
    // The end address belongs to the area: 0x80 to 0x85 is six words, four of code and two of
    // checksum.
    w.Words(0x80, 6, 0x8000)
        .Hex("CFG_GUEST_PROGRAM_AREA_START", 0x80)
        .Hex("CFG_GUEST_PROGRAM_AREA_END", 0x85);
    Listing l(w);
    Bytes expected = listingtest::WordBytes(w, 0x80, 4);
    listingtest::AppendU32(&expected, listingtest::Fletcher(expected, 4));
    EXPECT_EQ(l.Field(19), expected);
    Bytes cut = listingtest::WordBytes(w, 0x80, 2);
    listingtest::AppendU32(&cut, listingtest::Fletcher(cut, 2));
    // A limited capacity shortens the code and the checksum is then taken over the shorter part,
    // so the field stays consistent in itself.
    EXPECT_EQ(l.Field(19, 9), cut);  // (9 - 4) / 2 = 2 words fit
    // Three bytes cannot even hold the checksum, which gives an empty field.
    EXPECT_TRUE(l.Field(19, 3).empty());

    ListingWriter two;
    // Both words are checksum here and no code remains, so the missing start symbol does not
    // matter.
    two.Hex("CFG_GUEST_PROGRAM_SIZE", 2);
    Listing l2(two);
    EXPECT_EQ(l2.Field(19), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));  // the checksum of no words
}

TEST(ListingFields, AreasOutsideTheListingFailWithAMessage) {
    ListingWriter w;
    // The values sit at the edges of 32-bit arithmetic. 0x7FFFFFF0 + 0x10 passes the largest
    // signed value, and 0xFFFFFFFF + 4 wraps to 3, which would look like a place inside the
    // listing if the sum were not checked for overflow.
    w.Hex("CFG_BOOT_CORECONFIG_LENGTHWORDS", 0x10).Hex("CFG_BOOT_CORECONFIG_STARTADDRWORDS", 0x7FFFFFF0);
    w.Hex("CFG_BOOT_FLASHCONFIG_LENGTHWORDS", 0x7FFFFFFF).Hex("CFG_BOOT_FLASHCONFIG_STARTADDRWORDS", 0);
    w.Hex("CFG_BOOT_DISPLAYCONFIG_LENGTHWORDS", 4).Hex("CFG_BOOT_DISPLAYCONFIG_STARTADDRWORDS", 0xFFFFFFFF);
    Listing l(w);
    EXPECT_TRUE(l.Field(16, 0, -1).empty());
    EXPECT_TRUE(l.Field(22, 0, -1).empty());
    EXPECT_TRUE(l.Field(23, 0, -1).empty());
    EXPECT_NE(l.output.find("the UI configuration area"), std::string::npos) << l.output;
}

TEST(ListingFields, IdentificationFields) {
    ListingWriter w;
    w.Hex("CFG_PACKAGEID_VANTREE4", 0x3412).Hex("CFG_FIRMWARE_BUILD_ID", 0x01020304);
    w.Hex("CFG_VANTREE4_TOOL_ID0", 'P').Hex("CFG_VANTREE4_TOOL_ID1", 0x152);
    // The image version field is a single byte, so 0x110 comes out as 0x10. The tool id 0x152
    // above is cut to 0x52 in the same way.
    w.Hex("DOC_REG_F01_RMI_QUERY03_DEFAULT_VALUE", 0x33).Hex("CFG_IMAGE_VERSION", 0x110);
    Listing l(w);
    EXPECT_EQ(l.Field(1), (Bytes{0x10}));
    // The package id is stored low byte first and the revision, which this listing does not give,
    // as zeros.
    EXPECT_EQ(l.Field(5), (Bytes{0x12, 0x34, 0, 0}));
    EXPECT_EQ(l.Field(6), (Bytes{0x33}));
    // Sixteen tool id bytes are written even if few are given; the absent ones read as 0xFF.
    Bytes tool(16, 0xFF);
    tool[0] = 'P';
    tool[1] = 0x52;
    EXPECT_EQ(l.Field(7), tool);
    EXPECT_EQ(l.Field(8), (Bytes{4, 3, 2, 1}));
    EXPECT_EQ(l.Field(9), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    // This field joins three others: four bytes of package, four of build id and sixteen of tool
    // id, 24 in total.
    Bytes general = {0x12, 0x34, 0, 0, 4, 3, 2, 1};
    general.insert(general.end(), tool.begin(), tool.end());
    EXPECT_EQ(l.Field(24), general);
    EXPECT_EQ(l.Field(4), Bytes(10, 0xFF));

    ListingWriter packageOnly;
    packageOnly.Hex("CFG_PACKAGEID_VANTREE4", 1);
    Listing l2(packageOnly);
    EXPECT_TRUE(l2.Field(24).empty());  // both package symbols, the build id or a tool id
    // An unknown field number gives an empty field and return code 0, just like an absent one.
    EXPECT_TRUE(l2.Field(99).empty());
}

// `symbols` is the whole listing of a case, and `expected` is the complete 16-byte descriptor,
// unused bytes included.
struct DescriptorCase {
    const char* name;
    std::vector<std::pair<std::string, uint32_t>> symbols;
    Bytes expected;
};

class ListingDescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(ListingDescriptorTest, BuildsTheDescriptor) {
    ListingWriter w;
    for (const auto& [name, value] : GetParam().symbols) w.Hex(name, value);
    Listing l(w);
    // Fields 12 and 13 are built from the same symbols and must come out equal.
    EXPECT_EQ(l.Field(12), GetParam().expected);
    EXPECT_EQ(l.Field(13), GetParam().expected);
}

// Bytes 0 to 2 are the tag. I2C and SMBus have the address in byte 10, SPI its mode there and its
// flags in byte 11, and PS/2 its two pins in bytes 8 and 9. HID has three ids from byte 4 on, high
// byte first. In the first case the three attention flags add up to 7 in byte 5. `CFG_HAS_I2C`
// selects I2C even with value 0; the value 0xFFFFFFFF counts as absent, which lets SMBus through.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ListingDescriptorTest,
    ::testing::Values(
        DescriptorCase{"I2cWithAttention",
                       {{"CFG_HAS_I2C", 0},
                        {"CFG_GENERIC_BOOT_I2C_SLAVE_ADDRESS", 0x2C},
                        {"CFG_GENERIC_BOOT_HASPROTOCOL_PULL_UPS", 1},
                        {"CFG_GENERIC_BOOT_ATTN_PIN", 5},
                        {"CFG_GENERIC_BOOT_HASATTNPINPULL_UP", 1},
                        {"CFG_GENERIC_BOOT_HASATTNLINEACTIVEHIGH", 1},
                        {"CFG_GENERIC_BOOT_HASATTNPINPUSH_PULL", 1}},
                       {'I', '2', 'C', 1, 5, 7, 0xFF, 0, 0x0C, 0x0D, 0x2C, 0, 0, 0, 0, 0}},
        DescriptorCase{"SmbusWithoutAttention",
                       {{"CFG_HAS_I2C", 0xFFFFFFFF},
                        {"CFG_HAS_SMBUS", 1},
                        {"CFG_GENERIC_BOOT_HAS_ATTN", 0},
                        {"CFG_GENERIC_BOOT_I2C_SLAVE_ADDRESS", 0x2D}},
                       {'S', 'M', 'B', 0xFF, 0xFF, 0, 0xFF, 0, 0x0C, 0x0D, 0x2D, 0, 0, 0, 0, 0}},
        DescriptorCase{"Spi",
                       {{"CFG_HAS_SPI", 1},
                        {"CFG_GENERIC_BOOT_HAS_ATTN", 0},
                        {"CFG_GENERIC_BOOT_SPI_MODE", 3},
                        {"CFG_GENERIC_BOOT_HASSPI_SRQ", 1},
                        {"CFG_GENERIC_BOOT_SPI_OPENDRAIN", 2}},
                       {'S', 'P', 'I', 0xFF, 0xFF, 0, 0xFF, 0, 0x0C, 0x0D, 3, 5, 0, 0, 0, 0}},
        // The slave-select level goes to bit 1 of byte 11, where image readers take it.
        DescriptorCase{"SpiSelectActiveHigh",
                       {{"CFG_HAS_SPI", 1},
                        {"CFG_GENERIC_BOOT_HAS_ATTN", 0},
                        {"CFG_GENERIC_BOOT_SPI_MODE", 1},
                        {"CFG_GENERIC_BOOT_HASSPI_SRQ", 0},
                        {"CFG_GENERIC_BOOT_SPI_OPENDRAIN", 1},
                        {"CFG_GENERIC_BOOT_HASSPI_SSACTIVEHIGH", 1}},
                       {'S', 'P', 'I', 0xFF, 0xFF, 0, 0xFF, 0, 0x0C, 0x0D, 1, 2, 0, 0, 0, 0}},
        DescriptorCase{"Ps2",
                       {{"CFG_HAS_PS2", 1}, {"CFG_PS2_CLK_PIN", 0x21}, {"CFG_PS2_DAT_PIN", 0x22}},
                       {'P', 'S', '2', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0x21, 0x22, 0, 0, 0, 0, 0, 0}},
        DescriptorCase{"Hid",
                       {{"CFG_HAS_HID", 1},
                        {"CFG_ALLOW_TPLX", 1},
                        {"CFG_HID_VENDOR_ID", 0x06CB},
                        {"CFG_HID_PRODUCT_ID", 0x1234},
                        {"CFG_HID_VERSION_ID", 0x0102}},
                       {'H', 'I', 'D', 1, 0x06, 0xCB, 0x12, 0x34, 0x01, 0x02, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

TEST(ListingDescriptor, NoProtocolGives6) {
    // All ones is the same as no symbol, so this listing names no protocol.
    Listing l(ListingWriter{}.Hex("CFG_HAS_I2C", 0xFFFFFFFF));
    EXPECT_TRUE(l.Field(12, 0, 6).empty());
}

// Register names and their address and default symbols.
void Register(ListingWriter& w, const std::string& name, uint32_t address, uint32_t value) {
    w.Hex("DOC_REG_" + name + "_ADDR", address).Hex("DOC_REG_" + name + "_DEFAULT_VALUE", value);
}

TEST(ListingPages, PagesCloseWithRegister255AndComeOutOnce) {
    ListingWriter w;
    Register(w, "A", 0x0005, 0x15);
    Register(w, "B", 0x0002, 0x12);
    Register(w, "C", 0x0110, 0x30);
    Register(w, "D", 0x0003, 0x13);  // page 0 comes back
    Register(w, "SEL_PAGESELECT", 0x00FF, 0);
    // The numbered lists are joined in order, and the plain `DOC_REG_LIST` is left aside as soon
    // as they give any names.
    w.Quoted("DOC_REG_LIST_00000", "A,B,SEL_PAGESELECT,")
        .Quoted("DOC_REG_LIST_00001", "C,D,")
        .Quoted("DOC_REG_LIST", "X,");
    Listing l(w);
    EXPECT_EQ(l.listing.GetRegisterList(), "A,B,SEL_PAGESELECT,C,D,");
    // The page numbers come in the order in which the pages first appear. D belongs to page 0
    // again and adds to that page instead of starting a second one.
    EXPECT_EQ(l.Field(18), (Bytes{0, 1}));
    const auto& pages = l.listing.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].counts[5], 1);
    // The list names register 255 of page 0 itself, through `SEL_PAGESELECT`. Leaving the page
    // must not count it a second time.
    EXPECT_EQ(pages[0].counts[255], 1);
    EXPECT_EQ(pages[1].counts[0x10], 1);
    EXPECT_EQ(pages[1].counts[255], 1);  // closed when the list went back to page 0
    const Bytes content = KivraHex::PageContentBytes(pages[0]);
    // One byte of page number and 256 two-byte counts make 513, followed by one byte for each of
    // the four registers.
    ASSERT_EQ(content.size(), 513u + 4);
    EXPECT_EQ(content[0], 0);
    // The counts start at byte 1 with two bytes each, so register 2 has its low byte at 5.
    EXPECT_EQ(content[1 + 2 * 2], 1);
    // Values in register order: 2, 3, 5, then the closing register 255.
    EXPECT_EQ(Bytes(content.begin() + 513, content.end()), (Bytes{0x12, 0x13, 0x15, 0}));
}

TEST(ListingPages, ListFallbacksAndTheTextAfterTheLastComma) {
    ListingWriter w;
    Register(w, "A", 0x0201, 0x21);
    Register(w, "B", 0x0202, 0x22);
    // An empty first numbered list counts as no list, and the plain one is used in its place.
    w.Quoted("DOC_REG_LIST_00000", "").Quoted("DOC_REG_LIST", "A,B");
    Listing l(w);
    EXPECT_EQ(l.Field(18), (Bytes{2}));
    ASSERT_EQ(l.listing.Pages().size(), 1u);
    EXPECT_EQ(l.listing.Pages()[0].entries.size(), 1u);  // "B" has no comma after it
    EXPECT_EQ(l.listing.Pages()[0].counts[255], 0);      // the page still open at the end is not closed

    // Without a register list there are no pages, and that is no error.
    Listing none(ListingWriter{}.Hex("CFG_X", 1));
    EXPECT_TRUE(none.Field(18).empty());
}

TEST(ListingPages, AFirstRegisterOnPage255HasAnObject) {
    ListingWriter w;
    // The name has no address symbol. An absent symbol reads as all ones, which puts the register
    // on page 255 as register 255.
    w.Quoted("DOC_REG_LIST", "MISSING,");
    Listing l(w);
    EXPECT_EQ(l.Field(18), (Bytes{0xFF}));
    EXPECT_EQ(l.listing.Pages()[0].counts[255], 1);
}

}  // namespace fields_test
