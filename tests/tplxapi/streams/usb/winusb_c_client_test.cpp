// The C client of the flat interface (tests/tplxapi_c/tplx_c_client.c) over
// connection type 1: it loads libTplxApi.so, creates its handle with
// Tplx_CreateByTplxType(1) and reaches the bench's bridge as a virtual USB device.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/c_client_runner.h"
#include "support/closed_port.h"
#include "support/vbench_process.h"

namespace winusb_c_client_test {

using orvane::test::ClientRun;
using orvane::test::ClosedPort;
using orvane::test::RunClientProgram;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

TEST(WinUsbCClientTest, SessionOverConnectionTypeOneAgainstTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(VbenchScenario{})) << bench.error();
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    // The client asks for bench faults with "FAULT <fault>" lines; the USB
    // bridge is found through ORVANE_VIRTUAL_HW.
    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", "usb", std::to_string(closed.port())},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "FAULT ",
        .answer = [&bench](const std::string& request) { return bench.AnswerClientRequest(request); },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The bridge port "usb" is no TCP port: the session can only have run over USB.
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
}

}  // namespace
