// Lockdown, CRC validation, the sensor ID and the guest code end to end
// against the bench module, through the reflash object's slots and the flat
// functions.
#include "flash/config/config_host.h"

namespace rovindel::test {
namespace device_commands_test {

class DeviceCommandsTest : public ConfigHost {};

TEST_F(DeviceCommandsTest, LockdownLocksTheVirtualModuleWithTheImagesBlocks) {
    OpenModule("unlocked = on\n");
    ASSERT_TRUE(Unlocked());
    const imagetest::FlatImage image = DefaultImage();
    const std::string path = WriteImage(image);
    ASSERT_EQ(host_->Lockdown(path.c_str()), 0u) << HostError(0);
    std::vector<uint8_t> lockdown(80);
    // The expected 80 bytes count up from the image's fill value, wrapping at 256; they are 5
    // blocks of 16.
    for (size_t i = 0; i < lockdown.size(); ++i) lockdown[i] = static_cast<uint8_t>(image.lockdownFill + i);
    EXPECT_EQ(Flash("lockdown", 80), lockdown);
    // Unlocked reads the module information again, so this is the module's new state and not a
    // remembered one.
    EXPECT_FALSE(Unlocked());
    // A locked module is not locked again.
    EXPECT_EQ(host_->Lockdown(path.c_str()), 78u);
    // Code 16 has the same text in the next test, so only the code tells the two refusals apart.
    EXPECT_EQ(HostError(78), "Lockdown of bootloader failed on MCU 0\n");
}

TEST_F(DeviceCommandsTest, LockdownOnABootloaderBeforeVersionTwoIs16AndWritesNothing) {
    OpenModule("bootloader_version = 1\nunlocked = on\n");
    EXPECT_EQ(host_->Lockdown(WriteImage(DefaultImage()).c_str()), 16u);
    EXPECT_EQ(HostError(16), "Lockdown of bootloader failed on MCU 0\n");
    // Flash returns nothing for a lockdown area that was never written, whereas an unwritten
    // configuration area returns its fill.
    EXPECT_TRUE(Flash("lockdown", 80).empty());
}

TEST_F(DeviceCommandsTest, LockdownDataFromACallerMustBeWholeBlocks) {
    OpenModule("unlocked = on\n");
    // The 20 configuration bytes are acceptable by themselves, as the second call shows; only the
    // 19 bytes of lockdown data cause the refusal.
    const std::vector<uint8_t> config(20, 0x42);
    const std::vector<uint8_t> partial(kBlockSize + 3, 0x6B);
    EXPECT_EQ(host_->WriteConfigurationLockdownFromData(config.data(), static_cast<int>(config.size()), partial.data(),
                                                        static_cast<int>(partial.size())),
              34u);
    EXPECT_EQ(HostError(34), "Lockdown data of 19 bytes is not a whole number of 16-byte blocks\n");
    EXPECT_TRUE(Flash("lockdown", 80).empty());
    // The lockdown size is checked before the configuration is written, so a bad pair does not
    // leave the module half updated.
    EXPECT_EQ(Flash("config", 3 * kBlockSize), std::vector<uint8_t>(3 * kBlockSize, 0xC0));
    EXPECT_TRUE(Unlocked());

    // Two whole blocks are enough; the data need not fill the 80 bytes that an image carries.
    const std::vector<uint8_t> lockdown(2 * kBlockSize, 0x6B);
    ASSERT_EQ(host_->WriteConfigurationLockdownFromData(config.data(), static_cast<int>(config.size()),
                                                        lockdown.data(), static_cast<int>(lockdown.size())),
              0u)
        << HostError(0);
    EXPECT_EQ(Flash("lockdown", lockdown.size()), lockdown);
    const std::vector<uint8_t> flash = Flash("config", 3 * kBlockSize);
    ASSERT_EQ(flash.size(), 3 * kBlockSize);
    // Only the caller's 20 bytes are compared; zero padding and the checksum trailer follow them.
    EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 20), config);
    EXPECT_FALSE(Unlocked());
}

TEST_F(DeviceCommandsTest, CrcValidationOnVersionOneComparesEveryBlock) {
    OpenModule("bootloader_version = 1\n");
    imagetest::FlatImage image = DefaultImage();
    image.firmware.assign(kFirmwareBlocks * kBlockSize, 0x5A);  // what the module holds
    ASSERT_EQ(host_->PerformCrcValidation(WriteImage(image).c_str()), 0u) << HostError(0);
    // Keeps the last report of command 1, which must have reached all 8 blocks.
    unsigned last = 0;
    for (const auto& report : progress_) {
        if (report.command == 1) last = report.current;
    }
    EXPECT_EQ(last, kFirmwareBlocks);
    // Flips one bit at byte 83, in block 5, so a check that stopped after the first blocks would
    // miss it.
    image.firmware[5 * kBlockSize + 3] ^= 1;
    EXPECT_EQ(host_->PerformCrcValidation(WriteImage(image, "differs.img").c_str()), 36u);
    EXPECT_EQ(HostError(36), "Image file validation failed on MCU 0\n");
    // The image must hold every block of the device.
    image.firmware.resize((kFirmwareBlocks - 1) * kBlockSize);
    // The 112 bytes left still contain the flipped bit, yet the result is 33 and not 36: the size
    // is checked before the blocks are compared.
    EXPECT_EQ(host_->PerformCrcValidation(WriteImage(image, "short.img").c_str()), 33u);
}

