// Log file names from their templates, and the files written after each device.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "support/fifo_rescue.h"
#include "support/test_files.h"
#include "tavrel/log/file.h"

namespace log_file_test {

// 13 December 2026, 14:05:09.
std::tm FixedTime() {
    // The year counts from 1900 and the month from 0, so 126 and 11 mean December 2026. The fixed
    // time makes the expected names constant.
    std::tm time{};
    time.tm_year = 2026 - 1900;
    time.tm_mon = 11;
    time.tm_mday = 13;
    time.tm_hour = 14;
    time.tm_min = 5;
    time.tm_sec = 9;
    return time;
}

// Reads in binary so that line ends compare exactly. A file that cannot be opened gives an empty
// string, which shows up as a mismatch.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The header ends with an empty line, and the device's text follows directly after it.
std::string Header(const std::string& result) {
    return "*******************Overall Test Result : " + result + "****************************\n\n";
}

TEST(LogFileTest, TemplatesTakeTheTimeAndKeepPercentSigns) {
    // Hours, minutes and seconds take two digits each, so 14:05:09 gives 140509. This step leaves
    // $result in place for WriteLog to fill in. A '?' turns into '%', while percent sequences stay
    // as written and are not read as time formats.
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

// Runs each test inside a new temporary folder, so relative log names land there. The buffer and
// the console stream last for the whole test, which lets a test follow text from one write to the
// next.
class WriteLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_.path());
    }
    // Leaves the temporary folder before folder_ is destroyed, which happens only after TearDown.
    void TearDown() override { std::filesystem::current_path(previous_); }

    // Supplies the fixture's buffer, subject, console and fixed time, so that a test varies only
    // folder, name template and result.
    bool Write(const std::string& folder, const std::string& name, const std::string& result) {
        return WriteLog(buffer_, folder, name, result, subject_, FixedTime(), console_);
    }

    testsupport::TempFolder folder_{"tavrel-log"};
    std::filesystem::path previous_;
    LogBuffer buffer_;
    std::ostringstream console_;
    LogSubject subject_;
};

TEST_F(WriteLogTest, EachDevicesFileHoldsItsHeaderAndOnlyItsOwnText) {
    // Only Logs is made here; the dated folder below it comes from WriteLog, which takes the
    // backslash in the template as a separator.
    std::filesystem::create_directory("Logs");
    buffer_ << "\n Qubrik Version :1.0.0.0 first";
    ASSERT_TRUE(Write("Logs\\$year$month$day", "$hour$min$sec_$result.txt", "Pass"));
    EXPECT_EQ(ReadText("Logs/20261213/140509_Pass.txt"), Header("Pass") + "\n Qubrik Version :1.0.0.0 first");
    // A successful write uses up the buffer, which is why the next file holds only "second".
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
    // Separators in the name become underscores, so "..\../Pass" turns into ".._.._Pass" inside
    // Logs instead of climbing two folders up. Logs itself is created by the write.
    ASSERT_TRUE(Write("Logs", "..\\../$result", "Pass"));
    EXPECT_EQ(ReadText("Logs/.._.._Pass"), Header("Pass") + "y");
    // A name of just ".." would mean the parent folder, so it gets a leading underscore.
    ASSERT_TRUE(Write("Logs", "..", "Pass"));
    EXPECT_TRUE(std::filesystem::is_regular_file("Logs/_.."));
}

