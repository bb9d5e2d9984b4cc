// The C client of the flat interface (tests/tplxapi_c/tplx_c_client.c) over
// connection type 2: it loads libTplxApi.so, creates its handle with
// Tplx_CreateByTplxType(2) and reaches the bench's bridge behind a virtual FTDI
// converter.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/c_client_runner.h"
#include "support/closed_port.h"
#include "support/vbench_process.h"

namespace ftdi_c_client_test {

using orvane::test::ClientRun;
using orvane::test::ClosedPort;
using orvane::test::RunClientProgram;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(VexloCClientTest, SessionOverConnectionTypeTwoAgainstTheBench) {
    VbenchScenario scenario;
    scenario.extra = "[ftdi]\nbridge = 0\nserial_number = FTVX01\n";
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", "ftdi", std::to_string(closed.port())},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "FAULT ",
        .answer = [&bench](const std::string& request) { return bench.AnswerClientRequest(request); },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
    // The converter ran at the bridge's line settings with XON/XOFF.
    const std::string state = bench.Control("ftdi 0");
    EXPECT_NE(state.find("baud=921600 line=8N1 flow=xonxoff"), std::string::npos) << state;
}

}  // namespace
