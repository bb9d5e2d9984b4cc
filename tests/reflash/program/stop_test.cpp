// reflash stopped by SIGINT, SIGTERM or SIGHUP, as Ctrl-C, a service manager
// or a closed terminal stops it: before the bootloader it stops there, the module's firmware as it was;
// mid-flash it stops between blocks, says the module is left in its bootloader
// and that a new run flashes it whole; either way it ends by the signal, and
// the next run flashes the module whole. A slow HID module keeps each step
// going long after the moment the stop is sent at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>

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

// When the stop is sent: once reflash has first written the module (it still
// reads the module's flash layout: no bootloader yet), or once the first
// firmware block is written (the module in its bootloader, its firmware erased).
enum class Moment { kFirstWrite, kMidFlash };

struct Case {
    Moment moment;
    const char* engineLine;  // the library's text for the stop, ending its line
    const char* lastLine;    // after "Stopped by SIGxxx: "
    bool cutShort;           // the module is left in its bootloader
};

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << (c.moment == Moment::kFirstWrite ? "first write" : "mid-flash");
}

const Case kCases[] = {
    {Moment::kFirstWrite, "\nStopped before the module entered its bootloader: its flash was not changed\n",
     "the module did not enter its bootloader; its flash is as it was.\n", false},
    {Moment::kMidFlash, " blocks of the firmware write command: the module stays in its bootloader\n",
     "Firmware Update was cut short between blocks; the module is left in its bootloader. Running reflash "
     "-flash again writes it whole.\n",
     true},
};

class ReflashStopTest : public ::testing::TestWithParam<std::tuple<Case, int>> {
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

TEST_P(ReflashStopTest, AStoppedFlashSaysWhatItLeftAndTheNextRunFlashesTheModuleWhole) {
    const auto& [c, signal] = GetParam();
    const std::string firmwareBefore = Flash("firmware", image_.firmware.size());
    // Every reply of the module late: each step goes on long after the moment.
    ASSERT_EQ(bench_.Control("hid-slow 0 40"), "ok");
    const std::string out = folder_ / "out", err = folder_ / "err";
    const pid_t pid = testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash",
                                                  {"-hidusb", "-flash", imagePath_}, Environment(), out, err);
    ASSERT_GT(pid, 0);
    const bool reached =
        c.moment == Moment::kFirstWrite
            ? bench_.WaitUntilWrittenBy(pid, "hid:0")
            : orvane::test::WaitUntil(
                  [&] { return testsupport::ReadWholeFile(out).find("Blk ") != std::string::npos; }, 60s);
    const int status = testsupport::StopProgram(pid, reached, signal, 60s);
    const std::string said = testsupport::ReadWholeFile(out);
    ASSERT_TRUE(reached) << said << testsupport::ReadWholeFile(err);
    ASSERT_NE(status, -1) << "reflash did not end\n" << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << "\n" << said;

    EXPECT_EQ(said.find("successful"), std::string::npos) << said;
    EXPECT_NE(said.find(c.engineLine), std::string::npos) << said;
    const std::string last = "Stopped by " + SignalName(signal) + ": " + c.lastLine;
    ASSERT_GE(said.size(), last.size());
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
    // Cut short, the module runs its bootloader, its firmware not the image's;
    // else it runs the firmware it had.
    EXPECT_EQ(DeviceStatus() & kInBootloader, c.cutShort ? kInBootloader : 0) << DeviceStatus();
    if (c.cutShort) {
        EXPECT_NE(Flash("firmware", image_.firmware.size()), FlashReadReply(image_.firmware));
    } else {
        EXPECT_EQ(Flash("firmware", image_.firmware.size()), firmwareBefore);
    }

    ASSERT_EQ(bench_.Control("hid-slow 0 0"), "ok");
    const ProgramRun again = RunReflashProgram({"-hidusb", "-flash", imagePath_}, Environment());
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\nFirmware Update successful.\n"), std::string::npos) << again.out;
    EXPECT_EQ(Flash("firmware", image_.firmware.size()), FlashReadReply(image_.firmware));
    EXPECT_EQ(Flash("config", image_.config.size()), FlashReadReply(image_.config));
    EXPECT_EQ(DeviceStatus() & kInBootloader, 0) << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(
    MomentsAndSignals, ReflashStopTest,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const ::testing::TestParamInfo<std::tuple<Case, int>>& info) {
        const bool first = std::get<0>(info.param).moment == Moment::kFirstWrite;
        return std::string(first ? "FirstWrite" : "MidFlash") + SignalName(std::get<1>(info.param));
    });

}  // namespace stop_test
}  // namespace reflash::test
