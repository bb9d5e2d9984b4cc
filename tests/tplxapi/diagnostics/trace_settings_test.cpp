// The trace bits of the settings file take effect in the shipped library: read
// when a stream is made and again when the file changes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/c_client_runner.h"
#include "support/closed_port.h"
#include "support/test_files.h"
#include "support/vbench_process.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/streams/socket/stream.h"

namespace trace_settings_test {

void WriteSettings(const std::string& path, const char* bits) {
    std::ofstream(path, std::ios::trunc) << "[Software\\Orvane\\Tplx]\n"
                                         << (bits ? std::string("dwTracePackets=dword:") + bits + "\n" : "");
}

class TraceSettings : public ::testing::Test {
  protected:
    void SetUp() override { setenv("ORVANE_REGISTRY", registry_.c_str(), 1); }
    void TearDown() override {
        unsetenv("ORVANE_REGISTRY");
        SetTraceFlagsForTesting(0);
    }
    testsupport::TempFolder temp_{"orvane-trace-settings"};
    const std::string registry_ = temp_ / "registry.ini";
};

TEST_F(TraceSettings, ReadWhenAStreamIsMadeAndAgainWhenTheFileChanges) {
    SetTraceFlagsForTesting(0);
    WriteSettings(registry_, "0x00000002");
    { CTplxOverSocket stream; }
    EXPECT_EQ(TraceFlags(), 0x2u);

    // A change of the file is seen at the next look, a few times a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WriteSettings(registry_, "0x00000108");
    bool seen = false;
    for (int i = 0; i < 500 && !seen; ++i) {
        RefreshTraceFlags();
        seen = TraceFlags() == 0x108u;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(seen);

    // A value taken out of the file leaves the bits as they were.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteSettings(registry_, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RefreshTraceFlags();
    EXPECT_EQ(TraceFlags(), 0x108u);
}

// Through the flat functions of the shipped library, driven by the C client:
// the lines it sends and the functions it enters are traced on stderr.
TEST_F(TraceSettings, TraceLinesThroughTheFlatFunctions) {
    WriteSettings(registry_, "0x00000302");
    orvane::test::VbenchProcess bench;
    ASSERT_TRUE(bench.Start(orvane::test::VbenchScenario{})) << bench.error();
    orvane::test::ClosedPort closed;
    ASSERT_NE(closed.port(), 0);

    const std::string captured = temp_ / "stderr.txt";
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int saved = dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    dup2(file, STDERR_FILENO);  // the client inherits it
    const orvane::test::ClientRun run = orvane::test::RunClientProgram({
        .arguments = {std::string(ORVANE_BIN_DIR) + "/tplx_c_client",
                      std::string(ORVANE_BIN_DIR) + "/libTplxApi.so", std::to_string(bench.port()),
                      std::to_string(closed.port())},
        .environment = {"ORVANE_REGISTRY=" + registry_, "ORVANE_DEBUG_OUTPUT=stderr"},
        .request_prefix = "FAULT ",
        .answer = [&bench](const std::string& request) { return bench.AnswerClientRequest(request); },
        .deadline = std::chrono::seconds(60),
    });
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(file);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;

    const std::string trace = testsupport::ReadWholeFile(captured);
    EXPECT_NE(trace.find("TplxApi::["), std::string::npos) << trace.substr(0, 2000);
    EXPECT_NE(trace.find("identify"), std::string::npos);
    EXPECT_NE(trace.find("TplxApi@ ["), std::string::npos);
    EXPECT_NE(trace.find("CAPI::SendCmdAndGetResponse() [Enter]"), std::string::npos);
}

}  // namespace
