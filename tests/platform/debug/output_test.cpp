#include "platform/debug/output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fifo_rescue.h"
#include "support/forked_child.h"
#include "support/test_files.h"

namespace output_test {

using testsupport::ReadWholeFile;

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A line that shows by itself whether it was written whole: "<writer>:<n>:" then a
// run of the writer's letter of a fixed length, then "#".
std::string MakeLine(int writer, int n) {
    return std::to_string(writer) + ":" + std::to_string(n) + ":" +
           std::string(300, static_cast<char>('a' + writer)) + "#\n";
}

bool IsWholeLine(const std::string& line) {
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) return false;
    int writer = std::atoi(line.c_str());
    std::string expected = std::string(300, static_cast<char>('a' + writer)) + "#";
    return line.substr(second + 1) == expected;
}

class DebugOutputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::SetDebugOutputHook(nullptr);
    }
    void TearDown() override {
        unsetenv("ORVANE_DEBUG_OUTPUT");
        platform::ReloadDebugOutputSetting();
        platform::SetDebugOutputHook(nullptr);
    }
    void UseSink(const char* setting) {
        setenv("ORVANE_DEBUG_OUTPUT", setting, 1);
        platform::ReloadDebugOutputSetting();
    }

    testsupport::TempFolder temp_{"orvane-debug-output"};
    const std::string folder_ = temp_.path();
    const std::string file_ = temp_ / "debug.log";
};

TEST_F(DebugOutputTest, UnsetDiscardsEverything) {
    unsetenv("ORVANE_DEBUG_OUTPUT");
    platform::ReloadDebugOutputSetting();
    EXPECT_FALSE(platform::DebugOutputEnabled());
    platform::OutputDebugString("nobody sees this\r\n");
    UseSink("");
    EXPECT_FALSE(platform::DebugOutputEnabled());
}

TEST_F(DebugOutputTest, StderrIsASink) {
    UseSink("stderr");
    EXPECT_TRUE(platform::DebugOutputEnabled());
}

TEST_F(DebugOutputTest, HookReceivesEachTextAndStopsWhenRemoved) {
    std::vector<std::string> seen;
    platform::SetDebugOutputHook([&seen](std::string_view text) { seen.emplace_back(text); });
    EXPECT_TRUE(platform::DebugOutputEnabled());
    platform::OutputDebugString("one\r\n");
    platform::OutputDebugString(std::string_view("t\0o\r\n", 5));
    platform::SetDebugOutputHook(nullptr);
    platform::OutputDebugString("three\r\n");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "one\r\n");
    EXPECT_EQ(seen[1], std::string("t\0o\r\n", 5));
    EXPECT_FALSE(platform::DebugOutputEnabled());
}

TEST_F(DebugOutputTest, HookTakesPrecedenceOverTheFile) {
    UseSink(file_.c_str());
    int calls = 0;
    platform::SetDebugOutputHook([&calls](std::string_view) { ++calls; });
    platform::OutputDebugString("hooked\n");
    platform::SetDebugOutputHook(nullptr);
    platform::OutputDebugString("filed\n");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ReadWholeFile(file_), "filed\n");
}

TEST_F(DebugOutputTest, FileIsAppendedNotTruncated) {
    {
        std::ofstream earlier(file_);
        earlier << "earlier\n";
    }
    UseSink(file_.c_str());
    EXPECT_TRUE(platform::DebugOutputEnabled());
    platform::OutputDebugString("first\r\n");
    platform::OutputDebugString("second\r\n");
    EXPECT_EQ(ReadWholeFile(file_), "earlier\nfirst\r\nsecond\r\n");
}

TEST_F(DebugOutputTest, UnopenablePathDiscardsWithoutFailing) {
    UseSink("/nonexistent-folder-for-orvane/debug.log");
    EXPECT_FALSE(platform::DebugOutputEnabled());
    platform::OutputDebugString("lost\r\n");
}

// Runs `body` in a child process with its standard error stream caught in a
// file: the sink's notices are said once per process, so a check of one needs
// a process that has said none yet, however often the test runs. What the
// child said, and whether `body` gave true there.
struct ChildRun {
    bool ok = false;
    std::string said;
};

