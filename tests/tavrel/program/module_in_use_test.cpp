// A production run and a reflash program on one module, as two operators
// would start them, each waiting until the other has written the module: the
// second is refused at once saying the module is in use, and the first ends
// as a clean flash or a complete production run (its flash step, its tests and
// its log). Who wrote the module when is the module's own record (the bench's
// module-writers).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "reflash/flash_module.h"
#include "support/program_run.h"
#include "hid_station_connection.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace module_in_use_test {

using namespace std::chrono_literals;

using reflash_bench::kBlockSize;
using reflash_bench::kFirmwareBlocks;
constexpr char kInUse[] = "The module is in use by another process (the module lock ";

class TavrelBesideReflashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {reflash_bench::FlashDevice("TVR-LOCK-0", "config_id = 01020AFF\n")};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
        // Every data report late: a flash and a run last long enough for the other to try.
        ASSERT_EQ(bench_.Control("hid-fault 0 late 10"), "ok");
        testsupport::WriteWholeFile(folder_ / "definition.xml",
                                    "<TestSetting><DefaultSetting><DisableInterrupt>true</DisableInterrupt>"
                                    "<DisableCbc>true</DisableCbc><SetNoSleep>true</SetNoSleep>"
                                    "<ResetAtTheEnd>true</ResetAtTheEnd><TimeoutSecond>30</TimeoutSecond>"
                                    "</DefaultSetting></TestSetting>\n");
        const std::string command =
            std::string(LIMITS_PYTHON) + " " + LIMITS_WORKBOOK_SCRIPT + " " + (folder_ / "limits.xls");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        testsupport::WriteWholeFile(folder_ / "common.xml",
                                    "<?xml version=\"1.0\"?>\n<CommonTestLimit>\n  <Test Name=\"ConfigIDTest\"><Limit "
                                    "Name=\"ID\" Type=\"ByteArray\" Value=\"01020AFF\"/></Test>\n</CommonTestLimit>\n");
    }

    std::string WriteImage(uint8_t seed) {
        const std::string path = folder_ / ("image-" + std::to_string(seed) + ".img");
        const std::vector<uint8_t> bytes = reflash_bench::ImageBytes(seed);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    std::string FlashedFirmware() {
        return bench_.Control("flash-read hid:0 firmware 0 " + std::to_string(kFirmwareBlocks * kBlockSize));
    }
    static std::string Hex(const std::vector<uint8_t>& bytes) {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string text = "ok ";
        for (const uint8_t byte : bytes) {
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        }
        return text;
    }

    // A production run that flashes `image` and tests the module's configuration ID.
    std::string Configuration(const std::string& image) {
        const std::string path = folder_ / "tavrel.config.xml";
        testsupport::WriteWholeFile(
            path, std::string("<QubrikConfig Version=\"2.0\">\n") + kHidStationConnection +
                  "<Reflash Enable=\"true\"><UpdateArea>Firmware</UpdateArea><Image>" + image + "</Image>"
                  "<EraseDelayMillisecond>10</EraseDelayMillisecond><ResetDelayMillisecond>10"
                  "</ResetDelayMillisecond></Reflash>\n"
                  "<TestItems Phase=\"COMB\" TestDefinitionFile=\"" + (folder_ / "definition.xml") +
                  "\"><Test Name=\"ConfigIDTest\" Enable=\"true\"/></TestItems>\n"
                  "<TestLimit><SensorTest>" + (folder_ / "limits.xls") + "</SensorTest><CommonTest>" +
                  (folder_ / "common.xml") + "</CommonTest></TestLimit>\n"
                  "<Log Enable=\"true\"><Folder>" + (folder_ / "logs") + "</Folder><Filename>$result.txt</Filename>"
                  "</Log>\n<Options><Option Name=\"TakeUserApprovalToExecute\" Value=\"false\"/>"
                  "<Option Name=\"PauseAtTheEnd\" Value=\"false\"/></Options>\n</QubrikConfig>\n");
        return path;
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.02",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }
    pid_t StartTavrel(const std::string& configuration) {
        return testsupport::StartProgramAt(TAVREL_PROGRAM, {configuration}, Environment(), folder_ / "tavrel.out",
                                           folder_ / "tavrel.err");
    }
    pid_t StartReflash(const std::string& image) {
        return testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash", {"-hidusb", "-flash", image},
                                           Environment(), folder_ / "reflash.out", folder_ / "reflash.err");
    }
    // The exit status of a started program and its output.
    std::pair<int, std::string> Ended(pid_t pid, const std::string& name) {
        const int status = testsupport::WaitForProgram(pid, 120000ms);
        const std::string out = testsupport::ReadWholeFile(folder_ / (name + ".out")) +
                                testsupport::ReadWholeFile(folder_ / (name + ".err"));
        return {status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
    }

    std::string Writers() { return bench_.Control("module-writers hid:0"); }
    std::vector<std::string> Logs() {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(folder_ / "logs", missing)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"tavrel-beside-reflash"};
};

// Tavrel started while a reflash program flashes the module: the module is
// skipped untouched, saying why in the output and in its failed log, and the
// program flashes it whole.
TEST_F(TavrelBesideReflashTest, ARunStartedDuringAFlashSkipsTheModuleAndTheFlashEndsClean) {
    const pid_t flash = StartReflash(WriteImage(0x41));
    ASSERT_GT(flash, 0);
    ASSERT_TRUE(bench_.WaitUntilWrittenBy(flash, "hid:0"));
    const pid_t run = StartTavrel(Configuration(WriteImage(0x42)));
    ASSERT_GT(run, 0);
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_EQ(runStatus, 1) << runOut;
    EXPECT_NE(runOut.find("could not be set up: " + std::string(kInUse)), std::string::npos) << runOut;
    EXPECT_NE(runOut.find("is held by another process); it was left untouched. Try again when that process has "
                          "ended.; it is skipped untested"),
              std::string::npos)
        << runOut;
    const auto [flashStatus, flashOut] = Ended(flash, "reflash");
    EXPECT_EQ(flashStatus, 0) << flashOut;
    EXPECT_NE(flashOut.find("\nFirmware Update successful.\n"), std::string::npos) << flashOut;
    EXPECT_EQ(Writers(), "ok pid " + std::to_string(flash)) << "the run wrote the module";
    EXPECT_EQ(FlashedFirmware(), Hex(reflash_bench::Firmware(0x41)));
    // The module's log fails it and says why.
    ASSERT_EQ(Logs(), std::vector<std::string>{"Fail.txt"});
    const std::string log = testsupport::ReadWholeFile(folder_ / "logs/Fail.txt");
    EXPECT_NE(log.find("The device could not be set up: " + std::string(kInUse)), std::string::npos) << log;
    EXPECT_NE(log.find("It was not tested: the device fails"), std::string::npos) << log;
}

// A lock folder named relative to the working folder (Tavrel resolves it
// against its program folder, where it goes first) or through a link (in any
// part, a trailing "link/" too) is refused before the module is written, the
// refusal naming the setting; nothing lands in the folder it leads to.
TEST_F(TavrelBesideReflashTest, ALockFolderSettingThatIsRelativeOrLinkedIsRefusedBeforeAnyWrite) {
    ASSERT_EQ(bench_.Control("hid-fault 0 late 0"), "ok");
    const std::string locks = folder_ / "locks";
    ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
    ASSERT_EQ(symlink(locks.c_str(), (folder_ / "link").c_str()), 0);
    ASSERT_EQ(symlink(folder_.path().c_str(), (folder_ / "up").c_str()), 0);
    const std::filesystem::path programFolder = std::filesystem::canonical(TAVREL_PROGRAM).parent_path();
    const std::pair<std::string, std::string> cases[] = {
        {std::filesystem::relative(locks, programFolder).string(), "it is not an absolute path"},
        {folder_ / "link/", "it is a symbolic link"},
        {folder_ / "up/locks", "its path passes through a symbolic link (" + folder_ / "up" + ")"}};
    const std::string configuration = Configuration(WriteImage(0x61));
    for (const auto& [value, why] : cases) {
        SCOPED_TRACE("ORVANE_LOCK_DIR=" + value);
        std::vector<std::string> environment = Environment();
        environment.push_back("ORVANE_LOCK_DIR=" + value);
        const testsupport::ProgramRun run =
            testsupport::RunProgramAt(TAVREL_PROGRAM, {configuration}, environment, std::chrono::seconds(120));
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("could not be set up: The module's lock cannot be taken (the module lock folder " +
                               value + " (ORVANE_LOCK_DIR) cannot be used: " + why + ")"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(bench_.ModuleWriters("hid:0"), std::vector<std::string>{}) << "the run wrote the module";
    }
    EXPECT_TRUE(std::filesystem::is_empty(locks)) << "a lock file landed where the setting leads";
}

// A reflash program started once the production run has written the module
// (before, during or after its flash step, all under one lock) is refused at
// once; the run flashes the module, tests it and writes its log.
TEST_F(TavrelBesideReflashTest, AFlashStartedDuringARunIsRefusedAndTheRunCompletes) {
    const pid_t run = StartTavrel(Configuration(WriteImage(0x51)));
    ASSERT_GT(run, 0);
    ASSERT_TRUE(bench_.WaitUntilWrittenBy(run, "hid:0"));
    const pid_t flash = StartReflash(WriteImage(0x52));
    ASSERT_GT(flash, 0);
    const auto [flashStatus, flashOut] = Ended(flash, "reflash");
    EXPECT_EQ(flashStatus, 37) << flashOut;
    EXPECT_NE(flashOut.find("Unable to initialize the Tplx Controller (i.e Hbx03).\n" + std::string(kInUse)),
              std::string::npos)
        << flashOut;
    const auto [runStatus, runOut] = Ended(run, "tavrel");
    EXPECT_NE(runOut.find("\nReflash process is completed successfully\n"), std::string::npos) << runOut;
    EXPECT_NE(runOut.find("ConfigIDTest test result on device 46170200: Pass"), std::string::npos) << runOut;
    EXPECT_EQ(runOut.find("skipped untested"), std::string::npos) << runOut;
    EXPECT_EQ(Logs().size(), 1u) << runOut;
    EXPECT_EQ(Writers(), "ok pid " + std::to_string(run)) << "the program wrote the module\n" << runOut;
    EXPECT_EQ(FlashedFirmware(), Hex(reflash_bench::Firmware(0x51)));
    EXPECT_EQ(runStatus, 0) << runOut;
}

}  // namespace module_in_use_test