// The keys are added to the default geometry; result is both the code the command returns and the
// one whose text is asked for.
struct CrcRefusal {
    const char* keys;
    uint32_t result;
    const char* text;
};

class CrcRefusalTest : public ConfigHost, public ::testing::WithParamInterface<CrcRefusal> {};

TEST_P(CrcRefusalTest, CrcValidationNeedsAKnownBootloaderBeforeVersionTwo) {
    OpenModule(GetParam().keys);
    EXPECT_EQ(host_->PerformCrcValidation(WriteImage(DefaultImage()).c_str()), GetParam().result);
    EXPECT_EQ(HostError(GetParam().result), GetParam().text);
    // The image was already read and described when the refusal came.
    EXPECT_TRUE(Said("Image information:"));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CrcRefusalTest,
    ::testing::Values(CrcRefusal{"bootloader_version = 5\n", 18u,
                                 "Bootloader CRC command not supported in V2 and new version, saw bootloader version 5\n"},
                      CrcRefusal{"boot_id = 0141\n", 17u,
                                 "Bootloader lockdown command may not be supported in the version of the bootloader, "
                                 "cannot determine bootloader version\n"}));

TEST_F(DeviceCommandsTest, TheSensorIdIsStoredWholeThroughTheFlatFunction) {
    OpenModule("sensor_id = 0x0A05\nsensor_id_floating = 0x00F0\n");
    // All 32 bits start non-zero, so a store of only 16 bits would leave 0xDEAD in the upper half.
    unsigned id = 0xDEADBEEF;
    ASSERT_EQ(Rovindel_QuerySensorID(host_.get(), 0x10030, 0xF030, &id), 0u) << HostError(0);
    // 0x0A05 with bits 4 and 5 (0x30) added gives 0x0A35. Pins 6 and 7 float too, but neither
    // argument names them and they read 0.
    EXPECT_EQ(id, 0x0A35u);  // pins 4 and 5 float, selected and pulled up; the mask's bit 16 is dropped
    id = 0xDEADBEEF;
    ASSERT_EQ(Rovindel_QuerySensorID(host_.get(), 0xFFFF, 0, &id), 0u) << HostError(0);
    // Every pin is selected but none is pulled up, so the floating pins read 0 and only the
    // module's own ID is left.
    EXPECT_EQ(id, 0x0A05u);
}

TEST_F(DeviceCommandsTest, GuestCodeIsErasedAndWrittenFromTheImage) {
    OpenModule("guest_code_blocks = 4\n");
    const imagetest::FlatImage flat = DefaultImage();
    std::vector<uint8_t> guest(4 * kBlockSize);
    // 64 different values, 0x90 to 0xCF, so a misplaced block cannot go unnoticed.
    for (size_t i = 0; i < guest.size(); ++i) guest[i] = static_cast<uint8_t>(0x90 + i);
    ASSERT_EQ(host_->FlashGuestCodeByType(WriteContainer(flat, guest, "guest.img").c_str(), 0), 0u) << HostError(0);
    EXPECT_EQ(Flash("guest", guest.size()), guest);
    EXPECT_TRUE(Said("Update guest code area"));
    // An image without guest code leaves the area and says so.
    EXPECT_EQ(host_->FlashGuestCodeByType(WriteImage(flat).c_str(), 0), 90u);
    EXPECT_EQ(HostError(90), "Image file not contain guest code area\n");
    EXPECT_TRUE(Said("Guest code area will not be updated because no guest code is found in .img"));
    // Still the bytes of the first run: the image without guest code did not cause an erase.
    EXPECT_EQ(Flash("guest", guest.size()), guest);
}

TEST_F(DeviceCommandsTest, GuestCodeForAModuleWithoutTheAreaIs91) {
    OpenModule("");
    // The image does carry guest code; it is the module, opened without guest_code_blocks, that
    // has no area for it.
    std::vector<uint8_t> guest(4 * kBlockSize, 0x91);
    EXPECT_EQ(host_->FlashGuestCodeByType(WriteContainer(DefaultImage(), guest, "guest.img").c_str(), 0), 91u);
    EXPECT_EQ(HostError(91), "Device not contain guest code area\n");
}

}  // namespace device_commands_test
}  // namespace rovindel::test
