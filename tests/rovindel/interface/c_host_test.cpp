// Runs the C host of the reflash library (tests/rovindel/c_host) beside a
// bench with a bridge and a HID module: it loads libOrvane.Rovindel.so by file
// name, drives the flat functions and opens both virtual devices through the
// engine.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/c_client_runner.h"
#include "support/vbench_process.h"

namespace c_host_test {

using orvane::test::ClientRun;
using orvane::test::RunClientProgram;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(RovindelCHostTest, OptionsTextsAndBothDeviceLibrariesAgainstTheBench) {
    VbenchScenario scenario;
    scenario.hid_devices = {VbenchHid{}};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();

    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/rovindel_c_host",
                      std::string(ORVANE_BIN_DIR) + "/libOrvane.Rovindel.so",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so"},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "CONTROL ",
        .answer = [&bench](const std::string& command) { return bench.Control(command).rfind("ok", 0) == 0; },
        .deadline = std::chrono::seconds(120),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
