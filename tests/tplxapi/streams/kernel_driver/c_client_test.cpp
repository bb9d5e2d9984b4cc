// The C client of the flat interface (tests/tplxapi_c/tplx_c_client.c) over the
// kernel driver: the bench's bridge is bound to the maker's driver, so
// Tplx_CreateByTplxType(1) finds no WinUSB bridge and takes the kernel-driver one.
// After the session, attention lines and a removal during a request.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "tests/tplxapi/streams/kernel_driver/bench_fixture.h"
#include "support/c_client_runner.h"
#include "support/closed_port.h"
#include "support/vbench_process.h"

namespace kernel_driver_c_client_test {

using orvane::test::ClientRun;
using orvane::test::ClosedPort;
using orvane::test::RunClientProgram;
using orvane::test::VbenchProcess;

TEST(KernelDriverCClientTest, SessionOverTheKernelDriverAgainstTheBench) {
    VbenchProcess bench;
    ASSERT_TRUE(bench.StartWithText(kernel_driver_bench::KernelDriverScenario())) << bench.error();
    const std::string before = bench.Control("usb 0");
    ASSERT_EQ(before.rfind("ok plugged=yes", 0), 0u);
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", "usb-events", std::to_string(closed.port())},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "FAULT ",
        // Bench commands (attention, unplugging) and faults.
        .answer = [&bench](const std::string& request) { return bench.AnswerClientRequest(request); },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The bridge has no WinUSB device and no TCP port is given: only the kernel
    // driver can have carried the session.
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
    // The bridge was unplugged and plugged in again (a new device id), and every open
    // of it through the driver is closed.
    const std::string after = bench.Control("usb 0");
    EXPECT_NE(after.substr(0, after.find(" location")), before.substr(0, before.find(" location")));
    EXPECT_NE(after.find("opens=0"), std::string::npos) << after;
}

}  // namespace kernel_driver_c_client_test
