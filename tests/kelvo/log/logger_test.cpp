/*
 * Checks the log from text formatting up to library start and stop. CTextFileLog and CDebugLog are
 * the two sinks, one writing to a file and one to the debugger output; WriteLogLine and
 * WriteLogHexLine put a clock column in front and pass the line to whichever logger ReplaceLogger
 * installed. LogEnableSetting picks the kind from configuration file or registry, and CreateLogger
 * makes it. The installed logger and the configuration folder are shared by the whole process, so
 * tests that change them put them back before they end.
 */
#include "kelvo/log/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "kelvo/log/line.h"
#include "kelvo/log/startup.h"
#include "tests/kelvo/kelvo_test_env.h"
#include "platform/settings/registry.h"
#include "support/debug_capture.h"
#include "support/test_files.h"

namespace logger_test {

using namespace kelvo;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

TEST(LogFormatTest, HexDumpAndFileName) {
    const uint8_t bytes[] = {0x00, 0x0B, 0xAF, 0xFF};
    EXPECT_EQ(FormatHexDump("[Kelvo] SEND=", bytes, 4, "", true), "[Kelvo] SEND=000BAFFF\n");
    EXPECT_EQ(FormatHexDump("", bytes, 2, "<", false), "000B<");
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // tm counts months from 0 and years from 1900, so month 0 must come out as 01.
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    EXPECT_EQ(LogFileNameFor(t), "Kelvo_20240105-070809.log");
    // The clock is right-aligned in eleven places and followed by a blank, twelve characters in
    // all; the line tests cut those off with substr(12).
    EXPECT_EQ(ClockColumn(42), "         42 ");
    EXPECT_EQ(ClockColumn(12345678901ull), "12345678901 ");
}

TEST(TextFileLogTest, OpenWriteClose) {
    testsupport::TempFolder folder("kelvo-log");
    testsupport::DebugCapture capture;
    const std::string path = folder / "Kelvo_20240105-070809.log";
    {
        CTextFileLog log(path);
        log.Open();
        EXPECT_TRUE(log.IsOpen());
        log.Write("a line\n");
        const uint8_t bytes[] = {0x12, 0xAB};
        log.WriteHexLine("pre ", bytes, 2, " post");
        log.Close();
        EXPECT_FALSE(log.IsOpen());
        // Written at once, so a crash after a line cannot lose it.
        EXPECT_EQ(testsupport::ReadWholeFile(path),
                  "[Kelvo] Log opening, file name: " + Quoted(path) + "\na line\npre 12AB post\n" +
                      "[Kelvo] Log closing, file name: " + Quoted(path) + "\n");
        // Writing to a closed log reports the fault on the debugger output.
        log.Write("lost\n");
    }
    // The log is already destroyed here. The one closing message shows that its destructor did not
    // report a second close after Close.
    EXPECT_EQ(capture.Joined(), "[Kelvo] Log: opened log file " + Quoted(path) + "\n" +
                                    "[Kelvo] Log: closed log file " + Quoted(path) + "\n" +
                                    "[Kelvo] Log: error writing log\n");
}

// A taken name is passed over, not overwritten. The process ID is added first, and when that name
// is taken as well the number 2 follows it; second stays open while third looks for its name.
TEST(TextFileLogTest, NameCollisionNeverReplacesAnotherLog) {
    testsupport::TempFolder folder("kelvo-log");
    const std::string path = folder / "Kelvo_20240105-070809.log";
    testsupport::WriteWholeFile(path, "another process\n");
    const std::string pid = std::to_string(getpid());

    CTextFileLog second(path);
    second.Open();
    ASSERT_TRUE(second.IsOpen());
    EXPECT_EQ(second.FileName(), folder / ("Kelvo_20240105-070809-" + pid + ".log"));
    CTextFileLog third(path);
    third.Open();
    EXPECT_EQ(third.FileName(), folder / ("Kelvo_20240105-070809-" + pid + "-2.log"));
    second.Close();
    third.Close();
    EXPECT_EQ(testsupport::ReadWholeFile(path), "another process\n");
}

// The link makes the name count as taken, so the log goes to another file and the target keeps its
// text. Opening through the link would have changed the target.
TEST(TextFileLogTest, LinkAtTheNameIsNotFollowed) {
    testsupport::TempFolder folder("kelvo-log");
    const std::string target = folder / "target";
    testsupport::WriteWholeFile(target, "keep\n");
    const std::string path = folder / "Kelvo_20240105-070809.log";
    std::filesystem::create_symlink(target, path);
    CTextFileLog log(path);
    log.Open();
    log.Write("x\n");
    log.Close();
    EXPECT_EQ(testsupport::ReadWholeFile(target), "keep\n");
    EXPECT_NE(log.FileName(), path);
}

TEST(TextFileLogTest, UnwritableFolderLeavesTheLogClosed) {
    testsupport::DebugCapture capture;
    const std::string path = "/nonexistent-folder-kelvo/Kelvo_20240105-070809.log";
    CTextFileLog log(path);
    log.Open();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(capture.Joined(), "[Kelvo] Log: cannot open log file: " + Quoted(path) + "\n");
}

// Installs a debugger-output logger for one test.
class LogLineTest : public ::testing::Test {
  protected:
    // capture_ already exists at this point, so the exact counts in the tests also show that
    // opening a CDebugLog writes no text.
    void SetUp() override {
        auto log = std::make_unique<CDebugLog>();
        log->Open();
        ReplaceLogger(std::move(log));
    }
    // The logger is shared by the process; without this later tests would log through it.
    void TearDown() override { ReplaceLogger(nullptr); }
    testsupport::DebugCapture capture_;
};

TEST_F(LogLineTest, ClockColumnMessageAndLineEnd) {
    WriteLogLine("value %d", 7);
    WriteLogLine("ends with a line end\n");
    const uint8_t bytes[] = {0x09, 0x01};
    WriteLogHexLine("[Kelvo] SEND=", bytes, 2);
    auto texts = capture_.Texts();
    ASSERT_EQ(texts.size(), 3u);
    const std::regex clock("^ {0,10}[0-9]{1,11} ");
    EXPECT_TRUE(std::regex_search(texts[0], clock)) << texts[0];
    EXPECT_EQ(texts[0].substr(12), "value 7\n");
    EXPECT_EQ(texts[1].substr(12), "ends with a line end\n");
    EXPECT_EQ(texts[2].substr(12), "[Kelvo] SEND=0901\n");
}

TEST_F(LogLineTest, LongMessageIsWrittenWhole) {
    std::string long_text(5000, 'x');
    // The closing bar marks the end: it would be missing if the text were cut at some buffer size.
    WriteLogLine("%s|", long_text.c_str());
    auto texts = capture_.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(12), long_text + "|\n");
}

