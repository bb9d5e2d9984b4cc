#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/test_files.h"

namespace platform {
namespace spawn_test {

using Clock = std::chrono::steady_clock;

long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

TEST(ProcessTest, SplitsCommandLinesTheWayWindowsProgramsReadThem) {
    struct Case {
        const char* line;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"  prog \t a   b  ", {"prog", "a", "b"}},
        {"", {}},
        {"   ", {}},
        {R"(prog "a b" c)", {"prog", "a b", "c"}},
        {R"(prog a" "b)", {"prog", "a b"}},           // quotes group inside a word too
        {R"(prog "" x)", {"prog", "", "x"}},            // an empty argument survives
        {R"(prog "unclosed arg)", {"prog", "unclosed arg"}},
        {R"(prog a\"b)", {"prog", "a\"b"}},             // 1 backslash: literal quote
        {R"(prog a\\"b c")", {"prog", "a\\b c"}},       // 2: one backslash, quote groups
        {R"(prog a\\\"b)", {"prog", "a\\\"b"}},         // 3: one backslash and a literal quote
        {R"(prog a\\\\"b")", {"prog", "a\\\\b"}},       // 4: two backslashes, quote groups
        {R"(prog C:\dir\file.img)", {"prog", "C:\\dir\\file.img"}},  // elsewhere literal
        {R"(prog "C:\dir\\")", {"prog", "C:\\dir\\"}},  // a folder ending in a separator
        {R"(prog trail\)", {"prog", "trail\\"}},
        {R"(prog $HOME;rm *|x`y`)", {"prog", "$HOME;rm", "*|x`y`"}},  // nothing is expanded
        {"prog -flash fw.img ", {"prog", "-flash", "fw.img"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << c.line;
}

TEST(ProcessTest, ReportsTheExitStatus) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"false"}, 1},
        {{"sh", "-c", "exit 7"}, 7},
        {{"sh", "-c", "exit 255"}, 255},
        // The argument arrives as one, quotes and blanks unchanged.
        {{"sh", "-c", R"(test "$1" = 'a "b" c')", "sh", "a \"b\" c"}, 0},
    };
    for (const auto& c : cases) {
        const ProcessOutcome outcome = RunProcess(c.arguments, 10000);
        EXPECT_EQ(outcome.end, ProcessEnd::kExited) << c.arguments.back();
        EXPECT_EQ(outcome.exit_status, c.status) << c.arguments.back();
        EXPECT_EQ(outcome.error, 0);
    }
}

TEST(ProcessTest, AProgramThatCannotBeFoundIsNotStarted) {
    const ProcessOutcome missing = RunProcess({"/nonexistent/folder/program"}, 1000);
    EXPECT_EQ(missing.end, ProcessEnd::kNotStarted);
    EXPECT_EQ(missing.error, ENOENT);
    const ProcessOutcome bare = RunProcess({"orvane-no-such-program-anywhere"}, 1000);
    EXPECT_EQ(bare.end, ProcessEnd::kNotStarted);
    EXPECT_EQ(bare.error, ENOENT);
    const ProcessOutcome empty = RunProcess({}, 1000);
    EXPECT_EQ(empty.end, ProcessEnd::kNotStarted);
    EXPECT_EQ(empty.error, EINVAL);
}

TEST(ProcessTest, AChildOutlivingItsTimeOutIsTerminated) {
    const auto start = Clock::now();
    const ProcessOutcome outcome = RunProcess({"sleep", "30"}, 100);
    EXPECT_EQ(outcome.end, ProcessEnd::kTimedOut);
    EXPECT_EQ(outcome.signal, SIGTERM);
    EXPECT_EQ(outcome.error, 0);
    EXPECT_GE(MillisecondsSince(start), 100);
    EXPECT_LT(MillisecondsSince(start), 5000);
}

TEST(ProcessTest, AChildIgnoringTerminationIsKilledAfterTheGrace) {
    const auto start = Clock::now();
    const ProcessOutcome outcome = RunProcess({"sh", "-c", "trap '' TERM; exec sleep 30"}, 100, 200);
    EXPECT_EQ(outcome.end, ProcessEnd::kTimedOut);
    EXPECT_EQ(outcome.signal, SIGKILL);
    EXPECT_GE(MillisecondsSince(start), 300);
    EXPECT_LT(MillisecondsSince(start), 5000);
}

// A process is gone once it is no longer running: absent, or a zombie
// waiting for its new parent to reap it.
bool Running(pid_t pid) {
    const std::string stat = testsupport::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ProcessTest, WhatATimedOutChildStartedEndsWithIt) {
    testsupport::TempFolder folder("process-group");
    const std::string pids = folder / "pids";
    // The tool starts a helper that ignores SIGTERM, then outlives its time-out.
    const std::string script = "trap '' TERM; (sleep 60; true) & echo $! > " + pids + "; sleep 60 & wait";
    const ProcessOutcome outcome = RunProcess({"sh", "-c", script}, 2000, 200);
    EXPECT_EQ(outcome.end, ProcessEnd::kTimedOut);
    const std::string text = testsupport::ReadWholeFile(pids);
    ASSERT_FALSE(text.empty()) << "the tool did not start its helper in time";
    const pid_t helper = static_cast<pid_t>(std::stol(text));
    // SIGKILL ends it at once; its new parent reaps it in its own time.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Running(helper) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Running(helper));
}

TEST(ProcessTest, AChildEndedByASignalSaysWhich) {
    const ProcessOutcome outcome = RunProcess({"sh", "-c", "kill -KILL $$"}, 10000);
    EXPECT_EQ(outcome.end, ProcessEnd::kSignalled);
    EXPECT_EQ(outcome.signal, SIGKILL);
}

TEST(ProcessTest, OnlyTheStandardStreamsReachTheChild) {
    // A descriptor open without close-on-exec, as a library might leave one.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const std::string probe = "test -e /proc/self/fd/" + std::to_string(leaked) + " && exit 3; exit 0";
    const ProcessOutcome outcome = RunProcess({"sh", "-c", probe}, 10000);
    close(leaked);
    EXPECT_EQ(outcome.end, ProcessEnd::kExited);
    EXPECT_EQ(outcome.exit_status, 0);
}

TEST(ProcessTest, ABareNameIsLookedForInTheCurrentDirectoryFirst) {
    testsupport::TempFolder folder("process-test");
    // Named like a program on PATH: the one in the current directory must win.
    const std::string script = folder / "true";
    testsupport::WriteWholeFile(script, "#!/bin/sh\nexit 9\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    const std::string found = FindProgram("true");
    const ProcessOutcome outcome = RunProcess({"true"}, 10000);
    ASSERT_EQ(chdir(previous), 0);
    EXPECT_EQ(found, "./true");
    EXPECT_EQ(outcome.exit_status, 9);
    EXPECT_EQ(FindProgram(""), "");
    EXPECT_EQ(FindProgram(folder.path()), "");  // a folder is no program
}

}  // namespace
}  // namespace platform
