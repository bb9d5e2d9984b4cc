// Log file names from their templates, and the files written after each device.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_files.h"
#include "tavrel/log/file.h"

namespace log_file_test {

// 13 December 2026, 14:05:09.
std::tm FixedTime() {
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 13;
    time.tm_hour = 14;
    time.tm_min = 5;
    time.tm_sec = 9;
    return time;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Header(const std::string& result) {
    return "*******************Overall Test Result : " + result + "****************************\n\n";
}

TEST(LogFileTest, TemplatesTakeTheTimeAndKeepPercentSigns) {
    const std::pair<const char*, const char*> cases[] = {
        {"Logs\\$year$month$day", "Logs\\20261213"},
        {"$hour$min$sec_$result.txt", "140509_$result.txt"},
        {"$year$year", "20262026"},
        {"100%", "100%"},
        {"%d %Y", "%d %Y"},
        {"why?", "why%"},
        {"", ""},
    };
    for (const auto& [text, expanded] : cases) EXPECT_EQ(ExpandFileNameTemplate(text, FixedTime()), expanded) << text;
}

class WriteLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    void TearDown() override { std::filesystem::current_path(previous_); }

    bool Write(const std::string& folder, const std::string& name, const std::string& result) {
        return WriteLog(buffer_, folder, name, result, FixedTime(), console_);
    }

    testsupport::TempFolder folder_{"tavrel-log"};
    std::filesystem::path previous_;
    LogBuffer buffer_;
    std::ostringstream console_;
};

TEST_F(WriteLogTest, EachDevicesFileHoldsItsHeaderAndOnlyItsOwnText) {
    std::filesystem::create_directory("Logs");
    buffer_ << "\n Qubrik Version :1.0.0.0 first";
    ASSERT_TRUE(Write("Logs\\$year$month$day", "$hour$min$sec_$result.txt", "Pass"));
    EXPECT_EQ(ReadText("Logs/20261213/140509_Pass.txt"), Header("Pass") + "\n Qubrik Version :1.0.0.0 first");
    EXPECT_EQ(buffer_.Unread(), "");

    buffer_ << "second";
    ASSERT_TRUE(Write("Logs\\$year$month$day", "$result-$result.log", "Fail"));
    EXPECT_EQ(ReadText("Logs/20261213/Fail-Fail.log"), Header("Fail") + "second");
    EXPECT_EQ(console_.str(), "");
}

TEST_F(WriteLogTest, AnEmptyFolderIsTheWorkingFolderAndNamesStayInTheirFolder) {
    buffer_ << "x";
    ASSERT_TRUE(Write("", "$result.txt", "None"));
    EXPECT_EQ(ReadText("None.txt"), Header("None") + "x");
    buffer_ << "y";
    ASSERT_TRUE(Write("Logs", "..\\../$result", "Pass"));
    EXPECT_EQ(ReadText("Logs/.._.._Pass"), Header("Pass") + "y");
    ASSERT_TRUE(Write("Logs", "..", "Pass"));
    EXPECT_TRUE(std::filesystem::is_regular_file("Logs/_.."));
}

TEST_F(WriteLogTest, AFileThatCannotBeMadeKeepsTheTextForTheNextOne) {
    std::ofstream("blocked") << "a file where the folder would be";
    buffer_ << "kept";
    EXPECT_FALSE(Write("blocked", "$result.txt", "Fail"));
    EXPECT_EQ(console_.str(), "\n error creating log file");
    EXPECT_FALSE(std::filesystem::exists("blocked/Fail.txt"));
    buffer_ << " and more";
    ASSERT_TRUE(Write("Logs", "$result.txt", "Pass"));
    EXPECT_EQ(ReadText("Logs/Pass.txt"), Header("Pass") + "kept and more");
    // Nothing half-written is left beside it.
    EXPECT_FALSE(std::filesystem::exists("Logs/Pass.txt.partial"));
}

}  // namespace log_file_test