TEST(LogLineOffTest, NothingWithoutALogger) {
    testsupport::DebugCapture capture;
    ReplaceLogger(nullptr);
    WriteLogLine("nothing");
    WriteLogHexLine("x", nullptr, 0);
    EXPECT_TRUE(capture.Texts().empty());
    EXPECT_FALSE(LoggingOn());
}

// The log switch: the file when loaded, the registry only without one.
class LogSwitchTest : public ::testing::Test {
  protected:
    // folder_ has to come before registry_, which builds its path from it. The registry file lies
    // in the test's own folder, so a value set by one test does not reach the next.
    testsupport::TempFolder folder_{"kelvo-switch"};
    kelvotest::ScopedEnv registry_{"ORVANE_REGISTRY", folder_ / "registry.ini"};

    void SetRegistry(uint32_t value) {
        ASSERT_TRUE(platform::RegistryWriteDword(kKelvoRegistryKey, "LogEnable", value));
    }
};

TEST_F(LogSwitchTest, FileDecidesWhenLoaded) {
    // With 1 in the registry a result of 0 must come from the file: a loaded file that lacks the
    // setting means no log, it does not fall back.
    SetRegistry(1);
    const std::string header = "$Orvane.Kelvo.dll.config$\n";
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText(header + "LogEnable=0x2\n")), 2);
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText(header + "AllowDeviceShare=1\n")), 0);
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText(header)), 0);
    // Blanks around the equals sign keep the setting from being recognised, so the result is 0 as
    // if it were absent.
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText(header + "LogEnable = 2\n")), 0);
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText(header + "LogEnable=1 // debugger\n")), 1);
    // A header with a trailing blank: the file is ignored and the registry decides.
    EXPECT_EQ(LogEnableSetting(CConfiguration::FromText("$Orvane.Kelvo.dll.config$ \nLogEnable=2\n")), 1);
    EXPECT_EQ(LogEnableSetting(CConfiguration{}), 1);
}

