// A production run on a module a cut-short firmware write left in its
// bootloader (reflash -flash stopped between blocks): with its flash step off
// the module is not tested and fails, saying it runs its bootloader, however
// well its registers answer the tests; with its flash step on the step writes
// it whole and the module passes. The bench's module shows its bootloader as a
// real one does: F01 and F34 alone on its table, whose registers still answer
// the configuration-ID test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "config_id_station.h"
#include "hid_station_connection.h"
#include "reflash/flash_module.h"
#include "support/program_run.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"

namespace bootloader_verdict_test {

using namespace std::chrono_literals;

constexpr uint16_t kDeviceStatus = 0x0018;  // F01 data 0 of the flash module
constexpr uint8_t kInBootloader = 0x40;

struct Case {
    const char* name;
    bool flashStep;
    int exitStatus;
    const char* log;   // the log file the run writes
    const char* said;  // a line of the run's output, or its start
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"FlashStepOff", false, 1, "Fail.txt",
     " is not tested: it is in its bootloader "},
    {"FlashStepOn", true, 0, "Pass.txt", "ConfigIDTest test result on device "},
};

class TavrelOnAModuleInItsBootloaderTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {
            reflash_bench::FlashDevice("TVR-BOOT-0", "config_id = 01020AFF\nbootloader_pdt = own\n")};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        std::string command;
        ASSERT_TRUE(tavrel_program::WriteConfigIdStationFiles(folder_, command)) << command;
        const std::vector<uint8_t> bytes = reflash_bench::ImageBytes(0x41);
        std::ofstream(image_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string Configuration(bool flashStep) {
        const std::string path = folder_ / "tavrel.config.xml";
        testsupport::WriteWholeFile(path, tavrel_program::ConfigIdStationConfiguration(folder_, flashStep, image_));
        return path;
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }

    int DeviceStatus() {
        const auto bytes = bench_.ReadRegisters(kDeviceStatus, 1, "hid:0");
        return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
    }

    std::vector<std::string> Logs() { return tavrel_program::LogNames(folder_); }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"tavrel-module-in-bootloader"};
    const std::string image_ = folder_ / "image.img";
};

TEST_P(TavrelOnAModuleInItsBootloaderTest, AModuleInItsBootloaderFailsUnlessTheFlashStepWritesItWhole) {
    const Case& c = GetParam();
    // reflash -flash stopped once it writes firmware blocks, each late enough
    // that the stop comes between two of them.
    ASSERT_EQ(bench_.Control("hid-slow 0 40"), "ok");
    const std::string out = folder_ / "reflash.out";
    const pid_t flash = testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash",
                                                    {"-hidusb", "-flash", image_}, Environment(), out,
                                                    folder_ / "reflash.err");
    ASSERT_GT(flash, 0);
    const bool writing = orvane::test::WaitUntil(
        [&] { return testsupport::ReadWholeFile(out).find("Blk ") != std::string::npos; }, 60s);
    const int stopped = testsupport::StopProgram(flash, writing, SIGINT, 60s);
    ASSERT_TRUE(writing) << testsupport::ReadWholeFile(out);
    ASSERT_TRUE(WIFSIGNALED(stopped) && WTERMSIG(stopped) == SIGINT) << stopped << testsupport::ReadWholeFile(out);
    ASSERT_EQ(bench_.Control("hid-slow 0 0"), "ok");
    // Its firmware or its configuration fails its check, as far as the write came.
    const int status = DeviceStatus();
    ASSERT_TRUE(status == (kInBootloader | 0x05) || status == (kInBootloader | 0x04)) << status;
    char said[160];
    std::snprintf(said, sizeof said, "(device status 0x%02X, %s CRC failed) and runs no firmware; a run with the flash "
                  "step writes its firmware whole: the device fails\n", status, status == 0x45 ? "firmware" : "configuration");

    const testsupport::ProgramRun run = testsupport::RunProgramAt(TAVREL_PROGRAM, {Configuration(c.flashStep)},
                                                                  Environment(), 120s);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.out << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    ASSERT_EQ(Logs(), std::vector<std::string>{c.log}) << run.out;
    if (!c.flashStep) {
        EXPECT_NE(run.out.find(std::string(c.said) + said), std::string::npos) << run.out;
        const std::string log = testsupport::ReadWholeFile(folder_ / ("logs/" + std::string(c.log)));
        EXPECT_NE(log.find(std::string(c.said) + said), std::string::npos) << log;
        EXPECT_EQ(run.out.find("ConfigIDTest test result"), std::string::npos) << "a module in its bootloader was tested";
    }
    EXPECT_EQ(DeviceStatus() & kInBootloader, c.flashStep ? 0 : kInBootloader) << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(FlashSteps, TavrelOnAModuleInItsBootloaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace bootloader_verdict_test
