// Runs the C client of the flat interface (tests/tplxapi_c/tplx_c_client.c)
// against a virtual bench: it loads libTplxApi.so by file name, binds the
// functions by name and goes through a whole session and its failure paths.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/c_client_runner.h"
#include "support/closed_port.h"
#include "support/vbench_process.h"

namespace tplxapi_exports_c_client_test {

using orvane::test::ClientRun;
using orvane::test::ClosedPort;
using orvane::test::RunClientProgram;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(FlatCClientTest, SessionAndFailurePathsAgainstTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    // The client asks for bench faults with "FAULT <fault>" lines.
    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", std::to_string(bench.port()),
                      std::to_string(closed.port())},
        .environment = {},
        .request_prefix = "FAULT ",
        .answer = [&bench](const std::string& request) { return bench.AnswerClientRequest(request); },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
