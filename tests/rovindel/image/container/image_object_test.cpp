/*
 * Loads image files from disk through COrvaneEncryptedImageFile and checks what a container image
 * gives the engine. SameContent describes one firmware twice, once flat and once as containers;
 * both are written to files, loaded into two objects and compared area by area. The other tests
 * load a container image without descriptors, and damaged copies of the full sample image, where
 * the return code, the recorded error and the state left in the object must agree. The fixture
 * supplies file_, errors_ and the file helpers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "container/corrupt_images.h"
#include "container/sample_images.h"
#include "image_file_fixture.h"

namespace image_object_test {

using namespace imagetest;
using rovindel::CommunicationDetails;
using rovindel::COrvaneEncryptedImageFile;
using rovindel::ErrorContext;

// The same content as a flat image of version 5 and as a container image whose
// bootloader version is 5: the engine must see no difference but the file version.
struct SameContent {
    FlatImage flat;
    ContainerImageWriter container;

    SameContent() {
        flat.version = 5;
        flat.extra.assign(40, 0xD5);
        flat.firmware.assign(200, 0);
        // Seven is odd, so i * 7 modulo 256 gives 200 different bytes, and an area that starts at
        // the wrong place cannot compare equal.
        for (size_t i = 0; i < flat.firmware.size(); ++i) flat.firmware[i] = static_cast<uint8_t>(i * 7);
        flat.bootloaderDescriptor = MakeDescriptor("SPI", 1, 2, 0x06, 3, 0x02);
        flat.uiDescriptor = MakeDescriptor("HID");
        flat.uiDescriptor[6] = 0x12;
        flat.uiDescriptor[7] = 0x34;
        flat.uiDescriptor[8] = 0x56;
        flat.uiDescriptor[9] = 0x78;

        const TestContainer firmware = Holding(1, flat.firmware);
        const TestContainer config = Holding(2, flat.config);
        const TestContainer display = Holding(20, flat.extra);
        const TestContainer lockdown = Area(6, 80, flat.lockdownFill);
        TestContainer info = GeneralInformation(0, 0, flat.buildId, flat.productId);
        // GeneralInformation(0, 0, ...) leaves four zero bytes in front, and the flat header
        // overwrites them here. A header longer than four bytes would run into the build id at
        // bytes 4-7.
        std::copy(flat.generalHeader.begin(), flat.generalHeader.end(), info.content.begin());
        container.topLevel = {firmware,
                              config,
                              DescriptorContainer(9, flat.bootloaderDescriptor),
                              DescriptorContainer(10, flat.uiDescriptor),
                              info,
                              display,
                              Bootloader(5, 0, {lockdown})};
    }
};

void ExpectSameDetails(const CommunicationDetails& a, const CommunicationDetails& b) {
    EXPECT_EQ(a.protocol, b.protocol);
    EXPECT_EQ(a.attention, b.attention);
    EXPECT_EQ(a.attentionPin, b.attentionPin);
    EXPECT_EQ(a.pullUps, b.pullUps);
    EXPECT_EQ(a.address, b.address);
    EXPECT_EQ(a.slaveSelect, b.slaveSelect);
}

// A null area becomes an empty vector, so an absent area and one of length zero look the same to
// the callers.
std::vector<uint8_t> AreaBytes(COrvaneEncryptedImageFile& file, int index) {
    const rovindel::ImageArea area = file.GetArea(index);
    return area.data ? std::vector<uint8_t>(area.data, area.data + area.size) : std::vector<uint8_t>();
}

TEST_F(ImageFileTest, AContainerImageHandsOutTheAreasAFlatImageOfTheSameContentGives) {
    SameContent same;
    ErrorContext flatErrors;
    COrvaneEncryptedImageFile flat;
    flat.SetErrorContext(&flatErrors);
    flat.SetSourceType(0);
    flat.SetFileName(WriteFile("flat.img", same.flat.Write()));
    ASSERT_EQ(flat.LoadImage(), 0u);
    ASSERT_EQ(LoadFile(WriteFile("container.img", same.container.Write().bytes)), 0u) << LastText();

    EXPECT_EQ(flat.imageVersion, 5);
    EXPECT_EQ(file_.imageVersion, 0x10);
    EXPECT_EQ(file_.bootloaderMajorVersion, flat.bootloaderMajorVersion);
    EXPECT_EQ(file_.buildId, flat.buildId);
    EXPECT_EQ(file_.generalInformationHeader, flat.generalInformationHeader);
    EXPECT_EQ(file_.toolFirmwareId, flat.toolFirmwareId);
    for (int index = 0; index < rovindel::kImageAreaCount; ++index) {
        EXPECT_EQ(AreaBytes(file_, index), AreaBytes(flat, index)) << "area " << index;
    }
    // The loop above would also pass if both objects handed out nothing, so these areas must hold
    // data, and lockdown must have the 80 bytes SameContent gave it.
    EXPECT_FALSE(AreaBytes(file_, rovindel::kImageAreaUiFirmware).empty());
    EXPECT_FALSE(AreaBytes(file_, rovindel::kImageAreaDisplayConfig).empty());
    EXPECT_EQ(AreaBytes(file_, rovindel::kImageAreaLockdown).size(), 80u);
    ExpectSameDetails(*file_.bootloaderCommunication, *flat.bootloaderCommunication);
    ExpectSameDetails(*file_.uiCommunication, *flat.uiCommunication);
    EXPECT_EQ(file_.bootloaderCommunication->protocol, rovindel::kProtocolSpi);
    EXPECT_EQ(file_.uiCommunication->protocol, rovindel::kProtocolHidOverUsb);
}

// Without ids 9 and 10 the load returns 89 but records no error, and the object stays usable: the
// version is set and the id 8 area can be read. The bootloader version and build id, which have no
// container here, read as zero.
TEST_F(ImageFileTest, AContainerImageWithoutDescriptorsLoadsWith89) {
    ContainerImageWriter writer;
    writer.topLevel = {Area(1, 300, 1), Area(8, 64, 2)};
    ASSERT_EQ(LoadFile(WriteFile("plain.img", writer.Write().bytes)), 89u);
    EXPECT_TRUE(errors_.records.empty());
    EXPECT_EQ(file_.imageVersion, 0x10);
    EXPECT_EQ(file_.bootloaderMajorVersion, 0);
    EXPECT_EQ(file_.buildId, 0u);
    EXPECT_EQ(AreaBytes(file_, rovindel::kImageAreaGuestCode), Area(8, 64, 2).content);
}

class CorruptContainerFile : public ImageFileTest, public ::testing::WithParamInterface<Corruption> {};

// The sample image is valid until the variant damages it, so the refusal comes from that one
// change. Afterwards no reader may remain, and the version reads 255 instead of 0x10.
TEST_P(CorruptContainerFile, IsRefusedWith30AndItsName) {
    WrittenContainerImage image = FullContainerImage().Write();
    GetParam().apply(image);
    const std::string path = WriteFile("broken.img", image.bytes);
    EXPECT_EQ(LoadFile(path), 30u);
    EXPECT_EQ(LastCode(), 30u);
    EXPECT_EQ(LastText(), "Unable to parse file " + path + "\n");
    EXPECT_EQ(file_.Reader(), nullptr);
    EXPECT_EQ(file_.imageVersion, 255);
}

// GoogleTest builds the test names from this, so the variant names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Variants, CorruptContainerFile, ::testing::ValuesIn(Corruptions()),
                         [](const ::testing::TestParamInfo<Corruption>& info) { return std::string(info.param.name); });

}  // namespace
