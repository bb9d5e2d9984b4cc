// Quorin stopped by SIGINT, SIGTERM or SIGHUP while it uses its module, as
// Ctrl-C, a service manager or a closed terminal stops it: in its bootloader phase it resets the module out
// of the bootloader first; anywhere it says on its last line what it left of
// the module, and it ends by the signal. A slow HID module keeps each phase
// going long after the moment the stop is sent at.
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

namespace stop_test {

using namespace std::chrono_literals;

constexpr uint8_t kInBootloader = 0x40;  // F01 device status bit 6

enum class Moment {
    kBootloaderPhase,  // the module has entered its bootloader
    kUserMode,         // the reader has written the module; no bootloader property is asked for
};

struct Case {
    Moment moment;
    const char* properties;
    const char* lastLine;  // after "Stopped by SIGxxx: "
    bool twice = false;    // a second stop at once, as an impatient user sends it
};

std::string SignalName(int signal) {
    return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << (c.moment == Moment::kBootloaderPhase ? "bootloader phase" : "user mode") << (c.twice ? ", twice" : "");
}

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
};

class QuorinStopTest : public ::testing::TestWithParam<std::tuple<Case, int>> {
  protected:
    void SetUp() override {
        orvane::test::VbenchHid hid;
        hid.module = rmi4_flash_modules::FlashModule(2, 2);
        orvane::test::VbenchScenario scenario;
        scenario.bridges.clear();
        scenario.hid_devices = {hid};
        ASSERT_TRUE(bench_.Start(scenario)) << bench_.error();
    }

    std::string WriteConfig(const std::string& properties) {
        const std::string path = folder_ / "quorin.config";
        testsupport::WriteWholeFile(
            path, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Quorin>\n"
                  "  <Connection><Protocol PhysicalLayer=\"USB\" DataLayer=\"HID\"/></Connection>\n"
                  "  <Purpose>DisplayInfo</Purpose>\n  <Properties>\n" +
                      properties +
                      "  </Properties>\n  <Classification></Classification>\n"
                      "  <Reflash><ExeName>reflash</ExeName><ImageFiles/></Reflash>\n  <ExternalTools/>\n"
                      "  <Options></Options>\n</Quorin>\n");
        return path;
    }

    int DeviceStatus() {
        const auto bytes = bench_.ReadRegisters(rmi4_flash_modules::kDeviceStatus, 1, "hid:0");
        return bytes && bytes->size() == 1 ? (*bytes)[0] : -1;
    }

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
    EXPECT_EQ(DeviceStatus() & kInBootloader, 0) << DeviceStatus();
}

INSTANTIATE_TEST_SUITE_P(
    MomentsAndSignals, QuorinStopTest,
    ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const ::testing::TestParamInfo<std::tuple<Case, int>>& info) {
        const Case& c = std::get<0>(info.param);
        return std::string(c.moment == Moment::kBootloaderPhase ? "BootloaderPhase" : "UserMode") +
               (c.twice ? "Twice" : "") + SignalName(std::get<1>(info.param));
    });

}  // namespace stop_test
