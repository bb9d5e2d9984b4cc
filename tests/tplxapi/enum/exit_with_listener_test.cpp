// A program that ends with a controller listener still registered ends
// cleanly: the manager's thread and the hot-plug watch under it are stopped
// while everything they use is still there. The client
// (tests/tplxapi_c/tplx_exit_client.c) runs under the sanitizers of this build
// with its error stream on its output, so a use of a destroyed object at exit,
// a thread joining itself or a leak shows there. A child the client forks
// ends as any child does: the client waits for it within a bound and fails when
// it has not ended.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "support/c_client_runner.h"
#include "support/vbench_process.h"

namespace exit_with_listener_test {

using orvane::test::ClientRun;
using orvane::test::RunClientProgram;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

struct ExitCase {
    const char* name;
    const char* end;  // the client's way to end (see the client)
    bool bench;       // the bench's devices, or the platform's USB library
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class ExitWithListenerTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitWithListenerTest, EndsCleanly) {
    const ExitCase& c = GetParam();
    VbenchProcess bench;
    // Without the bench the platform's own USB library watches (it may find no
    // bus at all here; the end must be clean either way).
    std::string virtualHw = "ORVANE_VIRTUAL_HW=";
    if (c.bench) {
        ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
        virtualHw += bench.virtual_hw_path();
    }
    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_exit_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", c.end},
        .environment = {virtualHw},
        .request_prefix = "BENCH ",
        .answer = [&bench](const std::string& command) { return bench.Control(command).rfind("ok", 0) == 0; },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("REGISTERED\n"), std::string::npos) << run.output;
    if (std::string(c.end).rfind("fork", 0) == 0) {
        EXPECT_NE(run.output.find("CHILD ENDED\n"), std::string::npos) << run.output;
    }
    // Any sanitizer report: a use after free, a leak, undefined behaviour.
    EXPECT_EQ(run.output.find("Sanitizer"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("runtime error"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Ends, ExitWithListenerTest,
                         ::testing::Values(ExitCase{"ReturnOnTheBench", "return", true},
                                           ExitCase{"ExitOnTheBench", "exit", true},
                                           ExitCase{"ExitInTheListenerOnTheBench", "in-listener", true},
                                           ExitCase{"ReturnWithTheUsbLibrary", "return", false},
                                           ExitCase{"ExitWithTheUsbLibrary", "exit", false},
                                           ExitCase{"ForkedChildExitsOnTheBench", "fork", true},
                                           ExitCase{"ForkedChildExitsInTheListenerOnTheBench", "fork-in-listener",
                                                    true},
                                           ExitCase{"ForkedChildExitsWithTheUsbLibrary", "fork", false}),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return info.param.name; });

}  // namespace exit_with_listener_test
