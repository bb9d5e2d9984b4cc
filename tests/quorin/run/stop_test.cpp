// Quorin stopped by SIGINT, SIGTERM or SIGHUP while it uses its module, as
// Ctrl-C, a service manager or a closed terminal stops it: in its bootloader
// phase it resets the module out of the bootloader first, and says so only
// once the module is out of it (one whose firmware does not start stays
// there, and Quorin says that); anywhere it says on its last line what it left of the module, and it ends by the
// signal. A slow HID module keeps each phase going long after the moment the
// stop is sent at. The module shows its bootloader as a real one does: F01 and
// F34 alone on its table.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <tuple>

#include "support/program_run.h"
#include "support/test_files.h"
#include "support/timing.h"
#include "support/vbench_process.h"
#include "tests/quorin/rmi4/flash_modules.h"
#include "tests/quorin/run/hid_module_config.h"

namespace stop_test {

using namespace std::chrono_literals;

using quorin_program::kInBootloader;

enum class Moment {
    kBootloaderPhase,     // the module has entered its bootloader
    kUserMode,            // the reader has written the module; no bootloader property is asked for
    kFoundInBootloader,   // the reader has written a module whose firmware does not start
};

struct Case {
    Moment moment;
    const char* properties;
    const char* lastLine;  // after "Stopped by SIGxxx: "
    bool twice = false;    // a second stop at once, as an impatient user sends it
};

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::kBootloaderPhase: return "BootloaderPhase";
        case Moment::kUserMode: return "UserMode";
        case Moment::kFoundInBootloader: return "FoundInBootloader";
    }
    return "";
}

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void PrintTo(const Case& c, std::ostream* out) { *out << MomentName(c.moment) << (c.twice ? ", twice" : ""); }

constexpr const char* kBootloaderProperties =
    "    <Property Enabled=\"true\" Name=\"ProductID\"/>\n"
    "    <Property Enabled=\"true\" Name=\"BLMoraineID\"/>\n"
    "    <Property Enabled=\"true\" Name=\"BootloaderID\"/>\n";

const Case kCases[] = {
    {Moment::kBootloaderPhase, kBootloaderProperties, "the module was reset to leave its bootloader.\n"},
    // The second stop changes nothing: the reset still runs whole.
    {Moment::kBootloaderPhase, kBootloaderProperties, "the module was reset to leave its bootloader.\n", true},
    {Moment::kUserMode,
     "    <Property Enabled=\"true\" Name=\"ProductID\"/>\n"
     "    <Property Enabled=\"true\" Name=\"MoraineID\"/>\n",
     "the module was not switched to its bootloader; it is as Quorin found it.\n"},
    // Its reset brings it back into its bootloader: no "reset to leave" for it.
    {Moment::kFoundInBootloader, kBootloaderProperties,
     "the module was reset to leave its bootloader but stays in it: its firmware does not start.\n"},
};

class QuorinStopTest : public ::testing::TestWithParam<std::tuple<Case, int>> {
  protected:
    void SetUp() override {
        orvane::test::VbenchHid hid;
        hid.module = rmi4_flash_modules::FlashModule(2, 2);
        hid.module->extra += "bootloader_pdt = own\n";
        if (std::get<0>(GetParam()).moment == Moment::kFoundInBootloader) hid.module->extra += "firmware_valid = off\n";
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {hid};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    }

    std::string WriteConfig(const std::string& properties) {
        const std::string path = folder_ / "quorin.config";
        testsupport::WriteWholeFile(path, quorin_program::HidDisplayInfoConfig(properties));
        return path;
    }

    int DeviceStatus() { return quorin_program::DeviceStatus(bench_); }

    orvane::test::VbenchProcess bench_;
    testsupport::TempFolder folder_{"quorin-stop"};
};

TEST_P(QuorinStopTest, AStoppedReaderSaysWhatItLeftAndNeverLeavesTheModuleInItsBootloader) {
    const auto& [c, signal] = GetParam();
    const std::string config = WriteConfig(c.properties);
    // Every reply of the module late: each phase lasts well beyond the moment.
    ASSERT_EQ(bench_.Control("hid-slow 0 40"), "ok");
    const std::string out = folder_ / "out", err = folder_ / "err";
    // In a process group of its own, as a shell starts a command.
    const pid_t pid = testsupport::StartProgramAt(
        std::string(ORVANE_BIN_DIR) + "/Quorin", {config}, {"ORVANE_VIRTUAL_HW=" + bench_.virtual_hw_path(),
                                                            "ORVANE_SLEEP_SCALE=0.05",
                                                            "ORVANE_REGISTRY=" + folder_ / "registry.ini"},
        out, err, true);
    ASSERT_GT(pid, 0);
    const bool reached = c.moment == Moment::kBootloaderPhase
                             ? orvane::test::WaitUntil([&] { return (DeviceStatus() & kInBootloader) != 0; }, 60s)
                             : bench_.WaitUntilWrittenBy(pid, "hid:0");
    if (reached && c.twice) kill(pid, signal);
    const int status = testsupport::StopProgram(pid, reached, signal, 60s);
    const std::string said = testsupport::ReadWholeFile(out);
    ASSERT_TRUE(reached) << said << testsupport::ReadWholeFile(err);
    ASSERT_NE(status, -1) << "Quorin did not end\n" << said;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status << "\n" << said;
    const std::string last = "Stopped by " + SignalName(signal) + ": " + c.lastLine;
    ASSERT_GE(said.size(), last.size()) << said;
    EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
    EXPECT_EQ(DeviceStatus() & kInBootloader, c.moment == Moment::kFoundInBootloader ? kInBootloader : 0)
        << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(
    MomentsAndSignals, QuorinStopTest,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const ::testing::TestParamInfo<std::tuple<Case, int>>& info) {
        const Case& c = std::get<0>(info.param);
        return std::string(MomentName(c.moment)) + (c.twice ? "Twice" : "") + SignalName(std::get<1>(info.param));
    });

}  // namespace stop_test
