// A text hex listing given to FlashFirmware in place of an image: it is
// converted when loaded, and the module's flash ends up holding the listing's
// fields (the firmware in its enciphered form).
#include <fstream>

#include "flash/reflash_host.h"
#include "image/listing/listing_writer.h"
#include "rovindel/image/listing/xxtea.h"

namespace rovindel::test {
namespace listing_flash_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kFirmwareWords = 128, kConfigWords = 24;

listingtest::ListingWriter Listing() {
    listingtest::ListingWriter w;
    w.Words(0x100, kFirmwareWords, 0x1000).Words(0x200, kConfigWords, 0x2000);
    // Sizes leave room for the two checksum words at the end of each field.
    w.Hex("CFG_CRCSIZEUSER", kFirmwareWords - 2).Hex("CFG_CRCSTARTUSER", 0x100);
    w.Hex("CFG_CRCSIZECONFIG", kConfigWords - 2).Hex("CFG_CRCSTARTCONFIG", 0x200);
    w.Hex("CFG_BOOTLOADER_VERSION", 5);
    w.Hex("CFG_HAS_I2C", 1).Hex("CFG_GENERIC_BOOT_I2C_SLAVE_ADDRESS", 0x2C);
    w.Hex("CFG_GENERIC_BOOT_HASPROTOCOL_PULL_UPS", 1).Hex("CFG_GENERIC_BOOT_HAS_ATTN", 1);
    w.Hex("CFG_GENERIC_BOOT_ATTN_PIN", 3).Hex("CFG_GENERIC_BOOT_HASATTNPINPULL_UP", 1);
    w.Hex("CFG_GENERIC_BOOT_HASATTNLINEACTIVEHIGH", 0).Hex("CFG_GENERIC_BOOT_HASATTNPINPUSH_PULL", 0);
    for (int i = 0; i < 8; ++i)
        w.Hex("CFG_GENERIC_BOOT_F34_FLASH_DECRYPT_KEY" + std::to_string(i), 0x1111 * (i + 1));
    return w;
}

Bytes Decipher(Bytes field, XxteaKey key) {
    XxteaEncodeBlocks(field.data(), field.size(), -static_cast<int64_t>(field.size()), key);
    return field;
}

class ListingFlashTest : public ReflashHost {};

TEST_F(ListingFlashTest, TheModuleFlashHoldsTheListingsFields) {
    // Firmware of 256 bytes and configuration of 48: whole blocks of 16.
    OpenHost(Link::kI2c,
             FlashScenario(Link::kI2c, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = 16\n"
                                       "config_blocks = 3\n"),
             1);
    if (HasFatalFailure()) return;
    const listingtest::ListingWriter w = Listing();
    const std::string path = ::testing::TempDir() + "/" + std::to_string(getpid()) + "-fw.hex";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << w.Text() << std::string(0x400, '\n');  // room for the word indexes used
    }
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    const Bytes firmware = Flash("firmware", kFirmwareWords * 2);
    ASSERT_EQ(firmware.size(), kFirmwareWords * 2u);
    EXPECT_EQ(Decipher(firmware, {0x22221111, 0x44443333, 0x66665555, 0x88887777}),
              listingtest::WithChecksum(listingtest::WordBytes(w, 0x100, kFirmwareWords)));
    EXPECT_EQ(Flash("config", kConfigWords * 2),
              listingtest::WithChecksum(listingtest::WordBytes(w, 0x200, kConfigWords)));
}

}  // namespace listing_flash_test
}  // namespace rovindel::test
