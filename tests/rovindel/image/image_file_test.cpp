/*
 * Loads images from disk through COrvaneEncryptedImageFile and checks what the object then holds:
 * version, ids, areas, decoded link settings and the records in its error context. FlatImage
 * supplies the bytes, WriteFile stores them, and LoadFile sets source type and name before calling
 * LoadImage. A successful load replaces the earlier image, while a failed one leaves version 255
 * and null areas. Further groups cover descriptor decoding, copying, writing and the locale kind,
 * which is read from environment variables shared by the whole process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "image_file_fixture.h"
#include "support/fifo_rescue.h"
#include "support/planted_entries.h"
#include "rovindel/image/locale_kind.h"
#include "rovindel/image/protocol_descriptor.h"

namespace image_file_test {

using imagetest::FlatImage;
using imagetest::ImageFileTest;
using imagetest::MakeDescriptor;
using rovindel::CommunicationDetails;

TEST_F(ImageFileTest, LoadsAFlatImageFromDisk) {
    FlatImage image;
    image.version = 6;
    image.extra.assign(8, 0x3C);
    image.pages = {{0, imagetest::PagePattern(0)}};
    const auto path = WriteFile("fw.img", image.Write());

    EXPECT_EQ(file_.imageVersion, 255) << "nothing loaded yet";
    ASSERT_EQ(LoadFile(path), 0u) << LastText();
    EXPECT_TRUE(errors_.records.empty());
    EXPECT_EQ(file_.imageVersion, 6);
    EXPECT_EQ(file_.bootloaderMajorVersion, 6);
    EXPECT_EQ(file_.buildId, 1527000u);
    EXPECT_EQ(file_.generalInformationHeader, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file_.toolFirmwareId.data())), "PR1234567-TOOLID");
    // The id fills 16 characters, so the array needs a 17th byte as terminator for the string
    // built above.
    EXPECT_EQ(file_.toolFirmwareId[16], 0);

    const auto firmware = file_.GetArea(rovindel::kImageAreaUiFirmware);
    ASSERT_EQ(firmware.size, image.firmware.size());
    EXPECT_EQ(std::vector<uint8_t>(firmware.data, firmware.data + firmware.size), image.firmware);
    EXPECT_EQ(file_.GetArea(rovindel::kImageAreaUiConfig).size, image.config.size());
    EXPECT_EQ(file_.GetArea(rovindel::kImageAreaLockdown).size, 80u);
    // The 8 bytes are image.extra: a flat image's extra area is published as the display config.
    EXPECT_EQ(file_.GetArea(rovindel::kImageAreaDisplayConfig).size, 8u);
    EXPECT_TRUE(errors_.records.empty());

    // Bootloader: I2C at 0x2C, pin 3, active low with both pull-up bits.
    EXPECT_EQ(file_.bootloaderCommunication->protocol, rovindel::kProtocolI2c);
    EXPECT_EQ(file_.bootloaderCommunication->address, 0x2C);
    EXPECT_EQ(file_.bootloaderCommunication->attention, 1);
    EXPECT_EQ(file_.bootloaderCommunication->pullUps, 1);
    EXPECT_EQ(file_.uiCommunication->address, 0x20);
    EXPECT_EQ(file_.uiCommunication->attention, 2);
}

// Asking for an absent area returns null and size 0 and also records an error, unlike the reader's
// getters, which only clear their outputs. The display config has no name in the message, which
// leaves two spaces in a row.
TEST_F(ImageFileTest, MissingAreaRecords71WithItsName) {
    FlatImage image;
    ASSERT_EQ(LoadFile(WriteFile("fw.img", image.Write())), 0u);
    const auto guest = file_.GetArea(rovindel::kImageAreaGuestCode);
    EXPECT_EQ(guest.data, nullptr);
    EXPECT_EQ(guest.size, 0u);
    EXPECT_EQ(LastCode(), 71u);
    EXPECT_EQ(LastText(), "Unable to get Guest Code block data from image file\n");
    file_.GetArea(rovindel::kImageAreaDisplayConfig);
    EXPECT_EQ(LastText(), "Unable to get  block data from image file\n");
}

// A non-zero result does not always mean that nothing was loaded. With 89 the version and areas
// are usable and only the link settings stay at protocol 0, so a caller that treats every non-zero
// code as failure would discard a readable image.
TEST_F(ImageFileTest, ImageWithoutDescriptorsLoadsAndSays89) {
    FlatImage image;
    image.version = 7;
    ASSERT_EQ(LoadFile(WriteFile("v7.img", image.Write())), 89u);
    EXPECT_TRUE(errors_.records.empty()) << "89 is returned, not recorded";
    EXPECT_EQ(file_.imageVersion, 7);
    EXPECT_EQ(file_.GetArea(rovindel::kImageAreaUiFirmware).size, image.firmware.size());
    EXPECT_EQ(file_.uiCommunication->protocol, 0);
    EXPECT_EQ(file_.bootloaderCommunication->protocol, 0);
}

struct FileFailure {
    const char* name;
    std::vector<uint8_t> bytes;  // empty: no file at all
    const char* text;            // %s stands for the path
};

// Covers the two failure texts: a file that cannot be opened, and one that opens but holds no
// acceptable image. The checksum is recomputed for the bad version and for the oversized config
// area, so that those cases fail on the version and the size. All five give the same code, 30.
TEST_F(ImageFileTest, BrokenFilesGive30WithTheirText) {
    FlatImage image;
    std::vector<uint8_t> badChecksum = image.Write();
    badChecksum[0] ^= 1;
    std::vector<uint8_t> badVersion = image.Write();
    badVersion[7] = 0x9A;
    imagetest::FixChecksum(badVersion);
    std::vector<uint8_t> pastEnd = image.Write();
    imagetest::PutU32(pastEnd, 12, 1u << 20);
    imagetest::FixChecksum(pastEnd);
    std::vector<uint8_t> short255 = image.Write();
    short255.resize(255);
    const std::vector<FileFailure> cases = {
        {"missing", {}, "Unable to open file %s\n"},
        {"bad-checksum", badChecksum, "Unable to parse file %s\n"},
        {"bad-version", badVersion, "Unable to parse file %s\n"},
        {"past-end", pastEnd, "Unable to parse file %s\n"},
        {"short", short255, "Unable to parse file %s\n"},
    };
    for (const auto& c : cases) {
        const std::string path = folder_ / c.name;
        if (!c.bytes.empty()) WriteFile(c.name, c.bytes);
        // LastText() looks at the newest record, so a leftover from the previous case could pass
        // for this one's.
        errors_.records.clear();
        EXPECT_EQ(LoadFile(path), 30u) << c.name;
        std::string expected = c.text;
        expected.replace(expected.find("%s"), 2, path);
        EXPECT_EQ(LastText(), expected) << c.name;
        EXPECT_EQ(LastCode(), 30u) << c.name;
        EXPECT_EQ(file_.imageVersion, 255) << c.name << ": a failed load leaves nothing loaded";
        EXPECT_EQ(file_.GetArea(0).data, nullptr) << c.name;
    }
}

// A folder can exist at the path and still has to fail at the open step, not as a parse error.
TEST_F(ImageFileTest, AFolderIsNoImageFile) {
    EXPECT_EQ(LoadFile(folder_.path()), 30u);
    EXPECT_EQ(LastText(), "Unable to open file " + folder_.path() + "\n");
}

// 0 reads from disk and 1 downloads; 2 is neither. LoadImage only returns 65, so a caller relying
// on the error context would see nothing.
TEST_F(ImageFileTest, UnknownSourceTypeGives65Unrecorded) {
    file_.SetSourceType(2);
    file_.SetFileName("anything");
    EXPECT_EQ(file_.LoadImage(), 65u);
    EXPECT_TRUE(errors_.records.empty());
}

// The second image differs in version, firmware size and UI protocol, so a value left over from
// the first would show. The third load names a file that does not exist and must clear the second
// image too, including its link settings.
TEST_F(ImageFileTest, ReloadReplacesTheImageAndAFailedReloadClearsIt) {
    FlatImage first;
    ASSERT_EQ(LoadFile(WriteFile("a.img", first.Write())), 0u);
    FlatImage second;
    second.version = 3;
    second.firmware.assign(10, 0x01);
    second.uiDescriptor = MakeDescriptor("SPI", 0, 0xFF, 0, 2, 0x02);
    ASSERT_EQ(LoadFile(WriteFile("b.img", second.Write())), 0u);
    EXPECT_EQ(file_.imageVersion, 3);
    EXPECT_EQ(file_.GetArea(0).size, 10u);
    EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolSpi);
    EXPECT_EQ(LoadFile(folder_ / "gone.img"), 30u);
    EXPECT_EQ(file_.GetArea(0).data, nullptr);
    EXPECT_EQ(file_.uiCommunication->protocol, 0);
}

// Descriptor decoding: one row per tag and wiring.
struct DescriptorCase {
    const char* name;
    imagetest::Descriptor descriptor;
    int32_t protocol, attention, pullUps, address, slaveSelect;
};

class DescriptorTest : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorTest, DecodesIntoTheLinkSettings) {
    const DescriptorCase& c = GetParam();
    // The details are initialised before decoding, as in the other direct calls of the decoder.
    CommunicationDetails details;
    rovindel::InitCommunicationDetails(&details);
    rovindel::ErrorContext errors;
    ASSERT_EQ(rovindel::ParseProtocolDescriptor(c.descriptor.data(), 16, &details, &errors), 0u);
    EXPECT_EQ(details.protocol, c.protocol);
    EXPECT_EQ(details.attention, c.attention);
    EXPECT_EQ(details.pullUps, c.pullUps);
    EXPECT_EQ(details.address, c.address);
    EXPECT_EQ(details.slaveSelect, c.slaveSelect);
    EXPECT_TRUE(errors.records.empty());
}

// Builds a HID descriptor, in which ids take the place of address and wiring.
imagetest::Descriptor Hid() {
    imagetest::Descriptor d = MakeDescriptor("HID", 1, 0x06, 0xCB);  // bytes 4-5: the vendor id
    d[6] = 0x12, d[7] = 0x34;  // product id, high byte first
    d[8] = 0x00, d[9] = 0x5A;  // revision id
    return d;
}

// The rows show that wiring rules depend on the tag. The I2C family needs both bits of 0x06 for
// pull-ups, so 0x04 alone gives 0, while PS2, SMB and SPB accept 0x04. A pin of 0xFF means no
// attention line for I2C and SB2, but USB ignores it and reports 1. SPI turns select byte 0x02
// into slave select 0 and 0x05 into 1. HID packs two ids into the address: revision 0x005A in the
// high half and product 0x1234 in the low half give 0x005A1234.
INSTANTIATE_TEST_SUITE_P(
    Tags, DescriptorTest,
    ::testing::Values(
        DescriptorCase{"I2cNoAttention", MakeDescriptor("I2C", 1, 0xFF, 0x06, 0x2C), 1, 0, 0, 0x2C, 0},
        DescriptorCase{"I2cActiveLow", MakeDescriptor("I2C", 0, 5, 0x04, 0x20), 1, 1, 0, 0x20, 0},
        DescriptorCase{"I2uActiveHighPullUps", MakeDescriptor("I2U", 1, 5, 0x06, 0x4B), 1, 2, 1, 0x4B, 0},
        DescriptorCase{"SpiSlaveSelect0", MakeDescriptor("SPI", 0, 2, 0, 3, 0x02), 2, 1, 0, 3, 0},
        DescriptorCase{"SpiSlaveSelect1", MakeDescriptor("SPI", 0, 2, 0, 1, 0x05), 2, 1, 0, 1, 1},
        DescriptorCase{"UsbIgnoresWiring", MakeDescriptor("USB", 1, 0xFF, 0x06, 9), 4, 1, 0, 0, 0},
        DescriptorCase{"HidIds", Hid(), 9, 1, 0, 0x005A1234, 0},
        DescriptorCase{"Ps2", MakeDescriptor("PS2", 1, 7, 0x04, 0), 3, 1, 1, 0, 0},
        DescriptorCase{"Asic", MakeDescriptor("Program Q7741"), 5, 1, 0, 0, 0},
        DescriptorCase{"Smbus2", MakeDescriptor("SB2", 0, 0xFF, 0, 0x2C), 6, 0, 0, 0x2C, 0},
        DescriptorCase{"HidOverI2c", MakeDescriptor("SPB", 1, 1, 0x04, 0x2C), 8, 1, 1, 0x2C, 0},
        // The tags that SMBus and second-SPI listings convert to.
        DescriptorCase{"Smbus", MakeDescriptor("SMB", 1, 4, 0x04, 0x2D), 6, 1, 1, 0x2D, 0},
        DescriptorCase{"Spi2", MakeDescriptor("SI2", 0, 2, 0, 3, 0x02), 2, 1, 0, 3, 0}),
    [](const ::testing::TestParamInfo<DescriptorCase>& info) { return std::string(info.param.name); });

TEST(HidIds, HalvesHoldProductAndRevision) {
    CommunicationDetails details;
    rovindel::InitCommunicationDetails(&details);
    // The error context may be null, at least when decoding succeeds.
    ASSERT_EQ(rovindel::ParseProtocolDescriptor(Hid().data(), 16, &details, nullptr), 0u);
    EXPECT_EQ(rovindel::HidProductId(details), 0x1234);
    EXPECT_EQ(rovindel::HidRevisionId(details), 0x005A);
}

struct BadDescriptorCase {
    const char* name;
    bool bootloader;  // which of the two descriptors is bad
    imagetest::Descriptor descriptor;
    uint32_t decoderCode;
    uint32_t loadCode;
};

// Adds the parameter through WithParamInterface because ImageFileTest already derives from Test;
// TestWithParam would bring in a second Test base.
class BadDescriptorTest : public ImageFileTest, public ::testing::WithParamInterface<BadDescriptorCase> {};

// One fault leaves two records: the decoder's reason first, then the loader's code, which says
// which descriptor was affected and is also what LoadImage returns. Only one descriptor is
// replaced, so the other keeps its default and adds no record.
TEST_P(BadDescriptorTest, RecordsTheDecoderCodeThenTheLoadCode) {
    const BadDescriptorCase& c = GetParam();
    FlatImage image;
    (c.bootloader ? image.bootloaderDescriptor : image.uiDescriptor) = c.descriptor;
    EXPECT_EQ(LoadFile(WriteFile("bad.img", image.Write())), c.loadCode);
    ASSERT_EQ(errors_.records.size(), 2u);
    EXPECT_EQ(errors_.records[0].code, c.decoderCode);
    EXPECT_EQ(errors_.records[1].code, c.loadCode);
    EXPECT_EQ(errors_.records[1].text, c.bootloader
                                           ? "Version 3 image file error reading bootloader protocol configuration\n"
                                           : "Version 3 image file error reading UI protocol configuration\n");
}

// The decoder gives 28 for a tag it does not know, the empty one included, and 29 for SPI mode 4,
// since modes run from 0 to 3. The loader turns either into 25 for the bootloader or 26 for the
// UI.
INSTANTIATE_TEST_SUITE_P(
    Tags, BadDescriptorTest,
    ::testing::Values(BadDescriptorCase{"SmxBootloader", true, MakeDescriptor("SMX"), 28, 25},
                      BadDescriptorCase{"Si3Ui", false, MakeDescriptor("SI3"), 28, 26},
                      BadDescriptorCase{"EmptyUi", false, MakeDescriptor(""), 28, 26},
                      BadDescriptorCase{"SpiMode4Bootloader", true, MakeDescriptor("SPI", 0, 1, 0, 4), 29, 25}),
    [](const ::testing::TestParamInfo<BadDescriptorCase>& info) { return std::string(info.param.name); });

TEST(CommunicationDetailsCopy, CopiesWhatTheProtocolUsesAndKeepsThePin) {
    // The source has attention pin 17. The copy has to leave the destination's 255 alone, so a
    // caller that needs the pin must set it separately.
    CommunicationDetails source{1, 2, 3, rovindel::kProtocolSpi, 2, 17, 1, 3, 0};
    CommunicationDetails destination;
    rovindel::InitCommunicationDetails(&destination);
    EXPECT_EQ(destination.attentionPin, 255);
    rovindel::CopyCommunicationDetails(&destination, &source);
    EXPECT_EQ(destination.target, 1);
    EXPECT_EQ(destination.busSelect, 3);
    EXPECT_EQ(destination.protocol, rovindel::kProtocolSpi);
    EXPECT_EQ(destination.attention, 2);
    EXPECT_EQ(destination.pullUps, 1);
    EXPECT_EQ(destination.address, 3);
    EXPECT_EQ(destination.slaveSelect, 0);
    EXPECT_EQ(destination.attentionPin, 255);

    // Copied over the SPI settings already in the destination. The packed ids travel in the
    // address field, so a copy that skipped it for HID would lose them.
    CommunicationDetails hid{0, 0, 0, rovindel::kProtocolHidOverUsb, 1, 255, 0, rovindel::PackHidIds(0x1234, 0x5A), 0};
    rovindel::CopyCommunicationDetails(&destination, &hid);
    EXPECT_EQ(rovindel::HidProductId(destination), 0x1234) << "a copy keeps the HID ids";
    EXPECT_EQ(rovindel::HidRevisionId(destination), 0x5A);
}

// CopyFrom shares the image bytes and the decoded records, so the copy has to keep both alive by
// itself. The test first reloads the source and then destroys it, and reads the copy only after
// that.
TEST_F(ImageFileTest, CopySharesTheImageAndOutlivesItsSource) {
    FlatImage image;
    const auto path = WriteFile("fw.img", image.Write());
    auto source = std::make_unique<rovindel::COrvaneEncryptedImageFile>();
    source->SetErrorContext(&errors_);
    // No SetSourceType call: a new object reads from disk.
    source->SetFileName(path);
    ASSERT_EQ(source->LoadImage(), 0u);

    rovindel::COrvaneEncryptedImageFile copy;
    copy.CopyFrom(*source);
    EXPECT_EQ(copy.GetArea(0).data, source->GetArea(0).data) << "shared, not duplicated";
    EXPECT_EQ(copy.uiCommunication, source->uiCommunication);
    EXPECT_EQ(copy.FileName(), path);

    // Reloading the source with another image leaves the copy's image whole.
    FlatImage other;
    other.firmware.assign(64, 0x00);
    source->SetFileName(WriteFile("other.img", other.Write()));
    ASSERT_EQ(source->LoadImage(), 0u);
    // Had the reload decoded into the existing records, the copy would now show the settings of
    // the other image.
    EXPECT_NE(copy.uiCommunication, source->uiCommunication) << "the reload took fresh records";
    source.reset();

    const auto firmware = copy.GetArea(0);
    ASSERT_EQ(firmware.size, image.firmware.size());
    EXPECT_EQ(std::vector<uint8_t>(firmware.data, firmware.data + firmware.size), image.firmware);
    EXPECT_EQ(copy.uiCommunication->address, 0x20);
    EXPECT_EQ(copy.Reader()->IsValid(), true);
}

TEST_F(ImageFileTest, WritesAFileAndReportsAFolderItCannotWriteTo) {
    const std::string path = folder_ / "config.bin";
    file_.SetFileName(path);
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    ASSERT_TRUE(file_.WriteToFile(data.data(), 5));
    EXPECT_EQ(testsupport::ReadWholeFile(path), std::string("\x01\x02\x03\x04\x05"));
    // Writes two bytes over five. A write that did not truncate would leave a file of five bytes.
    ASSERT_TRUE(file_.WriteToFile(data.data(), 2));
    EXPECT_EQ(testsupport::ReadWholeFile(path).size(), 2u) << "the file is replaced";

    const std::string nowhere = folder_ / "no-such-folder/config.bin";
    file_.SetFileName(nowhere);
    EXPECT_FALSE(file_.WriteToFile(data.data(), 5));
    EXPECT_EQ(LastCode(), 30u);
    EXPECT_EQ(LastText(), "Unable to open file " + nowhere + ": No such file or directory\n");

    // Only a regular file: a link at the name is not written through, a FIFO not waited on.
    const testsupport::PlantedEntries planted(folder_.path(), "config.bin");
    ASSERT_TRUE(planted.made);
    for (const auto& [path, reason] :
         {std::pair{planted.link, "is a symbolic link"}, std::pair{planted.fifo, "is not a regular file"}}) {
        // Set up before the write, so that a write which blocks on the FIFO is released and
        // reported by Finish() and does not hang the test.
        testsupport::FifoRescue rescue(planted.fifo);
        file_.SetFileName(path);
        EXPECT_FALSE(file_.WriteToFile(data.data(), 5));
        EXPECT_FALSE(rescue.Finish()) << "the write waited on a FIFO";
        EXPECT_EQ(LastText(), "Unable to open file " + path + ": it " + reason + "\n");
    }
    // Checked after both attempts: the file behind the link must still have its old content.
    EXPECT_TRUE(planted.VictimUntouched());
}

// The kind is 1 for English, 2 for zh_CN and zh_SG, 3 for zh_TW and zh_HK, and 0 for other names,
// the empty one included. Country and encoding are optional, as the plain "en" shows.
TEST(LocaleKind, FromTheLocaleName) {
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"en_US.UTF-8", 1}, {"en", 1}, {"zh_CN.UTF-8", 2}, {"zh_SG", 2}, {"zh_TW.Big5", 3},
        {"zh_HK", 3},       {"de_DE", 0}, {"C", 0},        {"POSIX", 0}, {"", 0},
    };
    for (const auto& [name, kind] : cases) EXPECT_EQ(rovindel::LocaleKindOfName(name), kind) << name;
}

TEST(LocaleKind, EnvironmentOrderIsAllThenMessagesThenLang) {
    const char* saved[3] = {std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")};
    // Copies the values before the first setenv, which may invalidate pointers returned by getenv.
    // Afterwards saved[] only tells whether a variable existed.
    const std::string keep[3] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : ""};
    // An empty LC_ALL counts as unset, so LC_MESSAGES decides and gives 3 although LANG names
    // English.
    setenv("LC_ALL", "", 1);
    setenv("LC_MESSAGES", "zh_TW.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    EXPECT_EQ(rovindel::GetSystemLocaleKind(), 3);
    setenv("LC_ALL", "zh_CN", 1);
    EXPECT_EQ(rovindel::GetSystemLocaleKind(), 2);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    EXPECT_EQ(rovindel::GetSystemLocaleKind(), 1);
    // A new object takes its locale kind from the environment, so it has to be created while LANG
    // is still the English value.
    EXPECT_EQ(rovindel::COrvaneEncryptedImageFile().localeKind, 1);
    const char* names[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // Restores the environment for later tests in this process. A variable that did not exist is
    // removed, not set to an empty string. The checks above are EXPECTs, so a failure still
    // reaches this loop.
    for (int i = 0; i < 3; ++i) {
        if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

}  // namespace
