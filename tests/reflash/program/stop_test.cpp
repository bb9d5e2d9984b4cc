// reflash stopped by SIGINT or SIGTERM mid-flash, as Ctrl-C or a service
// manager stops it: it stops between blocks, says the module is left in its
// bootloader and that a new run flashes it whole, and ends by the signal; the
// next run does flash it whole. A slow HID module keeps the flash going long
// after the progress line the stop is sent on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace stop_test {

using rovindel::test::Link;
using namespace std::chrono_literals;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 24, kConfigBlocks = 3;
constexpr uint8_t kInBootloader = 0x40;  // F01 device status bit 6

imagetest::FlatImage Image() {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 5 + 3);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(0xA5 ^ i);
    image.uiDescriptor = imagetest::BenchHidUsbDescriptor();
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

class ReflashStopTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(bench_.Start(rovindel::test::FlashScenario(
            Link::kHidUsb, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " +
                               std::to_string(kFirmwareBlocks) + "\nconfig_blocks = " +
                               std::to_string(kConfigBlocks) + "\n")))
            << bench_.error();
        const std::vector<uint8_t> bytes = image_.Write();
        std::ofstream(imagePath_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }

    std::string Flash(const std::string& area, size_t size) {
        return bench_.Control("flash-read hid:0 " + area + " 0 " + std::to_string(size));
    }

    // F01's device status as the module shows it.
    int DeviceStatus() {
        const auto bytes = bench_.ReadRegisters(rovindel::test::kF01Data, 1, "hid:0");
        return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
    }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-stop"};
    const imagetest::FlatImage image_ = Image();
    const std::string imagePath_ = folder_ / "stop.img";
};

TEST_P(ReflashStopTest, AFlashStoppedMidwaySaysTheModuleIsInItsBootloaderAndTheNextRunFlashesItWhole) {
    const int signal = GetParam();
    // Every reply of the module late: blocks go on long after the first progress line.
    ASSERT_EQ(bench_.Control("hid-slow 0 40"), "ok");
    const std::string out = folder_ / "out", err = folder_ / "err";
    const pid_t pid = testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash",
                                                  {"-hidusb", "-flash", imagePath_}, Environment(), out, err);
    ASSERT_GT(pid, 0);
    // The first firmware block is written: the module is in its bootloader, its firmware erased.
    const bool flashing = orvane::test::WaitUntil(
        [&] { return testsupport::ReadWholeFile(out).find("Blk ") != std::string::npos; }, 60s);
    const int status = testsupport::StopProgram(pid, flashing, signal, 60s);
    const std::string said = testsupport::ReadWholeFile(out);
    ASSERT_TRUE(flashing) << said << testsupport::ReadWholeFile(err);
    ASSERT_NE(status, -1) << "reflash did not end\n" << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << "\n" << said;

    EXPECT_EQ(said.find("successful"), std::string::npos) << said;
    EXPECT_NE(said.find(" blocks of the firmware write command: the module stays in its bootloader\n"),
              std::string::npos)
        << said;
    const std::string last = std::string("Stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                             ": Firmware Update was cut short between blocks; the module is left in its "
                             "bootloader. Running reflash -flash again writes it whole.\n";
    ASSERT_GE(said.size(), last.size());
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
    // Cut short: the module runs its bootloader, its firmware not the image's.
    EXPECT_EQ(DeviceStatus() & kInBootloader, kInBootloader) << DeviceStatus();
    EXPECT_NE(Flash("firmware", image_.firmware.size()), FlashReadReply(image_.firmware));

    ASSERT_EQ(bench_.Control("hid-slow 0 0"), "ok");
    const ProgramRun again = RunReflashProgram({"-hidusb", "-flash", imagePath_}, Environment());
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\nFirmware Update successful.\n"), std::string::npos) << again.out;
    EXPECT_EQ(Flash("firmware", image_.firmware.size()), FlashReadReply(image_.firmware));
    EXPECT_EQ(Flash("config", image_.config.size()), FlashReadReply(image_.config));
    EXPECT_EQ(DeviceStatus() & kInBootloader, 0) << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(Signals, ReflashStopTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

}  // namespace stop_test
}  // namespace reflash::test
