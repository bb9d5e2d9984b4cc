// The links an image names against the ones the user chose: an image whose UI
// and bootloader links differ, and the pull-ups each phase of a flash asks the
// bridge for, run as a user runs the program against the bench.
#include <gtest/gtest.h>

#include <fstream>

#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace links_test {

using orvane::test::VbenchProcess;
using rovindel::test::Link;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 8, kConfigBlocks = 3;

std::string Geometry(int bootloaderVersion) {
    return "block_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
           "\nconfig_blocks = " + std::to_string(kConfigBlocks) +
           "\nbootloader_version = " + std::to_string(bootloaderVersion) + "\n";
}

imagetest::FlatImage Image(const imagetest::Descriptor& ui, const imagetest::Descriptor& bootloader) {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 5 + 3);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(0xC0 ^ i);
    image.uiDescriptor = ui;
    image.bootloaderDescriptor = bootloader;
    return image;
}

class LinksTest : public ::testing::Test {
  protected:
    void Start(int bootloaderVersion, uint16_t busAddress = 0x2C) {
        orvane::test::VbenchModule module = rovindel::test::FlashModule(Link::kI2c, Geometry(bootloaderVersion));
        module.bus_address = busAddress;
        ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();
    }

    ProgramRun Reflash(const std::vector<std::string>& arguments) {
        return RunReflashProgram(arguments, {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                                             "ORVANE_REGISTRY=" + folder_ / "registry.ini"});
    }

    std::string WriteImage(const imagetest::FlatImage& image) {
        const std::string path = folder_ / "links.img";
        const std::vector<uint8_t> bytes = image.Write();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::string Flash(const std::string& area, size_t size) {
        return bench_.Control("flash-read " + area + " 0 " + std::to_string(size));
    }

    // The pull-up words the bridge was configured with, each with the module's mode then.
    std::string PullupsSeen() {
        const std::string target = bench_.Control("target 0");
        const size_t at = target.find(" pull-ups=");
        if (at == std::string::npos) return target;
        return target.substr(at + 10, target.find(' ', at + 10) - at - 10);
    }

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-links"};
};

// The UI link is PS/2, the bootloader link I2C at 0x70: the module is reached
// on the link configured for each step, and every command completes.
TEST_F(LinksTest, Ps2UiWithI2cBootloaderFlashesChecksAndWritesItsConfiguration) {
    const imagetest::FlatImage image =
        Image(imagetest::MakeDescriptor("PS2"), imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x70));

    Start(5, 0x70);
    if (HasFatalFailure()) return;
    // Named on the command line, the PS/2 link is the image's UI link.
    const ProgramRun flash = Reflash({"-ps2", "-flash", WriteImage(image)});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));

    imagetest::FlatImage other = image;
    for (auto& b : other.config) b = static_cast<uint8_t>(b ^ 0x5A);
    const ProgramRun config = Reflash({"-wc", WriteImage(other)});
    EXPECT_EQ(config.exitStatus, 0) << config.out << config.err;
    EXPECT_EQ(Flash("config", other.config.size()), FlashReadReply(other.config));
    bench_.Stop();

    // The CRC command is one of the first bootloader's.
    Start(1, 0x70);
    if (HasFatalFailure()) return;
    imagetest::FlatImage held = image;
    const std::string firmware = Flash("firmware", held.firmware.size());
    ASSERT_EQ(firmware.size(), 3 + 2 * held.firmware.size()) << firmware;
    for (size_t i = 0; i < held.firmware.size(); ++i) {
        held.firmware[i] = static_cast<uint8_t>(std::stoul(firmware.substr(3 + 2 * i, 2), nullptr, 16));
    }
    const ProgramRun crc = Reflash({"-ps2", "-crc", WriteImage(held)});
    EXPECT_EQ(crc.exitStatus, 0) << crc.out << crc.err;
    EXPECT_NE(crc.out.find("CRC Check successful.\n"), std::string::npos) << crc.out;
}

// A HID-over-I2C module behind the bridge: the flash reaches it through the
// transaction the engine queues its blocks on, and -info shows the same module.
TEST_F(LinksTest, HidOverI2cThroughTheBridgeFlashes) {
    orvane::test::VbenchModule module = rovindel::test::FlashModule(Link::kSpi, Geometry(5) + "hid_over_i2c = on\n");
    ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();
    const imagetest::Descriptor descriptor = imagetest::MakeDescriptor("SPB", 1, 3, 0x04, 0x2C);
    const imagetest::FlatImage image = Image(descriptor, descriptor);
    const ProgramRun flash = Reflash({"-hidi2c", "0x2c", "-flash", WriteImage(image)});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));
    EXPECT_EQ(Flash("config", image.config.size()), FlashReadReply(image.config));

    const ProgramRun info = Reflash({"-hidi2c", "0x2c", "-info"});
    EXPECT_EQ(info.exitStatus, 0) << info.out << info.err;
    EXPECT_NE(info.out.find("  Mode:\t\t\t\tUI\n"), std::string::npos) << info.out;
}

