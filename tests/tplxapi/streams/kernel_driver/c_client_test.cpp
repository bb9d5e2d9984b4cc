// The C client of the flat interface (tests/tplxapi_c/tplx_c_client.c) over the
// kernel driver: the bench's bridge is bound to the maker's driver, so
// Tplx_CreateByTplxType(1) finds no WinUSB bridge and takes the kernel-driver one.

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
    ASSERT_EQ(bench.Control("usb 0").rfind("ok plugged=yes", 0), 0u);
    ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    const ClientRun run = RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", "usb", std::to_string(closed.port())},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path()},
        .request_prefix = "FAULT ",
        .answer = [&bench](const std::string& fault) { return bench.SetFault(fault); },
        .deadline = std::chrono::seconds(60),
    });
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
    // The bridge has no WinUSB device and no TCP port is given: only the kernel
    // driver can have carried the session.
    EXPECT_NE(run.output.find("DONE failures=0"), std::string::npos) << run.output;
    // The session's device was opened through the driver and closed again.
    EXPECT_EQ(bench.Control("usb 0").find("opens=0") != std::string::npos, true) << bench.Control("usb 0");
}

}  // namespace kernel_driver_c_client_test
