// FlashFirmware end to end: the module's flash equals the image afterwards over
// each device library and block-transfer mode; sizes are checked before the
// erase; a power failure mid-flash, or the caller's stop between blocks, leaves
// the bootloader and a second flash recovers.
#include <algorithm>
#include <csignal>
#include <string>
#include <tuple>
#include <vector>

#include "flash/reflash_host.h"
#include "support/bench_module_lock.h"

namespace rovindel::test {
namespace flash_firmware_test {

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 24, kConfigBlocks = 3;

std::string Geometry(const std::string& more = {}) {
    return "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
           "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n" + more;
}

// Polling, attention (one block per transaction), and several blocks per transaction.
enum class Mode { kPolling, kAttention, kBulk };

const char* ModeName(Mode mode) {
    switch (mode) {
        case Mode::kPolling: return "Polling";
        case Mode::kAttention: return "Attention";
        default: return "Bulk";
    }
}

using FlashCase = std::tuple<Link, Mode>;

class FlashFirmwareTest : public ReflashHost, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashFirmwareTest, TheModuleFlashEqualsTheImage) {
    const auto [link, mode] = GetParam();
    OpenHost(link, FlashScenario(link, Geometry()), mode == Mode::kPolling ? 0 : 1);
    if (HasFatalFailure()) return;
    if (mode == Mode::kBulk) {
        // A device library new enough for blocks in bulk (2.0 build 77), five blocks a transaction.
        ASSERT_EQ(host_->Initialize(), 0u);
        host_->flash().identity.libraryMajor = 2;
        host_->flash().identity.libraryBuild = 77;
        ASSERT_EQ(host_->SetOptionAsInt(ROVINDEL_OPTIONS_BULK_BLOCK, 5), 0u);
    }
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    ASSERT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    EXPECT_EQ(Flash("config", image.config.size()), image.config);
    EXPECT_TRUE(Said("Image information:"));
    EXPECT_TRUE(Said("  Package ID:        11-22-33-44 (8721)"));
    EXPECT_FALSE(Said("Device is already locked"));
    if (mode == Mode::kBulk) {
        EXPECT_TRUE(Said("Enable Bulk blocks in transaction"));
    }
    // Progress ends with every block of the firmware and of the configuration.
    bool firmwareDone = false, configDone = false;
    for (const auto& report : progress_) {
        firmwareDone = firmwareDone || (report.command == 2 && report.current == kFirmwareBlocks &&
                                        report.total == kFirmwareBlocks);
        configDone = configDone || (report.command == 6 && report.current == kConfigBlocks);
    }
    EXPECT_TRUE(firmwareDone);
    EXPECT_TRUE(configDone);
    // The module runs the new firmware.
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
    bool inBootloader = true;
    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &inBootloader), 0u);
    EXPECT_FALSE(inBootloader);
}

INSTANTIATE_TEST_SUITE_P(LinksAndModes, FlashFirmwareTest,
                         ::testing::Values(FlashCase{Link::kI2c, Mode::kPolling}, FlashCase{Link::kI2c, Mode::kAttention},
                                           FlashCase{Link::kI2c, Mode::kBulk}, FlashCase{Link::kSpi, Mode::kPolling},
                                           FlashCase{Link::kSpi, Mode::kAttention},
                                           FlashCase{Link::kHidUsb, Mode::kPolling},
                                           FlashCase{Link::kHidUsb, Mode::kAttention}),
                         [](const auto& info) {
                             return std::string(LinkName(std::get<0>(info.param))) + ModeName(std::get<1>(info.param));
                         });

class FlashChecksTest : public ReflashHost {};

// Image areas that do not fit the device are refused before anything is erased.
TEST_F(FlashChecksTest, SizesAreCheckedBeforeTheErase) {
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry()), 1);
    const std::vector<uint8_t> before = Flash("firmware", kFirmwareBlocks * kBlockSize);
    ASSERT_EQ(before.size(), kFirmwareBlocks * kBlockSize);

    const imagetest::FlatImage shortFirmware = ImageFor((kFirmwareBlocks - 1) * kBlockSize, kConfigBlocks * kBlockSize);
    EXPECT_EQ(host_->FlashFirmware(WriteImage(shortFirmware).c_str()), 33u);
    EXPECT_EQ(HostError(33), "Firmware size read from image  : 368, read from device : 384.\nMake sure you are using "
                             "the correct image file.\n");
    const imagetest::FlatImage longConfig = ImageFor(kFirmwareBlocks * kBlockSize, (kConfigBlocks + 1) * kBlockSize);
    EXPECT_EQ(host_->FlashFirmware(WriteImage(longConfig).c_str()), 34u);
    EXPECT_EQ(HostError(34), "Configuration size (64 bytes) does not match device (48 bytes)\n");
    EXPECT_EQ(Flash("firmware", kFirmwareBlocks * kBlockSize), before);
}