// SMBus: the module is found by the probe read at its address, then reached
// through its command codes.
TEST_F(LinksTest, SmbusFlashes) {
    orvane::test::VbenchModule module = rovindel::test::FlashModule(Link::kSpi, Geometry(5));
    ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();
    const imagetest::Descriptor descriptor = imagetest::MakeDescriptor("SMB", 1, 3, 0x04, 0x2C);
    const imagetest::FlatImage image = Image(descriptor, descriptor);
    const ProgramRun flash = Reflash({"-smbus", "0x2c", "-flash", WriteImage(image)});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("\nFirmware Update successful.\n"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));
    EXPECT_EQ(Flash("config", image.config.size()), FlashReadReply(image.config));
}

// The module's identity reads the same over PS/2, three registers per read, as over I2C.
TEST_F(LinksTest, Ps2AndI2cInfoShowTheSameIdentity) {
    orvane::test::VbenchModule module =
        rovindel::test::FlashModule(Link::kI2c, Geometry(5) + "firmware_id = PR1234567-TOOLID\n");
    module.product_id = "PR1234567";
    ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();
    const ProgramRun i2c = Reflash({"-i2c", "0x2c", "-info"});
    const ProgramRun ps2 = Reflash({"-ps2", "-info"});
    EXPECT_EQ(i2c.exitStatus, 0) << i2c.out << i2c.err;
    EXPECT_EQ(ps2.exitStatus, 0) << ps2.out << ps2.err;
    // The device information without the lines only an I2C link has (its addresses).
    auto identity = [](const std::string& out) {
        const size_t from = out.find("Device information:\n");
        std::string kept;
        for (size_t at = from; at != std::string::npos && at < out.size();) {
            const size_t end = out.find('\n', at);
            const std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
            if (line.rfind("  I2C ", 0) != 0) kept += line;
            at = end == std::string::npos ? end : end + 1;
        }
        return kept;
    };
    EXPECT_NE(identity(i2c.out).find("  Product ID:\t\t\tPR12345"), std::string::npos) << i2c.out;
    EXPECT_NE(identity(i2c.out).find("  Functions Present:\n"), std::string::npos) << i2c.out;
    EXPECT_EQ(identity(ps2.out), identity(i2c.out));
}

