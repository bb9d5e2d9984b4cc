#include "platform/files/input_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/test_files.h"

namespace platform {
namespace input_file_test {

TEST(InputFileTest, ReadsARegularFileWithinItsCap) {
    testsupport::TempFolder folder;
    testsupport::WriteWholeFile(folder / "a.txt", std::string("hello\0world", 11));
    std::string reason;
    const auto contents = ReadInputFile(folder / "a.txt", 11, reason);
    ASSERT_TRUE(contents.has_value()) << reason;
    EXPECT_EQ(*contents, std::string("hello\0world", 11));
    EXPECT_TRUE(reason.empty());
    EXPECT_TRUE(CheckInputFile(folder / "a.txt", 11, reason)) << reason;
    testsupport::WriteWholeFile(folder / "empty", "");
    const auto empty = ReadInputFile(folder / "empty", 0, reason);
    ASSERT_TRUE(empty.has_value()) << reason;
    EXPECT_TRUE(empty->empty());
}

TEST(InputFileTest, RefusesWhatIsNotASmallRegularFileWithoutBlocking) {
    testsupport::TempFolder folder;
    testsupport::WriteWholeFile(folder / "big", std::string(12, 'x'));
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {folder.path(), "is a folder"},
        {folder / "fifo", "is not a regular file"},
        {"/dev/zero", "is not a regular file"},
        {folder / "big", "is larger than 11 bytes"},
        {folder / "missing", "No such file or directory"},
        {"", "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string reason;
        // A FIFO with no writer would block a plain open for ever: the test's
        // own time-out would end it, never a pass.
        EXPECT_FALSE(ReadInputFile(c.path, 11, reason).has_value());
        EXPECT_EQ(reason, c.reason);
        EXPECT_FALSE(CheckInputFile(c.path, 11, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(OpenInputFile(c.path, 11, reason), -1);
    }
}

}  // namespace input_file_test
}  // namespace platform
