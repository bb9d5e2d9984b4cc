// Two reflash programs started on one module behind the bridge's USB link, as
// two users (or one impatient one) would: one flashes, the other ends at once
// saying the module is in use, and the module runs the image of the one that
// said it succeeded.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "reflash/program/program_run.h"
#include "rovindel/image/flat_image_writer.h"
#include "rovindel/transport/bench_engine.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace reflash::test {
namespace module_in_use_test {

using orvane::test::VbenchProcess;
using rovindel::test::Link;

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 16, kConfigBlocks = 2;

imagetest::FlatImage Image(Link link, uint8_t seed) {
    imagetest::FlatImage image;
    image.firmware.resize(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < image.firmware.size(); ++i) image.firmware[i] = static_cast<uint8_t>(i * 3 + seed);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(seed ^ (i * 5));
    image.uiDescriptor = link == Link::kHidUsb ? imagetest::BenchHidUsbDescriptor()
                                               : imagetest::MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    image.bootloaderDescriptor = image.uiDescriptor;
    return image;
}

struct Ended {
    int exitStatus = -1;  // -1: killed at the deadline
    std::string out, err;
    std::chrono::steady_clock::time_point at;  // when its end was seen
};

class ModuleInUseTest : public ::testing::Test {
  protected:
    void StartBench(Link link) {
        link_ = link;
        ASSERT_TRUE(bench_.Start(rovindel::test::FlashScenario(
            link, "bootloader_version = 5\nblock_size = 16\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                      "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n")))
            << bench_.error();
        // Slow answers: a flash lasts well beyond the longest start gap below,
        // so the two runs overlap (every power line of the bridge late, or
        // every data report of the HID device).
        const std::string fault = link == Link::kHidUsb ? "hid-fault 0 late 15" : "fault on power late 1000";
        ASSERT_EQ(bench_.Control(fault), "ok");
    }

    pid_t Start(const std::string& image, const std::string& name) {
        std::vector<std::string> arguments = {"-flash", image};
        if (link_ == Link::kHidUsb) arguments.insert(arguments.begin(), "-hidusb");
        return testsupport::StartProgramAt(
            std::string(ORVANE_BIN_DIR) + "/reflash", arguments,
            {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
             "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
            folder_ / (name + ".out"), folder_ / (name + ".err"));
    }

    // Waits for both runs at once, so each one's end is seen when it comes.
    std::vector<Ended> WaitForBoth(const pid_t (&pids)[2]) {
        std::vector<Ended> ended(2);
        bool done[2] = {false, false};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done[0] || !done[1]) {
            for (int i = 0; i < 2; ++i) {
                if (done[i]) continue;
                const int status = testsupport::WaitForProgram(pids[i], std::chrono::milliseconds(0));
                if (status == -1 && std::chrono::steady_clock::now() < deadline) continue;
                if (status == -1) {
                    kill(pids[i], SIGKILL);
                    waitpid(pids[i], nullptr, 0);
                } else if (WIFEXITED(status)) {
                    ended[i].exitStatus = WEXITSTATUS(status);
                }
                ended[i].at = std::chrono::steady_clock::now();
                ended[i].out = testsupport::ReadWholeFile(folder_ / (std::string(1, static_cast<char>('a' + i)) + ".out"));
                ended[i].err = testsupport::ReadWholeFile(folder_ / (std::string(1, static_cast<char>('a' + i)) + ".err"));
                done[i] = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended;
    }

    std::string WriteImage(const std::string& name, const imagetest::FlatImage& image) {
        const std::string path = folder_ / name;
        const std::vector<uint8_t> bytes = image.Write();
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    void FlashTogether(const std::vector<int>& gapsMs);

    VbenchProcess bench_;
    testsupport::TempFolder folder_{"reflash-in-use"};
    Link link_ = Link::kI2c;
};

// Each round starts two runs the gap apart, each with an image of its own.
void ModuleInUseTest::FlashTogether(const std::vector<int>& gapsMs) {
    uint8_t seed = 1;
    for (const int gapMs : gapsMs) {
        SCOPED_TRACE("start gap " + std::to_string(gapMs) + " ms");
        const imagetest::FlatImage images[] = {Image(link_, seed), Image(link_, static_cast<uint8_t>(seed + 1))};
        seed = static_cast<uint8_t>(seed + 2);
        const std::string paths[] = {WriteImage("a.img", images[0]), WriteImage("b.img", images[1])};
        const pid_t a = Start(paths[0], "a");
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        const auto secondStarted = std::chrono::steady_clock::now();
        const pid_t b = Start(paths[1], "b");
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const pid_t pids[2] = {a, b};
        const std::vector<Ended> runs = WaitForBoth(pids);

        bool succeeded[2];
        for (int i = 0; i < 2; ++i) {
            succeeded[i] = runs[i].exitStatus == 0 &&
                           runs[i].out.find("\nFirmware Update successful.\n") != std::string::npos;
        }
        int flashed = succeeded[1] ? 1 : 0;
        if (succeeded[0] && succeeded[1]) {
            // Two successes are sound only one after the other: on a machine too
            // loaded to start the second run before the first ended.
            EXPECT_GT(secondStarted, runs[0].at) << "both runs flashed the module at the same time";
        } else {
            ASSERT_TRUE(succeeded[0] || succeeded[1]) << runs[0].out << runs[0].err << runs[1].out << runs[1].err;
            const Ended& refused = runs[succeeded[0] ? 1 : 0];
            EXPECT_NE(refused.exitStatus, 0) << refused.out << refused.err;
            EXPECT_EQ(refused.out.find("successful"), std::string::npos) << refused.out;
            EXPECT_NE(refused.out.find("The module is in use by another process"), std::string::npos)
                << refused.out << refused.err;
        }
        // The module holds (and runs) the image of the run that flashed last.
        const imagetest::FlatImage& image = images[flashed];
        const std::string device = link_ == Link::kHidUsb ? "hid:0 " : "";
        EXPECT_EQ(bench_.Control("flash-read " + device + "firmware 0 " + std::to_string(image.firmware.size())),
                  FlashReadReply(image.firmware));
        EXPECT_EQ(bench_.Control("flash-read " + device + "config 0 " + std::to_string(image.config.size())),
                  FlashReadReply(image.config));
    }
}

// Behind the bridge's USB link: started together, then the second up to 1.5 s
// after the first.
TEST_F(ModuleInUseTest, OfTwoFlashesThroughTheBridgeOneFlashesAndTheOtherSaysTheModuleIsInUse) {
    StartBench(Link::kI2c);
    if (HasFatalFailure()) return;
    FlashTogether({0, 0, 0, 750, 1500});
}

// A HID device is closed while the module is powered off: only the module's
// lock keeps the second run off it between the first one's power cycles.
TEST_F(ModuleInUseTest, OfTwoFlashesOfAHidModuleOneFlashesAndTheOtherSaysTheModuleIsInUse) {
    StartBench(Link::kHidUsb);
    if (HasFatalFailure()) return;
    FlashTogether({0, 0});
}

// A HID device another program holds, with sharing off in the HID library's
// settings (AllowDeviceShare=0): the library refuses it at power-on, and the
// run says the device is in use. The settings file sits beside the program,
// so the program and its libraries run from a folder of the test's own.
TEST(HidDeviceInUseTest, AnUnsharedDeviceHeldByAnotherProgramIsSaidToBeInUse) {
    orvane::test::VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchHid hid;
    hid.finger = false;  // the module's own collection alone: the first
    hid.pen = false;
    hid.module = rovindel::test::FlashModule(Link::kHidUsb, "bootloader_version = 5\nblock_size = 16\n");
    scenario.hid_devices = {hid};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    testsupport::TempFolder folder{"reflash-hid-unshared"};
    for (const char* file : {"reflash", "libOrvane.Rovindel.so", "libOrvane.Kelvo.so"}) {
        ASSERT_EQ(link((std::string(ORVANE_BIN_DIR) + "/" + file).c_str(), (folder / file).c_str()), 0) << file;
    }
    testsupport::WriteWholeFile(folder / "Orvane.Kelvo.dll.config", "$Orvane.Kelvo.dll.config$\nAllowDeviceShare=0\n");
    const std::vector<std::string> environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(),
                                                  "ORVANE_SLEEP_SCALE=0.02",
                                                  "ORVANE_REGISTRY=" + folder / "registry.ini"};
    const ProgramRun alone =
        testsupport::RunProgramAt(folder / "reflash", {"-hidusb", "-info"}, environment, std::chrono::seconds(60));
    ASSERT_EQ(alone.exitStatus, 0) << alone.out << alone.err;

    // The other program holds the device's lock, as the HID library takes it.
    test_support::ChildProcess holder;
    ASSERT_TRUE(holder.Start("named_mutex_holder", {"vhw:hid-0&col01 on " + bench.virtual_hw_path()}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(&line));
    ASSERT_EQ(line, "LOCKED");
    const ProgramRun held =
        testsupport::RunProgramAt(folder / "reflash", {"-hidusb", "-info"}, environment, std::chrono::seconds(60));
    EXPECT_EQ(held.exitStatus, 66) << held.out << held.err;
    EXPECT_NE(held.out.find("Error power on sensor.\nThe device is in use by another program"), std::string::npos)
        << held.out;
    holder.CloseStdin();
    EXPECT_EQ(holder.Wait(), 0);
}

}  // namespace module_in_use_test
}  // namespace reflash::test
