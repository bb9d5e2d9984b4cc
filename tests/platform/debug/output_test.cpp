#include "platform/debug/output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
