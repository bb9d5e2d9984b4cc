// The configuration commands end to end against the bench: an area read to a
// file, written from an image file and read back identical; caller data with
// its checksum trailer; caller buffers and data never used past their size;
// the area a selector names.
#include <tuple>

#include "flash/config/config_host.h"

namespace rovindel::test {
namespace config_slots_test {

// Fletcher-32 over big-endian words, an odd last byte padded, written out apart from the engine's.
std::vector<uint8_t> Trailer(const std::vector<uint8_t>& bytes, size_t count) {
    // Both sums start at 0xFFFF, not 0. For the bytes 12 34, sum1 becomes 0x11233 and folds to
    // 0x1234, sum2 does the same, and the trailer is 12 34 12 34.
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (size_t i = 0; i < count; i += 2) {
        // The bound is count, not the vector's size: with 11 of 15 bytes summed, the last word is
        // byte 10 and a zero, and byte 11, where the trailer will go, stays out.
        sum1 += uint32_t{bytes[i]} << 8 | (i + 1 < count ? bytes[i + 1] : 0);
        // Adds the carry back in. One fold is enough: the largest sum, 0x1FFFE, becomes 0xFFFF.
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 += sum1;
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    // High byte first, sum1 before sum2.
    return {static_cast<uint8_t>(sum1 >> 8), static_cast<uint8_t>(sum1), static_cast<uint8_t>(sum2 >> 8),
            static_cast<uint8_t>(sum2)};
}

using RoundTripCase = std::tuple<Link, int>;

// The int is the attention argument of OpenModule: 0 polls, 1 uses attention.
class ConfigRoundTripTest : public ConfigHost, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(ConfigRoundTripTest, AConfigurationWrittenFromAFileReadsBackIdentical) {
    const auto [link, attention] = GetParam();
    OpenModule("", attention, link);
    // A fatal assertion inside a called helper ends only that helper, so the test has to stop
    // itself.
    if (HasFatalFailure()) return;
    const size_t bytes = kConfigBlocks * kBlockSize;
    const std::string readPath = TempPath("config-before.bin");
    ASSERT_EQ(host_->ReadConfigurationWriteToFile(readPath.c_str()), 0u) << HostError(0);
    EXPECT_EQ(ReadFile(readPath), Flash("config", bytes));
    // The comparison above would also hold if both sides were empty; the known fill of 0xC0 rules
    // that out.
    EXPECT_EQ(ReadFile(readPath), std::vector<uint8_t>(bytes, 0xC0));

    imagetest::FlatImage image = DefaultImage();
    // 11 is odd, so the 48 values all differ (5, 16, 27 and on, wrapping past 255), and a swapped,
    // repeated or shifted block shows up.
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(i * 11 + 5);
    ASSERT_EQ(host_->WriteConfigurationReadFromFile(WriteImage(image).c_str()), 0u) << HostError(0);
    // All 48 bytes come from the file unchanged: unlike caller data, an image's configuration gets
    // no checksum trailer here.
    EXPECT_EQ(Flash("config", bytes), image.config);
    const std::string backPath = TempPath("config-after.bin");
    ASSERT_EQ(host_->ReadConfigurationWriteToFile(backPath.c_str()), 0u) << HostError(0);
    EXPECT_EQ(ReadFile(backPath), image.config);
    // Every written block was reported.
    bool done = false;
    // Looks for a report of command 6 that has reached block 3; the reports before it are not
    // checked.
    for (const auto& report : progress_) done = done || (report.command == 6 && report.current == kConfigBlocks);
    EXPECT_TRUE(done);
}

INSTANTIATE_TEST_SUITE_P(LinksAndModes, ConfigRoundTripTest,
                         ::testing::Values(RoundTripCase{Link::kI2c, 0}, RoundTripCase{Link::kI2c, 1},
                                           RoundTripCase{Link::kSpi, 1}, RoundTripCase{Link::kHidUsb, 1}),
                         [](const auto& info) {
                             return std::string(LinkName(std::get<0>(info.param))) +
                                    (std::get<1>(info.param) ? "Attention" : "Polling");
                         });

class ConfigSlotsTest : public ConfigHost {};

TEST_F(ConfigSlotsTest, AnImageConfigurationOfAnotherSizeIsRefusedBeforeTheErase) {
    OpenModule("");
    // Two blocks instead of three: 32 bytes against the device's 48.
    imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, (kConfigBlocks - 1) * kBlockSize);
    EXPECT_EQ(host_->WriteConfigurationReadFromFile(WriteImage(image).c_str()), 33u);
    EXPECT_EQ(HostError(33), "Config size read from image : 32, read from device : 48.\nMake sure you are using the "
                             "correct image file.\n");
    // The old fill is still there. An erased area would read 0xFF, so this shows that the refusal
    // came before the erase.
    EXPECT_EQ(Flash("config", kConfigBlocks * kBlockSize), std::vector<uint8_t>(kConfigBlocks * kBlockSize, 0xC0));
}

TEST_F(ConfigSlotsTest, AFileThatCannotBeWrittenIs70) {
    OpenModule("");
    // The folder is missing, so the open fails whatever rights the test runs with.
    EXPECT_EQ(host_->ReadConfigurationWriteToFile("/nonexistent-folder/config.bin"), 70u);
    // The table text, then the file and why it was not written.
    EXPECT_EQ(HostError(70), "Unable to write config to file\nUnable to open file /nonexistent-folder/config.bin: No "
                             "such file or directory\n");
}

TEST_F(ConfigSlotsTest, TheDisplayConfigurationIsReadFromTheBootloaderAndTheModuleComesBack) {
    OpenModule("display_config_blocks = 2\n", 0);
    // With this option set to false, the read below returns the display area: 2 blocks of 0xFF, 32
    // bytes, not the 48 bytes of 0xC0.
    ASSERT_EQ(host_->SetOptionAsBool(ROVINDEL_OPTIONS_DISPLAY_CONFIG, false), 0u);
    const std::string path = TempPath("display.bin");
    ASSERT_EQ(host_->ReadConfigurationWriteToFile(path.c_str()), 0u) << HostError(0);
    EXPECT_EQ(ReadFile(path), std::vector<uint8_t>(2 * kBlockSize, 0xFF));
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
    // Starts as the wrong answer, so a getter that stores nothing fails the test.
    bool inBootloader = true;
    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &inBootloader), 0u);
    EXPECT_FALSE(inBootloader);
}

