// The run after one that left the module in its bootloader (a Quorin killed in
// its bootloader phase, or a firmware write cut short), with no bootloader
// property asked for: it resets the module out of its bootloader, and a module
// that stays there (its firmware does not start) ends the run with a failure
// that says so, never with a success. The bench's module shows its bootloader
// as a real one does: F01 and F34 alone on its table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>

#include "support/program_run.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tests/quorin/rmi4/flash_modules.h"
#include "tests/quorin/run/hid_module_config.h"
#include "tests/quorin/run/quorin_program.h"

namespace left_in_bootloader_test {

using namespace std::chrono_literals;

using quorin_program::kInBootloader;

struct Case {
    const char* name;
    bool firmwareStarts;  // false: every reset ends in the bootloader, as after a write cut short
    bool killFirst;       // a first run is killed once the module is in its bootloader
    int exitCode;      // the code of the next run's exit line
    const char* said;  // a line of the next run
    bool staysInBootloader;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const Case kCases[] = {
    {"KilledInItsBootloaderPhase", true, true, 0, "  The device is in bootloader, all actions for UI properties are skipped\n",
     false},
    {"FirmwareThatDoesNotStart", false, false, 1005,
     "  The device stays in its bootloader after its reset: its firmware does not start (flash it whole with the "
     "reflash program)\n",
     true},
};

class QuorinLeftInBootloaderTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        orvane::test::VbenchHid hid;
        hid.module = rmi4_flash_modules::FlashModule(0, 2);
        hid.module->extra += "bootloader_pdt = own\n";
        if (!GetParam().firmwareStarts) hid.module->extra += "firmware_valid = off\n";
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {hid};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    }

    std::string WriteConfig(const std::string& name, const std::string& properties) {
        const std::string path = folder_ / name;
        testsupport::WriteWholeFile(path, quorin_program::HidDisplayInfoConfig(
                                              properties, "<Option Key=\"ShowPassFailAtTheEnd\" Value=\"true\"/>"));
        return path;
    }

    std::vector<std::string> Environment() const {
        return {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(), "ORVANE_SLEEP_SCALE=0.05",
                "ORVANE_REGISTRY=" + folder_ / "registry.ini"};
    }

    int DeviceStatus() { return quorin_program::DeviceStatus(bench_); }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"quorin-left-in-bootloader"};
};

TEST_P(QuorinLeftInBootloaderTest, TheNextRunResetsTheModuleOutOfItsBootloaderOrFailsSayingItStaysThere) {
    const Case& c = GetParam();
    if (c.killFirst) {
        const std::string first = WriteConfig("first.config",
                                              "    <Property Enabled=\"true\" Name=\"ProductID\"/>\n"
                                              "    <Property Enabled=\"true\" Name=\"BLMoraineID\"/>\n");
        // Late replies keep the bootloader phase going well past the moment.
        ASSERT_EQ(bench_.Control("hid-slow 0 20"), "ok");
        const pid_t pid = testsupport::StartProgramAt(std::string(ORVANE_BIN_DIR) + "/Quorin", {first},
                                                      Environment(), folder_ / "first.out", folder_ / "first.err");
        ASSERT_GT(pid, 0);
        const bool reached = orvane::test::WaitUntil([&] { return (DeviceStatus() & kInBootloader) != 0; }, 60s);
        const int status = testsupport::StopProgram(pid, reached, SIGKILL, 60s);
        ASSERT_TRUE(reached) << testsupport::ReadWholeFile(folder_ / "first.out");
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_EQ(bench_.Control("hid-slow 0 0"), "ok");
    }
    ASSERT_EQ(DeviceStatus() & kInBootloader, kInBootloader) << DeviceStatus();

    const auto next = quorin_program::RunQuorin(
        {WriteConfig("next.config", "    <Property Enabled=\"true\" Name=\"ProductID\"/>\n")}, Environment());
    // A code above 255 exits with 255.
    EXPECT_EQ(next.exitStatus, c.exitCode > 255 ? 255 : c.exitCode) << next.out << next.err;
    EXPECT_NE(next.out.find(c.said), std::string::npos) << next.out;
    EXPECT_EQ(quorin_program::ExitLine(next.out),
              c.exitCode == 0 ? "Program exits with error 0 (success)"
                              : "Program exits with error " + std::to_string(c.exitCode) +
                                    " (device UI/BL mode is confusing)")
        << next.out;
    EXPECT_EQ(next.out.find(">>> SUCCESS <<<") != std::string::npos, c.exitCode == 0) << next.out;
    EXPECT_EQ(DeviceStatus() & kInBootloader, c.staysInBootloader ? kInBootloader : 0) << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(Modules, QuorinLeftInBootloaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace left_in_bootloader_test
