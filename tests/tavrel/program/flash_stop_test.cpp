// A production run stopped in its flash step by SIGTERM (a service manager),
// SIGHUP (the terminal closed) or SIGINT (Ctrl+C): the engine ends the write
// after the block being written, the run says that the flash step was stopped,
// that the module is left in its bootloader and that a run with the flash step
// writes it whole, and fails the module with that in its log; the next run
// flashes the module whole and passes. A slow module keeps the flash going
// long after the stop is sent.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "config_id_station.h"
#include "hid_station_connection.h"
#include "reflash/flash_module.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"

namespace flash_stop_test {

using namespace std::chrono_literals;
using reflash_bench::kBlockSize;
using reflash_bench::kFirmwareBlocks;

constexpr uint16_t kF01Data = 0x18;       // the flash module's F01 data base: device status
constexpr uint8_t kInBootloader = 0x40;   // its bit 6

std::string SignalName(int signal) {
    return signal == SIGTERM ? "SIGTERM" : signal == SIGHUP ? "SIGHUP" : "SIGINT";
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

class TavrelFlashStopTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {reflash_bench::FlashDevice("TVR-STOP-0", "config_id = 01020AFF\n")};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        std::string command;
        ASSERT_TRUE(tavrel_program::WriteConfigIdStationFiles(folder_, command)) << command;
        const std::vector<uint8_t> bytes = reflash_bench::ImageBytes(kSeed);
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // A run that flashes the image, then tests the module's configuration ID; with `approval` it waits
    // for the operator's 'y' first.
    std::string Configuration(bool approval) {
        const std::string path = folder_ / (approval ? "approval.config.xml" : "tavrel.config.xml");
        testsupport::WriteWholeFile(path,
                                    tavrel_program::ConfigIdStationConfiguration(folder_, true, image_, "", approval));
        return path;
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }

    // The module's firmware area as hex digits.
    std::string Firmware() {
        const std::string reply =
            bench_.Control("flash-read hid:0 firmware 0 " + std::to_string(kFirmwareBlocks * kBlockSize));
        return reply.rfind("ok ", 0) == 0 ? reply.substr(3) : reply;
    }
    int DeviceStatus() {
        const auto bytes = bench_.ReadRegisters(kF01Data, 1, "hid:0");
        return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
    }

    static constexpr uint8_t kSeed = 0x63;
    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"tavrel-flash-stop"};
    const std::string image_ = folder_ / "image.img";
};

TEST_P(TavrelFlashStopTest, AStopEndsTheWriteBetweenBlocksSaysWhatItLeftAndTheNextRunPasses) {
    const int signal = GetParam();
    const std::string name = SignalName(signal);
    const std::string input = folder_ / "input", out = folder_ / "out";
    ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
    // Open until the program has ended, so the approval waits on it; opened first (read and write, so
    // at once), since the program is started only once it has its input open.
    const int operatorKeys = open(input.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(operatorKeys, 0);
    const pid_t pid = testsupport::StartProgramWithInput(TAVREL_PROGRAM, {Configuration(true)}, Environment(), input,
                                                         out, folder_ / "err");
    ASSERT_GT(pid, 0);
    const auto said = [&] { return testsupport::ReadWholeFile(out); };
    // Identified at full speed; every reply of the module late from the flash step on.
    const bool prompted =
        orvane::test::WaitUntil([&] { return said().find("press 'y' for yes") != std::string::npos; }, 60s);
    const bool slowed = prompted && bench_.Control("hid-slow 0 100") == "ok";
    if (slowed && write(operatorKeys, "y\n", 2) != 2) ADD_FAILURE() << "the approval was not typed";
    // The first firmware block is written: the module is in its bootloader, the rest of its firmware
    // erased. (The step shows its progress only every tenth block.)
    const std::string image = Hex(reflash_bench::Firmware(kSeed));
    const std::string firstBlock = image.substr(0, kBlockSize * 2);
    bool flashing = false;
    for (const auto end = std::chrono::steady_clock::now() + 60s; slowed && !flashing;) {
        flashing = Firmware().compare(0, firstBlock.size(), firstBlock) == 0;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(10ms);
    }
    const int status = testsupport::StopProgram(pid, flashing, signal, 60s);
    close(operatorKeys);
    ASSERT_EQ(bench_.Control("hid-slow 0 0"), "ok");
    const std::string text = said();
    ASSERT_TRUE(flashing) << text << testsupport::ReadWholeFile(folder_ / "err");
    ASSERT_NE(status, -1) << "Tavrel did not end\n" << text;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << "\n" << text;

    // The engine ended the write after a whole block, short of the last.
    std::smatch stopped;
    ASSERT_TRUE(std::regex_search(text, stopped,
                                  std::regex("Stopped after ([0-9]+) of " + std::to_string(kFirmwareBlocks) +
                                             " blocks of the firmware write command: the module stays in its "
                                             "bootloader\n")))
        << text;
    const size_t written = std::stoul(stopped[1]);
    EXPECT_GE(written, 1u) << text;
    EXPECT_LT(written, kFirmwareBlocks) << text;
    const std::string notice = "Stopped by " + name +
                               ": the flash step was stopped between blocks; the module is left in its bootloader. "
                               "A run with the flash step writes it whole.\n";
    EXPECT_NE(text.find("\n" + notice), std::string::npos) << text;
    EXPECT_EQ(text.find("Executing Test"), std::string::npos) << text;
    EXPECT_EQ(text.find("completed successfully"), std::string::npos) << text;
    ASSERT_GE(text.size(), 13u);
    EXPECT_EQ(text.substr(text.size() - 13), "Exit code: 1\n") << text;
    EXPECT_EQ(DeviceStatus() & kInBootloader, kInBootloader) << DeviceStatus();
    EXPECT_EQ(Firmware().substr(0, written * kBlockSize * 2), image.substr(0, written * kBlockSize * 2));
    EXPECT_NE(Firmware(), image);
    const std::string log = testsupport::ReadWholeFile(folder_ / "logs/Fail.txt");
    EXPECT_NE(log.find("\n " + notice), std::string::npos) << log;

    const testsupport::ProgramRun again = testsupport::RunProgramAt(TAVREL_PROGRAM, {Configuration(false)},
                                                                    Environment(), std::chrono::seconds(120));
    EXPECT_EQ(again.exitStatus, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("\nReflash process is completed successfully\n"), std::string::npos) << again.out;
    EXPECT_EQ(Firmware(), image);
    EXPECT_EQ(DeviceStatus() & kInBootloader, 0) << DeviceStatus();
    EXPECT_NE(testsupport::ReadWholeFile(folder_ / "logs/Pass.txt").find("ConfigIDTest"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Signals, TavrelFlashStopTest, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) { return SignalName(info.param); });

}  // namespace flash_stop_test