// A link named on the command line that the image does not name: a clear
// refusal before anything reaches the module.
TEST_F(LinksTest, AnImageForAnotherLinkWritesNothing) {
    Start(5);
    if (HasFatalFailure()) return;
    const imagetest::Descriptor i2c = imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    const imagetest::FlatImage image = Image(i2c, i2c);
    const std::string before = Flash("firmware", image.firmware.size());
    const std::string path = WriteImage(image);
    for (const std::vector<std::string>& link : {std::vector<std::string>{"-spi", "3"}, {"-ps2"}, {"-smbus", "0x2c"}}) {
        std::vector<std::string> arguments = link;
        arguments.insert(arguments.end(), {"-flash", path});
        const ProgramRun run = Reflash(arguments);
        EXPECT_EQ(run.exitStatus, 28) << run.out << run.err;
        EXPECT_NE(run.out.find("The image is for the I2C link, but the "), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(" link was chosen; nothing was written to the module\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(Flash("firmware", image.firmware.size()), before);
    // Nothing was configured or powered either.
    EXPECT_NE(bench_.Control("target 0").find(" powered=no "), std::string::npos) << bench_.Control("target 0");
}

// After the final reset the module reports itself up through attention and its
// interrupt status: an attention-mode flash takes that, with no time-out warning
// (the wait itself is timed in the transport's tests).
TEST_F(LinksTest, AnAttentionModeFlashTakesTheModulesReportAfterTheReset) {
    Start(5);
    if (HasFatalFailure()) return;
    const imagetest::Descriptor descriptor = imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    const imagetest::FlatImage image = Image(descriptor, descriptor);
    const std::string path = WriteImage(image);
    const ProgramRun flash = Reflash({"-i2c", "0x2c", "-attn", "low", "-attn", "low", "-flash", path});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_EQ(flash.out.find("Timeout waiting for attn"), std::string::npos) << flash.out;
    EXPECT_EQ(flash.out.find("ATTN not de-asserted"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));
}

// The bridge library carries several blocks per transaction: asked for ten
// blocks a transaction, the flash sends about one bridge line per eight blocks.
TEST_F(LinksTest, BulkBlocksGoThroughTheBridgeLibrary) {
    constexpr uint32_t kBlocks = 1600;
    orvane::test::VbenchModule module = rovindel::test::FlashModule(
        Link::kI2c, "block_size = 16\nfirmware_blocks = " + std::to_string(kBlocks) +
                        "\nconfig_blocks = 3\nbootloader_version = 5\n");
    ASSERT_TRUE(bench_.Start(rovindel::test::ScenarioWith(Link::kI2c, module))) << bench_.error();
    const imagetest::Descriptor descriptor = imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    imagetest::FlatImage image = Image(descriptor, descriptor);
    image.firmware.resize(kBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 11 + i / 256);
    const std::string path = WriteImage(image);
    ASSERT_EQ(bench_.Control("reset-counters"), "ok");
    const ProgramRun flash =
        Reflash({"-i2c", "0x2c", "-attn", "low", "-attn", "low", "-bulkBlock", "10", "-flash", path});
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_NE(flash.out.find("Enable Bulk blocks in transaction\n"), std::string::npos) << flash.out;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));
    EXPECT_EQ(Flash("config", image.config.size()), FlashReadReply(image.config));
    const auto counters = bench_.Counters();
    ASSERT_GT(counters.count("lines"), 0u);
    const double perBlock = static_cast<double>(counters.at("lines")) / kBlocks;
    // One line per ten blocks, plus the set-up, erase and checks around them.
    EXPECT_LT(perBlock, 0.2) << counters.at("lines");
    EXPECT_GT(perBlock, 0.1) << counters.at("lines");
}

struct PullupCase {
    const char* name;
    uint8_t imagePullups;  // the descriptors' pull-up byte
    std::vector<std::string> options;
    const char* ui;          // the word every UI-mode configuration carries
    const char* bootloader;  // and every bootloader-mode one
};

class PullupsTest : public LinksTest, public ::testing::WithParamInterface<PullupCase> {};

TEST_P(PullupsTest, EachPhaseGetsThePullupsAsked) {
    const PullupCase& c = GetParam();
    Start(5);
    if (HasFatalFailure()) return;
    const imagetest::Descriptor descriptor = imagetest::MakeDescriptor("I2C", c.imagePullups, 3, 0x04, 0x2C);
    const imagetest::FlatImage image = Image(descriptor, descriptor);
    std::vector<std::string> arguments = {"-i2c", "0x2c"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.insert(arguments.end(), {"-flash", WriteImage(image)});
    const ProgramRun flash = Reflash(arguments);
    EXPECT_EQ(flash.exitStatus, 0) << flash.out << flash.err;
    EXPECT_EQ(Flash("firmware", image.firmware.size()), FlashReadReply(image.firmware));

    const std::string seen = PullupsSeen();
    bool sawUi = false, sawBootloader = false;
    size_t start = 0;
    while (start < seen.size()) {
        size_t end = seen.find(',', start);
        if (end == std::string::npos) end = seen.size();
        const std::string entry = seen.substr(start, end - start);
        start = end + 1;
        if (entry.rfind("ui:", 0) == 0) {
            sawUi = true;
            EXPECT_EQ(entry.substr(3), c.ui) << seen;
        } else if (entry.rfind("bl:", 0) == 0) {
            sawBootloader = true;
            EXPECT_EQ(entry.substr(3), c.bootloader) << seen;
        } else {
            ADD_FAILURE() << seen;
        }
    }
    EXPECT_TRUE(sawUi) << seen;
    // Settings that change with the mode are sent when it changes.
    if (std::string(c.ui) != c.bootloader) {
        EXPECT_TRUE(sawBootloader) << seen;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, PullupsTest,
    ::testing::Values(PullupCase{"ImageAsksForPullups", 1, {}, "yes", "yes"},
                      PullupCase{"ImageAsksForNone", 0, {}, "no", "no"},
                      PullupCase{"UserTurnsThemOff", 1, {"-pullups", "no", "-pullups", "no"}, "no", "no"},
                      PullupCase{"UserTurnsThemOn", 0, {"-pullups", "yes", "-pullups", "yes"}, "yes", "yes"},
                      PullupCase{"OnlyTheBootloaderPhaseOff", 1, {"-pullups", "yes", "-pullups", "no"}, "yes", "no"},
                      PullupCase{"OnlyTheUiPhaseOn", 0, {"-pullups", "yes"}, "yes", "no"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace links_test
}  // namespace reflash::test
