// Runs the C client of the flat interface (tests/kelvo_c/kelvo_c_client.c)
// against a HID touch module of the virtual bench: it loads
// libOrvane.Kelvo.so by file name, binds the functions by name and goes
// through a whole session and its failure paths.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/c_client_runner.h"
#include "support/vbench_process.h"

namespace kelvo_exports_c_client_test {

using orvane::test::ClientRun;
using orvane::test::RunClientProgram;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(KelvoFlatCClientTest, SessionAndFailurePathsAgainstTheBench) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchModule module;
    module.reset_interrupt = false;
    VbenchHid hid;
    hid.module = module;
    scenario.hid_devices = {hid};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();

    // The client asks for bench commands with "CONTROL <command>" lines.
    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/kelvo_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so"},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "CONTROL ",
        .answer = [&bench](const std::string& command) { return bench.Control(command).rfind("ok", 0) == 0; },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
