// HID over USB: FlashFirmware keeps the HID ids in the bootloader
// configuration area current. Matching ids leave it untouched; others are
// appended after the entries already there; a full area is erased once and
// written again with only the new entries; a corrupt one is left with a warning.
#include "flash/config/config_host.h"

namespace rovindel::test {
namespace bootloader_config_test {

// The bench's HID device reports product id 0x0001 and version 0x0100.
constexpr uint16_t kDeviceProduct = 0x0001, kDeviceRevision = 0x0100;

class BootloaderConfigTest : public ConfigHost {
  protected:
    // A module with a bootloader configuration of 2 blocks starting with these bytes.
    void OpenHid(const std::string& entries) {
        OpenModule("bootloader_config_blocks = 2\nbootloader_config = " + entries + "\n", 1, Link::kHidUsb);
    }
    // An image whose UI descriptor names these HID ids.
    std::string ImageNaming(uint16_t product, uint16_t revision) {
        imagetest::FlatImage image = DefaultImage();
        imagetest::Descriptor hid = imagetest::MakeDescriptor("HID", 1, 3, 0x04, 0);
        hid[6] = static_cast<uint8_t>(product >> 8);
        hid[7] = static_cast<uint8_t>(product);
        hid[8] = static_cast<uint8_t>(revision >> 8);
        hid[9] = static_cast<uint8_t>(revision);
        image.uiDescriptor = hid;
        image.bootloaderDescriptor = hid;
        return WriteImage(image);
    }
    std::vector<uint8_t> Area() { return Flash("bootloader-config", 2 * kBlockSize); }
    static std::vector<uint8_t> Padded(std::vector<uint8_t> bytes) {
        bytes.resize(2 * kBlockSize, 0);
        return bytes;
    }
};

TEST_F(BootloaderConfigTest, MatchingIdsLeaveTheAreaUntouched) {
    OpenHid("01F0020011112222");
    const std::vector<uint8_t> before = Area();
    ASSERT_EQ(host_->FlashFirmware(ImageNaming(kDeviceProduct, kDeviceRevision).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Area(), before);
    EXPECT_FALSE(Said("ProductID/RevisionID updated"));
}

TEST_F(BootloaderConfigTest, DifferingIdsAreAppendedAfterTheEntriesThere) {
    // One entry with a size word (0xF001, 2 more words: 8 bytes), then the free space.
    OpenHid("01F0020011112222");
    ASSERT_EQ(host_->FlashFirmware(ImageNaming(0x1234, kDeviceRevision).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Area(), Padded({0x01, 0xF0, 0x02, 0x00, 0x11, 0x11, 0x22, 0x22, 0x0A, 0x10, 0x34, 0x12}));
    EXPECT_TRUE(Said("ProductID/RevisionID updated, program will exit automatically after reset"));
    EXPECT_FALSE(Said("Bootloader configuration is full"));
    ASSERT_EQ(host_->FlashFirmware(ImageNaming(0x1234, 0x0200).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Area(), Padded({0x01, 0xF0, 0x02, 0x00, 0x11, 0x11, 0x22, 0x22, 0x0A, 0x10, 0x34, 0x12, 0x0A, 0x10,
                              0x34, 0x12, 0x0B, 0x10, 0x00, 0x02}));
}

TEST_F(BootloaderConfigTest, AFullAreaIsErasedOnceAndHoldsOnlyTheNewEntries) {
    // Seven 4-byte entries leave 4 bytes: the two new entries need 8.
    OpenHid("0A1001000A1002000A1003000A1004000A1005000A1006000A100700");
    ASSERT_EQ(host_->FlashFirmware(ImageNaming(0x1234, 0x0200).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Area(), Padded({0x0A, 0x10, 0x34, 0x12, 0x0B, 0x10, 0x00, 0x02}));
    size_t erasing = 0;
    for (const auto& message : messages_) {
        if (message.find("Bootloader configuration is full, erasing it...") != std::string::npos) ++erasing;
    }
    EXPECT_EQ(erasing, 1u);
}

TEST_F(BootloaderConfigTest, ACorruptAreaIsLeftAsItIsWithAWarning) {
    // A size word that runs the entry far past the area.
    OpenHid("01F0FFFF");
    const std::vector<uint8_t> before = Area();
    ASSERT_EQ(host_->FlashFirmware(ImageNaming(0x1234, 0x0200).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Area(), before);
    EXPECT_TRUE(Said("[Warning] Bootloader configuration entries run past the area; the HID ids are not updated"));
}

}  // namespace bootloader_config_test
}  // namespace rovindel::test