// The parameter is the block size in bytes.
class DataFillTest : public ConfigHost, public ::testing::WithParamInterface<int> {};

// Block size 16 gives an even body before the trailer, 5 (15-byte area) an odd one.
TEST_P(DataFillTest, ShortDataIsPaddedWithZerosAndGetsItsChecksum) {
    const int blockSize = GetParam();
    // Calls OpenHost directly because the geometry of OpenModule fixes the block size at 16.
    OpenHost(Link::kI2c,
             FlashScenario(Link::kI2c, "block_size = " + std::to_string(blockSize) +
                                           "\nfirmware_blocks = 4\nconfig_blocks = 3\n"),
             1);
    const size_t area = 3 * static_cast<size_t>(blockSize);
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0x9A};
    ASSERT_EQ(host_->WriteConfigurationReadFromData(data.data(), static_cast<int>(data.size())), 0u) << HostError(0);
    std::vector<uint8_t> expected(area, 0);
    std::copy(data.begin(), data.end(), expected.begin());
    // The checksum covers the data and its zero padding, so it is computed after the copy. With
    // block size 5 the area is 15 bytes: 5 of data, 6 zeros and 4 of trailer. With 16 it is 48: 5,
    // 39 and 4.
    const std::vector<uint8_t> trailer = Trailer(expected, area - 4);
    std::copy(trailer.begin(), trailer.end(), expected.end() - 4);
    EXPECT_EQ(Flash("config", area), expected);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, DataFillTest, ::testing::Values(16, 5));