TEST_F(FlashChecksTest, AChosenMcuPastTheFirstIsRefused) {
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry()), 1);
    ASSERT_EQ(host_->SetOptionAsInt(VOLTAGE_BSR, 1), 0u);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    EXPECT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 59u);
}

TEST_F(FlashChecksTest, AnUnlockedDeviceIsLeftUnlockedUnlessLockdownIsAskedFor) {
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry("unlocked = on\n")), 1);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    const std::string path = WriteImage(image);
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    EXPECT_TRUE(Said("Device was unlocked, but omit lockdown proccess\n"));  // handed over whole
    ASSERT_EQ(host_->SetOptionAsBool(OMIT_LOCKDOWN, false), 0u);
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    EXPECT_TRUE(Said("Device was unlocked, now it has been locked\n"));
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    EXPECT_TRUE(Said("Device is already locked, may be locked previously"));
}

// A block skipped on purpose (option 57) leaves the firmware incomplete: the
// module stays in its bootloader and says why.
TEST_F(FlashChecksTest, ASkippedBlockLeavesTheFirmwareInvalid) {
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry()), 0);
    ASSERT_EQ(host_->SetOptionAsInt(ROVINDEL_OPTIONS_SKIP_BLOCK, 5), 0u);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    EXPECT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 14u);
    EXPECT_TRUE(Said("skip flasing block 5"));
    const std::vector<uint8_t> flash = Flash("firmware", image.firmware.size());
    ASSERT_EQ(flash.size(), image.firmware.size());
    // Block 5 was never written; the block after it went to its own number.
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 5 * kBlockSize, flash.begin() + 6 * kBlockSize),
              std::vector<uint8_t>(kBlockSize, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 6 * kBlockSize, flash.end()),
              std::vector<uint8_t>(image.firmware.begin() + 6 * kBlockSize, image.firmware.end()));
}

// An image without a display configuration leaves the device's as it was.
TEST_F(FlashChecksTest, ADisplayConfigurationMissingFromTheImageIsLeftAlone) {
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry("display_config_blocks = 2\n")), 1);
    const std::vector<uint8_t> before = Flash("display", 2 * kBlockSize);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    ASSERT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 0u) << HostError(0);
    EXPECT_TRUE(Said("[Warning] The image has no display configuration; it is not updated"));
    EXPECT_EQ(Flash("display", 2 * kBlockSize), before);
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
}

class PowerLossTest : public ReflashHost, public ::testing::WithParamInterface<Link> {};

TEST_P(PowerLossTest, APowerFailureMidFlashLeavesTheBootloaderAndASecondFlashRecovers) {
    const Link link = GetParam();
    OpenHost(link, FlashScenario(link, Geometry("power_loss_after_blocks = 10\n")), 1);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    const std::string path = WriteImage(image);
    EXPECT_NE(host_->FlashFirmware(path.c_str()), 0u);
    // Powered again, the module runs its bootloader: its firmware is incomplete.
    ASSERT_EQ(host_->Uninitialize(), 0u);
    ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
    bool inBootloader = false;
    EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &inBootloader), 0u);
    EXPECT_TRUE(inBootloader);
    unsigned char status = 0;
    EXPECT_EQ(host_->GetValueAsUchar(ROVINDEL_VALUE_DEVICE_STATUS, 0, &status), 0u);
    EXPECT_EQ(status & 0x40, 0x40);

    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    EXPECT_EQ(Flash("config", image.config.size()), image.config);
}

INSTANTIATE_TEST_SUITE_P(Links, PowerLossTest, ::testing::Values(Link::kI2c, Link::kHidUsb),
                         [](const auto& info) { return std::string(LinkName(info.param)); });

// A HID module that leaves the bus at its reset and comes back at another
// path, found again by its serial string.
class MovingModuleTest : public ReflashHost {
  protected:
    void SetUp() override {
        orvane::test::VbenchScenario scenario = FlashScenario(Link::kHidUsb, Geometry());
        scenario.hid_devices[0].serial_number = "MOVING-1";
        scenario.hid_devices[0].extra += "reset_replug = new-location\n";
        OpenHost(Link::kHidUsb, scenario, 1);
    }
    // Another process trying the module's lock at the bench device's `path`: its first word.
    std::string Try(test_support::ChildProcess& other, const std::string& path) {
        const std::string line = testsupport::HoldBenchModuleLock(other, bench_, "hid " + path);
        return line.substr(0, line.find(' '));
    }
    std::string TryAndLetGo(const std::string& path) {
        test_support::ChildProcess other;
        const std::string word = Try(other, path);
        other.CloseStdin();
        other.Wait();
        return word;
    }
};