TEST_F(LogSwitchTest, NoRegistryValueMeansNoLog) {
    EXPECT_EQ(LogEnableSetting(CConfiguration{}), 0);
}

TEST_F(LogSwitchTest, LoggerKinds) {
    EXPECT_EQ(CreateLogger(0, folder_.path(), 0), nullptr);
    EXPECT_EQ(CreateLogger(3, folder_.path(), 0), nullptr);
    EXPECT_EQ(CreateLogger(-1, folder_.path(), 0), nullptr);
    auto debug = CreateLogger(1, folder_.path(), 0);
    ASSERT_NE(debug, nullptr);
    EXPECT_EQ(dynamic_cast<CTextFileLog*>(debug.get()), nullptr);
    auto file = CreateLogger(2, folder_.path(), std::time(nullptr));
    auto* text = dynamic_cast<CTextFileLog*>(file.get());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(
        std::regex_match(text->FileName(), std::regex(folder_.path() + "/Kelvo_[0-9]{8}-[0-9]{6}\\.log")))
        << text->FileName();
}

TEST_F(LogSwitchTest, LibraryStartWritesTheVersionAndStopClosesTheFile) {
    testsupport::WriteWholeFile(folder_ / "Orvane.Kelvo.dll.config",
                                "$Orvane.Kelvo.dll.config$\r\nLogEnable=2\r\n");
    // The log goes to the user's state folder, never beside the host program.
    kelvotest::ScopedEnv state{"XDG_STATE_HOME", folder_ / "state"};
    // Has to be set before the start, which looks for the configuration file there, and is cleared
    // afterwards so that the folder does not carry over into other tests.
    SetConfigurationFolderForTesting(folder_.path());
    StartLibraryLogging();
    EXPECT_TRUE(LoggingOn());
    WriteLogLine("between");
    StopLibraryLogging();
    EXPECT_FALSE(LoggingOn());
    SetConfigurationFolderForTesting({});

    // The iterator does not descend, so the state folder inside folder_ is not searched here.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
        EXPECT_NE(entry.path().filename().string().rfind("Kelvo_", 0), 0u) << entry.path();
    std::string logPath;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ / "state/orvane")) {
        if (entry.path().filename().string().rfind("Kelvo_", 0) == 0) logPath = entry.path().string();
    }
    ASSERT_FALSE(logPath.empty());
    struct stat info {};
    ASSERT_EQ(stat(logPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string text = testsupport::ReadWholeFile(logPath);
    EXPECT_NE(text.find("Kelvo DLL version: 1.0.118.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" between\n"), std::string::npos);
    EXPECT_NE(text.find("[Kelvo] Log closing, file name: "), std::string::npos);
}

TEST_F(LogSwitchTest, LibraryStartWithoutLogWritesOnlyTheConfigLine) {
    testsupport::DebugCapture capture;
    SetConfigurationFolderForTesting(folder_.path());
    // Neither file nor registry value exists, so the setting is 0. Stop runs with no logger
    // installed and adds no text.
    StartLibraryLogging();
    EXPECT_FALSE(LoggingOn());
    StopLibraryLogging();
    SetConfigurationFolderForTesting({});
    EXPECT_EQ(capture.Joined(),
              "[Kelvo] Finding config file at " + Quoted(folder_ / "Orvane.Kelvo.dll.config") + "\n");
}

}  // namespace