TEST_F(ConfigSlotsTest, DataPastTheAreaIsRefusedAndNothingIsWritten) {
    OpenModule("");
    // 49 bytes, one more than the area holds.
    const std::vector<uint8_t> data(kConfigBlocks * kBlockSize + 1, 0x77);
    EXPECT_EQ(host_->WriteConfigurationReadFromData(data.data(), static_cast<int>(data.size())), 34u);
    EXPECT_EQ(HostError(34), "Configuration size (49 bytes) does not match device (48 bytes)\n");
    EXPECT_EQ(Flash("config", kConfigBlocks * kBlockSize), std::vector<uint8_t>(kConfigBlocks * kBlockSize, 0xC0));
    // The whole area is taken; its last 4 bytes carry the trailer.
    ASSERT_EQ(host_->WriteConfigurationReadFromData(data.data(), static_cast<int>(data.size() - 1)), 0u)
        << HostError(0);
    const std::vector<uint8_t> flash = Flash("config", kConfigBlocks * kBlockSize);
    // Must be fatal: on an empty vector the end() - 4 below would be out of range.
    ASSERT_EQ(flash.size(), data.size() - 1);
    // 49 - 5 = 44 bytes of the caller's data remain; the trailer replaced the last 4 of the 48
    // handed over.
    EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.end() - 4), std::vector<uint8_t>(data.size() - 5, 0x77));
}

TEST_F(ConfigSlotsTest, ReadConfigurationBlockFillsTheBufferOrRefusesASmallOne) {
    OpenModule("");
    const size_t area = kConfigBlocks * kBlockSize;
    // The 8 bytes past the area act as a guard: they must still be 0xEE after the read.
    std::vector<uint8_t> buffer(area + 8, 0xEE);
    ASSERT_EQ(host_->ReadConfigurationBlock(buffer.data(), static_cast<int>(buffer.size())), 0u) << HostError(0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + area), std::vector<uint8_t>(area, 0xC0));
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + area, buffer.end()), std::vector<uint8_t>(8, 0xEE));

    // One byte short of the area. The refusal must leave the buffer untouched, not fill it partly.
    std::vector<uint8_t> small(area - 1, 0xEE);
    EXPECT_EQ(host_->ReadConfigurationBlock(small.data(), static_cast<int>(small.size())), 34u);
    EXPECT_EQ(HostError(34), "Configuration size (47 bytes) does not match device (48 bytes)\n");
    EXPECT_EQ(small, std::vector<uint8_t>(area - 1, 0xEE));
}

TEST_F(ConfigSlotsTest, TheSelectorNamesTheAreaAndTheDataMustFillIt) {
    OpenModule("display_config_blocks = 2\n");
    const std::vector<uint8_t> display(2 * kBlockSize, 0x3D);
    // Selector 7 names no area and gives 3, although the data has the right size for the display
    // area.
    EXPECT_EQ(host_->WriteSelectedConfigurationReadFromData(display.data(), static_cast<int>(display.size()), 7), 3u);
    // The caller's data is read only as far as its size: too short for the area is refused.
    EXPECT_EQ(host_->WriteSelectedConfigurationReadFromData(display.data(), static_cast<int>(display.size() - 1), 3),
              34u);
    // Neither refusal above reached the flash.
    EXPECT_EQ(Flash("display", display.size()), std::vector<uint8_t>(display.size(), 0xFF));
    ASSERT_EQ(host_->WriteSelectedConfigurationReadFromData(display.data(), static_cast<int>(display.size()), 3), 0u)
        << HostError(0);
    // Selector 3 is the display area. It holds the caller's 32 bytes to the last one, with no
    // checksum trailer put over them.
    EXPECT_EQ(Flash("display", display.size()), display);
    EXPECT_EQ(Flash("config", kConfigBlocks * kBlockSize), std::vector<uint8_t>(kConfigBlocks * kBlockSize, 0xC0));
    // Later commands keep the area the options chose.
    const std::string path = TempPath("after-selected.bin");
    ASSERT_EQ(host_->ReadConfigurationWriteToFile(path.c_str()), 0u) << HostError(0);
    // The size alone tells the areas apart: 48 bytes for the configuration, 32 for the display.
    EXPECT_EQ(ReadFile(path).size(), kConfigBlocks * kBlockSize);
}

}  // namespace config_slots_test
}  // namespace rovindel::test