// The engine follows the module to its new path after the flash's reset and
// holds the lock of both paths until it lets the module go.
TEST_F(MovingModuleTest, TheEngineHoldsTheModuleAtEveryPathItFollowedItTo) {
    if (HasFatalFailure()) return;
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    ASSERT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 0u) << HostError(0);
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    EXPECT_EQ(Flash("config", image.config.size()), image.config);
    EXPECT_EQ(TryAndLetGo("vhw:hid-0"), "BUSY");
    EXPECT_EQ(TryAndLetGo("vhw:hid-0-moved-1"), "BUSY");
    ASSERT_EQ(host_->Uninitialize(), 0u);
    EXPECT_EQ(TryAndLetGo("vhw:hid-0"), "LOCKED");
    EXPECT_EQ(TryAndLetGo("vhw:hid-0-moved-1"), "LOCKED");
}

// Another process holds the lock of the path the module comes back at: the
// flash stops there with 37, saying the module is in use and whose lock, and
// lets the module go.
TEST_F(MovingModuleTest, AModuleWhoseNewPathIsAnotherProcesssStopsTheFlashThere) {
    if (HasFatalFailure()) return;
    test_support::ChildProcess holder;
    ASSERT_EQ(Try(holder, "vhw:hid-0-moved-1"), "LOCKED");
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    EXPECT_EQ(host_->FlashFirmware(WriteImage(image).c_str()), 37u);
    const std::string text = HostError(37);
    EXPECT_NE(text.find("The module came back at another path after a reset and is in use there by another "
                        "process (the module lock "),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" is held by another process); what was written to it before stays written, and nothing "
                        "more is sent to it. Try again when that process has ended.\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("untouched"), std::string::npos) << text;
    EXPECT_EQ(TryAndLetGo("vhw:hid-0"), "LOCKED");
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace flash_firmware_test
}  // namespace rovindel::test

namespace rovindel::test {
namespace flash_firmware_test {

// The caller's stop flag (set from a signal handler in the console program):
// set before the command, nothing is erased and the module keeps running its
// firmware (94); set while blocks are written, the command ends after the
// block being written, the module in its bootloader (95), and a second flash
// writes it whole.
volatile sig_atomic_t gStop = 0;
unsigned gStopAtBlock = 0;

void StopAtBlock(void*, unsigned command, unsigned current, unsigned) {
    if (command == 2 && current == gStopAtBlock) gStop = 1;
}

class StopFlagTest : public ReflashHost {};

TEST_F(StopFlagTest, AStopEndsTheFlashBeforeTheBootloaderOrBetweenBlocksAndASecondFlashRecovers) {
    struct Case {
        unsigned atBlock;  // 0: set before the command
        uint32_t code;
        std::string text;
        bool inBootloader;
    };
    const Case cases[] = {
        {0, 94, "Stopped before the module entered its bootloader: its flash was not changed\n", false},
        {10, 95, "Stopped after 10 of 24 blocks of the firmware write command: the module stays in its bootloader\n",
         true},
    };
    // Polling: progress after every block.
    OpenHost(Link::kI2c, FlashScenario(Link::kI2c, Geometry()), 0);
    if (HasFatalFailure()) return;
    ASSERT_EQ(host_->SetOption(ROVINDEL_OPTIONS_STOP_FLAG, const_cast<sig_atomic_t*>(&gStop)), 0u);
    ASSERT_EQ(host_->RegisterCallbackReportBlockProgress(&StopAtBlock, &gStopAtBlock), 0u);
    const std::vector<uint8_t> before = Flash("firmware", kFirmwareBlocks * kBlockSize);
    const imagetest::FlatImage image = ImageFor(kFirmwareBlocks * kBlockSize, kConfigBlocks * kBlockSize);
    const std::string path = WriteImage(image);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        gStop = c.atBlock == 0 ? 1 : 0;
        gStopAtBlock = c.atBlock;
        EXPECT_EQ(host_->FlashFirmware(path.c_str()), c.code);
        EXPECT_EQ(HostError(c.code), c.text);
        const std::vector<uint8_t> firmware = Flash("firmware", image.firmware.size());
        if (c.atBlock == 0) {
            EXPECT_EQ(firmware, before);
        } else {
            // Whole blocks up to the stop, nothing after them.
            const size_t written = size_t{c.atBlock} * kBlockSize;
            EXPECT_TRUE(std::equal(image.firmware.begin(), image.firmware.begin() + written, firmware.begin()));
            EXPECT_NE(firmware, image.firmware);
        }
        gStop = 0;
        ASSERT_EQ(host_->Uninitialize(), 0u);
        ASSERT_EQ(host_->ReadModuleInformation(), 0u) << HostError(0);
        bool inBootloader = !c.inBootloader;
        EXPECT_EQ(host_->GetValueAsBool(ROVINDEL_VALUE_IN_BOOTLOADER, 0, &inBootloader), 0u);
        EXPECT_EQ(inBootloader, c.inBootloader);
    }
    gStopAtBlock = 0;  // no block is number 0: no stop
    ASSERT_EQ(host_->FlashFirmware(path.c_str()), 0u) << HostError(0);
    EXPECT_EQ(Flash("firmware", image.firmware.size()), image.firmware);
    EXPECT_EQ(Flash("config", image.config.size()), image.config);
}

}  // namespace flash_firmware_test
}  // namespace rovindel::test