TEST_F(WriteLogTest, AFileThatCannotBeMadeKeepsTheTextForTheNextOne) {
    // A regular file takes the folder's name, so the system refuses with "Not a directory".
    std::ofstream("blocked") << "a file where the folder would be";
    buffer_ << "kept";
    EXPECT_FALSE(Write("blocked", "$result.txt", "Fail"));
    // The message names the log itself.
    EXPECT_EQ(console_.str(), "\n error creating log file: blocked/Fail.txt: Not a directory");
    EXPECT_FALSE(std::filesystem::exists("blocked/Fail.txt"));
    // The failed write consumed nothing, so this text joins the earlier one and both appear in the
    // next log.
    buffer_ << " and more";
    ASSERT_TRUE(Write("Logs", "$result.txt", "Pass"));
    EXPECT_EQ(ReadText("Logs/Pass.txt"), Header("Pass") + "kept and more");
    // Nothing half-written is left beside it.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("Logs")) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A link or a FIFO planted beside the log (a ".partial" name) is neither
// written through nor waited on, and stays; one under the log's own name is refused and named, and the text waits for the
// next log. A link's target stays as it was.
TEST_F(WriteLogTest, ALinkOrAFifoUnderEitherNameIsNeverWrittenThroughOrWaitedOn) {
    testsupport::WriteWholeFile("victim.txt", "victim");
    const std::string victim = std::filesystem::absolute("victim.txt").string();
    std::filesystem::create_directory("Logs");
    // The target is absolute because a relative one would be resolved from the link's own folder,
    // Logs.
    const auto link = [&victim](const char* path) { ASSERT_EQ(symlink(victim.c_str(), path), 0); };
    const auto fifo = [](const char* path) { ASSERT_EQ(mkfifo(path, 0600), 0); };
    const struct {
        const char* name;
        const char* planted;
        std::function<void(const char*)> plant;
        const char* refusal;  // nullptr: the log is written
    } cases[] = {
        {"link beside the log", "Logs/Pass.txt.partial", link, nullptr},
        {"FIFO beside the log", "Logs/Pass.txt.partial", fifo, nullptr},
        {"link at the log's name", "Logs/Pass.txt", link, "is a symbolic link"},
        {"FIFO at the log's name", "Logs/Pass.txt", fifo, "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases all write Pass.txt. Without forgetting the names already used, a later case
        // would get a different file name.
        ForgetLogNamesOfTheRun();
        // Clears the log of the previous case before planting, since symlink and mkfifo fail if
        // the name exists.
        std::filesystem::remove("Logs/Pass.txt");
        c.plant(c.planted);
        console_.str("");
        buffer_ << c.name;
        // Set up before the write, which could otherwise block on the FIFO and hang the test;
        // Finish() then tells whether it had to step in.
        testsupport::FifoRescue rescue(c.planted);
        const bool written = Write("Logs", "$result.txt", "Pass");
        EXPECT_FALSE(rescue.Finish()) << "the log waited on a FIFO";
        // symlink_status looks at the entry itself; status would follow the link to the victim
        // file.
        const auto planted = std::filesystem::symlink_status(c.planted);
        EXPECT_TRUE(std::filesystem::is_symlink(planted) || std::filesystem::is_fifo(planted));
        std::filesystem::remove(c.planted);
        if (c.refusal) {
            EXPECT_FALSE(written);
            EXPECT_EQ(console_.str(), "\n error creating log file: Logs/Pass.txt " + std::string(c.refusal));
            EXPECT_FALSE(std::filesystem::is_regular_file(std::filesystem::symlink_status("Logs/Pass.txt")));
            EXPECT_EQ(buffer_.Unread(), c.name) << "the text waits for the next log";
            // Drops the text that the refused write left behind, so it does not run into the next
            // case.
            buffer_.Consume();
        } else {
            EXPECT_TRUE(written) << console_.str();
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("Logs/Pass.txt")));
            EXPECT_EQ(ReadText("Logs/Pass.txt"), Header("Pass") + c.name);
        }
    }
    EXPECT_EQ(ReadText("victim.txt"), "victim");
    // The names in use belong to the process, not to the fixture, so they are cleared for the
    // tests that follow.
    ForgetLogNamesOfTheRun();
}

TEST_F(WriteLogTest, EveryLogOfARunNamesItsDeviceAndKeepsItsOwnFile) {
    ForgetLogNamesOfTheRun();
    // The last serial number repeats, so the three logs need three ways of naming: the plain name,
    // the name with the serial, and that with a count from 2.
    const char* serials[] = {"46170200", "46170201", "46170201"};
    for (const char* serial : serials) {
        // A filled subject adds a line with serial number and module between header and text; the
        // tests with an empty subject expect no such line.
        subject_ = LogSubject{serial, std::string("vid=1209 pid=0001 serial=M-") + serial};
        buffer_ << std::string("text of ") + serial;
        ASSERT_TRUE(Write("Logs", "$result.txt", "Pass"));
    }
    // The template repeats a name: the later logs take the serial number, then a count.
    EXPECT_EQ(ReadText("Logs/Pass.txt"), Header("Pass") +
                                             "Device Serial Number : 46170200, Module : vid=1209 pid=0001 "
                                             "serial=M-46170200\ntext of 46170200");
    EXPECT_EQ(ReadText("Logs/Pass_46170201.txt"), Header("Pass") +
                                                      "Device Serial Number : 46170201, Module : vid=1209 pid=0001 "
                                                      "serial=M-46170201\ntext of 46170201");
    EXPECT_TRUE(std::filesystem::is_regular_file("Logs/Pass_46170201_2.txt"));
    // "$serial" names the device; an empty template still names a file after the result.
    buffer_ << "x";
    // The subject is still that of the last device in the loop, so $serial gives 46170201.
    ASSERT_TRUE(Write("Logs", "$serial-$result.log", "Fail"));
    EXPECT_TRUE(std::filesystem::is_regular_file("Logs/46170201-Fail.log"));
    buffer_ << "y";
    ASSERT_TRUE(Write("", "", "Fail"));
    EXPECT_TRUE(std::filesystem::is_regular_file("Fail.txt"));
    // An empty template falls back to the result's name and must not be turned into a lone
    // underscore.
    EXPECT_FALSE(std::filesystem::exists("_"));
    ForgetLogNamesOfTheRun();
}

}  // namespace log_file_test