ChildRun InChildCatchingStderr(const std::string& file, const std::function<bool()>& body) {
    const int caught = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (caught < 0) {
        ADD_FAILURE() << "stderr not caught";
        return {};
    }
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(caught, STDERR_FILENO);
        orvane::test::ExitForkedChild(body() ? 0 : 1);
    }
    close(caught);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "no child process";
        return {};
    }
    return {WIFEXITED(status) && WEXITSTATUS(status) == 0, ReadWholeFile(file)};
}

// What is not a regular file is refused at once, with a line on the standard
// error stream naming it and saying why: a FIFO that nobody reads (opening it
// would wait for a reader), a link at the name (its target stays untouched),
// a device. The line is said once per process: the same setting taken again
// says nothing more.
TEST_F(DebugOutputTest, ASinkThatIsNoRegularFileIsRefusedAndSaidSo) {
    const std::string fifo = temp_ / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string victim = temp_ / "victim.txt";
    testsupport::WriteWholeFile(victim, "victim");
    const std::string link = temp_ / "trace.link";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    const std::pair<std::string, std::string> cases[] = {
        {fifo, "is a FIFO that nobody reads"}, {link, "is a symbolic link"}, {"/dev/null", "is not a regular file"}};
    for (const auto& [path, reason] : cases) {
        SCOPED_TRACE(path);
        testsupport::FifoRescue rescue(fifo);
        const ChildRun run = InChildCatchingStderr(temp_ / "stderr.txt", [&] {
            UseSink(path.c_str());
            const bool refused = !platform::DebugOutputEnabled();
            platform::OutputDebugString("lost\n");
            platform::ReloadDebugOutputSetting();
            return refused && !platform::DebugOutputEnabled();
        });
        EXPECT_FALSE(rescue.Finish()) << "the sink waited for a reader";
        EXPECT_TRUE(run.ok) << "the sink was taken";
        EXPECT_EQ(run.said, "Debug output \"" + path + "\" is not used: " + reason + "\n");
    }
    EXPECT_EQ(ReadWholeFile(victim), "victim");
}

// A FIFO somebody reads is a sink: the lines arrive, and a reader that goes
// away ends nothing (the write fails, the program goes on).
TEST_F(DebugOutputTest, AFifoWithAReaderReceivesTheLines) {
    const std::string fifo = temp_ / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    UseSink(fifo.c_str());
    EXPECT_TRUE(platform::DebugOutputEnabled());
    platform::OutputDebugString("first\n");
    platform::OutputDebugString("second\n");
    char got[64] = {};
    EXPECT_EQ(read(reader, got, sizeof got - 1), 13);
    EXPECT_STREQ(got, "first\nsecond\n");
    close(reader);
    platform::OutputDebugString("nobody reads this\n");
    platform::OutputDebugString("nor this\n");
}

TEST_F(DebugOutputTest, LinesFromThreadsAreNeverSplit) {
    UseSink(file_.c_str());
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kThreads; ++writer) {
        threads.emplace_back([writer] {
            for (int n = 0; n < kLines; ++n) platform::OutputDebugString(MakeLine(writer, n));
        });
    }
    for (auto& thread : threads) thread.join();
    std::vector<std::string> lines = SplitLines(ReadWholeFile(file_));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) ASSERT_TRUE(IsWholeLine(line)) << line;
}

TEST_F(DebugOutputTest, LinesFromProcessesSharingTheFileAreNeverSplit) {
    UseSink(file_.c_str());
    constexpr int kProcesses = 4;
    constexpr int kLines = 200;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kProcesses; ++writer) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child opens the file anew, as another program would.
            platform::ReloadDebugOutputSetting();
            for (int n = 0; n < kLines; ++n) platform::OutputDebugString(MakeLine(writer, n));
            orvane::test::ExitForkedChild(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::vector<std::string> lines = SplitLines(ReadWholeFile(file_));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kProcesses * kLines));
    for (const std::string& line : lines) ASSERT_TRUE(IsWholeLine(line)) << line;
}

}  // namespace
