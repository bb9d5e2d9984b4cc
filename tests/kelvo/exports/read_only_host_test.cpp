// A host program of the HID library that runs from a read-only folder, with the
// library's configuration file beside it asking for a log file: the library
// reads that file and writes its log under the user's state folder, 0600, and
// nothing into the host program's folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/c_client_runner.h"
#include "support/test_files.h"
#include "support/vbench_process.h"

namespace read_only_host_test {

using orvane::test::ClientRun;
using orvane::test::RunClientProgram;
using orvane::test::VbenchHid;
using orvane::test::VbenchProcess;
using orvane::test::VbenchScenario;

// Runs the C client as a child process from a folder without write permission, serves its bench
// requests while it runs, then looks at its exit status, its folder and the state folder.
TEST(KelvoReadOnlyHost, LogsUnderTheStateFolder) {
    VbenchScenario scenario;
    scenario.bridges.clear();
    orvane::test::VbenchModule module;
    module.reset_interrupt = false;
    VbenchHid hid;
    hid.module = module;
    scenario.hid_devices = {hid};
    VbenchProcess bench;
    ASSERT_TRUE(bench.Start(scenario)) << bench.error();

    testsupport::TempFolder temp("kelvo-read-only-host");
    const std::string host = temp / "host";
    // Only the path is made here; the folder doesn't exist until the child's run creates it.
    const std::string state = temp / "state";
    std::filesystem::create_directory(host);
    // The program is copied so that its folder can be locked and hold the configuration file. The
    // library itself is loaded from the build folder.
    std::filesystem::copy_file(std::string(ORVANE_BIN_DIR) + "/kelvo_c_client", host + "/kelvo_c_client");
    testsupport::WriteWholeFile(host + "/Orvane.Kelvo.dll.config", "$Orvane.Kelvo.dll.config$\nLogEnable=2\n");
    // Comes after both files are in place, as 0555 stops new entries for an ordinary user. Root
    // isn't bound by it, so the scan for .log files below still matters.
    ASSERT_EQ(chmod(host.c_str(), 0555), 0);

    const ClientRun run = RunClientProgram({
        .arguments = {host + "/kelvo_c_client", std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so"},
        .environment = {"ORVANE_VIRTUAL_HW=" + bench.virtual_hw_path(), "XDG_STATE_HOME=" + state},
        .request_prefix = "CONTROL ",
        .answer = [&bench](const std::string& command) { return bench.Control(command).rfind("ok", 0) == 0; },
        .deadline = std::chrono::seconds(60),
    });
    // Restored before any assertion can leave the test, because entries of a folder without write
    // permission can't be deleted.
    chmod(host.c_str(), 0755);
    // The exit code means something only if the child ended normally, so a death by signal fails
    // here too.
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;

    for (const auto& entry : std::filesystem::directory_iterator(host))
        EXPECT_NE(entry.path().extension(), ".log") << entry.path();
    std::string logPath;
    ASSERT_TRUE(std::filesystem::is_directory(state + "/orvane"));
    for (const auto& entry : std::filesystem::directory_iterator(state + "/orvane")) {
        // The rest of the name is left open; only the prefix is matched.
        if (entry.path().filename().string().rfind("Kelvo_", 0) == 0) logPath = entry.path().string();
    }
    ASSERT_FALSE(logPath.empty());
    struct stat info {};
    ASSERT_EQ(stat(logPath.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(testsupport::ReadWholeFile(logPath).find("Kelvo DLL version: "), std::string::npos);
}

}  // namespace read_only_host_test
