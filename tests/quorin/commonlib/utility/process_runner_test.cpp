/*
 * Runs a small helper program through ProcessRunner and checks exit codes, time-outs, start
 * failures, argument splitting and output. A runner takes a whole command line, run() waits up to
 * the given milliseconds, and the outcome is then read from exitCode(), lastError() and
 * timedOut(). The three must be read together: a false from run() can mean a non-zero exit, a
 * program ended for taking too long, or one that never started.
 */
#include "quorin/commonlib/utility/process_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_files.h"

namespace commonlib::utility {
namespace process_runner_test {

using Clock = std::chrono::steady_clock;

// The helper's first argument selects what it does, such as exit, sleep, args or print.
const std::string kChild = std::string(ORVANE_BIN_DIR) + "/quorin_child";

// Adds the quotes without escaping anything, so it suits paths that hold no quote and do not end
// in a backslash.
std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ProcessRunnerTest, ReportsTheExitCode) {
    struct Case {
        const char* arguments;
        bool ok;
        uint32_t exitCode;
    };
    const Case cases[] = {
        {"exit 0", true, 0},
        {"exit 3", false, 3},
        {"exit 255", false, 255},
        {"killed", false, ProcessRunner::kSignalExitBase + 9},  // ended by SIGKILL
    };
    for (const auto& c : cases) {
        ProcessRunner runner(kChild + " " + c.arguments);
        EXPECT_EQ(runner.run(10000), c.ok) << c.arguments;
        EXPECT_EQ(runner.exitCode(), c.exitCode) << c.arguments;
        // A program that ran and failed leaves lastError() at 0; only a failed start sets it.
        EXPECT_EQ(runner.lastError(), 0u) << c.arguments;
        EXPECT_FALSE(runner.timedOut()) << c.arguments;
    }
}

TEST(ProcessRunnerTest, AProgramOutlivingItsTimeOutIsEnded) {
    const auto start = Clock::now();
    ProcessRunner runner(kChild + " sleep 30000");
    EXPECT_FALSE(runner.run(200));
    EXPECT_TRUE(runner.timedOut());
    EXPECT_EQ(runner.exitCode(), ProcessRunner::kTerminatedExitCode);
    // As an unsigned number this is 4294967294, outside the 0 to 255 that a program can return by
    // itself.
    EXPECT_EQ(runner.exitCode(), static_cast<uint32_t>(-2));
    EXPECT_EQ(runner.lastError(), 0u);
    // The lower bound shows that the time-out was waited for, the upper that the 30-second sleep
    // was cut short.
    EXPECT_GE(MillisecondsSince(start), 200);
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(ProcessRunnerTest, AProgramDeafToTerminationIsKilled) {
    const auto start = Clock::now();
    ProcessRunner runner(kChild + " deaf 30000");
    EXPECT_FALSE(runner.run(100));
    EXPECT_TRUE(runner.timedOut());
    EXPECT_EQ(runner.exitCode(), ProcessRunner::kTerminatedExitCode);
    // A runner that only asked the helper to end would wait here for most of the 30 seconds.
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(ProcessRunnerTest, AProgramThatCannotStartReportsTheSystemError) {
    struct Case {
        const char* commandLine;
        uint32_t error;
    };
    const Case cases[] = {
        {"/nonexistent/folder/program -flash fw.img", ENOENT},  // 2, as Windows' file-not-found
        {"quorin-no-such-program-anywhere", ENOENT},
        {"", EINVAL},
        {"   ", EINVAL},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        ProcessRunner runner(c.commandLine);
        EXPECT_FALSE(runner.run(10000)) << c.commandLine;
        EXPECT_EQ(runner.lastError(), c.error) << c.commandLine;
        // The exit code stays 0 when nothing started, so 0 alone does not prove success.
        EXPECT_EQ(runner.exitCode(), 0u) << c.commandLine;
        EXPECT_FALSE(runner.timedOut()) << c.commandLine;
        // Far below the 10-second time-out: a failed start must be reported at once, not waited
        // out.
        EXPECT_LT(MillisecondsSince(start), 2000) << c.commandLine;
    }
    ProcessRunner nullLine(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullLine.commandLine(), "");
    EXPECT_FALSE(nullLine.run(1000));
}

TEST(ProcessRunnerTest, ArgumentsWithBlanksAndQuotesArriveUnchanged) {
    testsupport::TempFolder folder("quorin-runner");
    // The program itself lives in a folder with a blank in its name.
    const std::string programFolder = folder / "tool folder";
    std::filesystem::create_directory(programFolder);
    const std::string program = programFolder + "/child";
    std::filesystem::copy_file(kChild, program);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string output = folder / "arguments out";

    // The helper writes the arguments after the output path to that file. Quotes group blanks, \"
    // gives a quote, a doubled backslash before a closing quote gives one, other backslashes stay,
    // "" is an empty argument, and shell characters are not expanded.
    const std::string commandLine = Quoted(program) + " args " + Quoted(output) +
                                    R"( "a b"  plain "say \"hi\"" C:\dir\file.img "C:\dir\\" "" $HOME;rm`x`)";
    ProcessRunner runner(commandLine);
    ASSERT_TRUE(runner.run(10000)) << runner.exitCode();
    const std::vector<std::string> expected = {"a b", "plain", "say \"hi\"", "C:\\dir\\file.img", "C:\\dir\\", "",
                                               "$HOME;rm`x`"};
    // Each argument ends in a zero byte, so the empty one still shows, as two zero bytes in a row.
    std::string joined;
    for (const auto& argument : expected) joined += argument + '\0';
    EXPECT_EQ(testsupport::ReadWholeFile(output), joined);
}

TEST(ProcessRunnerTest, TheProgramWritesToTheReadersStandardOutput) {
    testsupport::TempFolder folder("quorin-runner");
    const std::string captured = folder / "stdout";
    // Standard output points at a file for the run, as when the reader's own
    // output is redirected.
    std::fflush(stdout);
    // Keeps the real standard output so that it can be put back. The flush before it stops text
    // already buffered from landing in the captured file.
    const int saved = dup(STDOUT_FILENO);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(saved, 0);
    ASSERT_GE(file, 0);
    dup2(file, STDOUT_FILENO);
    close(file);
    ProcessRunner runner(kChild + " print \"child line\"");
    const bool ran = runner.run(10000);
    // Restored before the checks, so that their failure messages reach the real output and not the
    // file being compared.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(ran);
    EXPECT_EQ(testsupport::ReadWholeFile(captured), "child line");
}

}  // namespace
}  // namespace commonlib::utility
