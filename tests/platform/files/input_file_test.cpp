#include "platform/files/input_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>

#include "support/test_files.h"

namespace platform {
namespace input_file_test {

// Both forms of the whole-file read, as strings, over the same file.
struct ReadForm {
    const char* name;
    std::optional<std::string> (*read)(const std::string& path, uint64_t max_bytes, std::string& reason);
};

std::optional<std::string> ReadAsBytes(const std::string& path, uint64_t max_bytes, std::string& reason) {
    const auto bytes = ReadInputFileBytes(path, max_bytes, reason);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::optional<std::string> ReadAsBuffer(const std::string& path, uint64_t max_bytes, std::string& reason) {
    const auto buffer = ReadInputFileBuffer(path, max_bytes, reason);
    if (!buffer) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

const ReadForm kReadForms[] = {{"text", &ReadInputFile}, {"bytes", &ReadAsBytes}, {"pages", &ReadAsBuffer}};

TEST(InputFileTest, ReadsARegularFileWithinItsCap) {
    testsupport::TempFolder folder;
    testsupport::WriteWholeFile(folder / "a.txt", std::string("hello\0world", 11));
    std::string binary(70000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 7 + i / 256);
    testsupport::WriteWholeFile(folder / "binary", binary);
    testsupport::WriteWholeFile(folder / "empty", "");
    // Past the size laid out for huge pages, and not a whole number of them.
    std::string large((size_t{2} << 20) + 4097, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 13 + i / 4093);
    testsupport::WriteWholeFile(folder / "large", large);
    for (const ReadForm& form : kReadForms) {
        SCOPED_TRACE(form.name);
        std::string reason = "stale";
        const auto contents = form.read(folder / "a.txt", 11, reason);
        ASSERT_TRUE(contents.has_value()) << reason;
        EXPECT_EQ(*contents, std::string("hello\0world", 11));
        EXPECT_TRUE(reason.empty());
        const auto whole = form.read(folder / "binary", binary.size(), reason);
        ASSERT_TRUE(whole.has_value()) << reason;
        EXPECT_TRUE(*whole == binary);
        const auto wholeLarge = form.read(folder / "large", large.size(), reason);
        ASSERT_TRUE(wholeLarge.has_value()) << reason;
        EXPECT_TRUE(*wholeLarge == large);
        const auto empty = form.read(folder / "empty", 0, reason);
        ASSERT_TRUE(empty.has_value()) << reason;
        EXPECT_TRUE(empty->empty());
    }
    std::string reason;
    EXPECT_TRUE(CheckInputFile(folder / "a.txt", 11, reason)) << reason;
}

// A file that yields more than its measured size (here a kernel file measured
// as empty) is read whole within the cap, and refused once it passes the cap,
// never cut short and handed out as the whole file.
TEST(InputFileTest, AFileThatGrowsWhileReadIsCheckedAgainstItsCap) {
    const std::string path = "/proc/self/status";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
        GTEST_SKIP() << "no kernel status file measured as empty";
    }
    for (const ReadForm& form : kReadForms) {
        SCOPED_TRACE(form.name);
        std::string reason;
        const auto whole = form.read(path, 1 << 20, reason);
        ASSERT_TRUE(whole.has_value()) << reason;
        EXPECT_EQ(whole->rfind("Name:", 0), 0u);
        EXPECT_NE(whole->find("\nPid:"), std::string::npos);
        EXPECT_FALSE(form.read(path, 8, reason).has_value());
        EXPECT_EQ(reason, "is larger than 8 bytes");
    }
}

// The read system calls this process has made so far; -1 where the kernel
// does not count them.
long long ReadCallsSoFar() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long long value = 0;
    while (io >> name >> value) {
        if (name == "syscr:") return value;
    }
    return -1;
}

// Past the size measured at open, a file is read in large pieces, not a byte
// per system call: a file still growing reaches its cap in a few calls.
TEST(InputFileTest, AFileLargerThanItsMeasuredSizeIsReadInLargePieces) {
    const std::string path = "/proc/self/status";  // some KiB, measured as empty
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0 ||
        ReadCallsSoFar() < 0) {
        GTEST_SKIP() << "no kernel status file measured as empty, or no count of read calls";
    }
    for (const ReadForm& form : kReadForms) {
        SCOPED_TRACE(form.name);
        std::string reason;
        const long long before = ReadCallsSoFar();
        const auto whole = form.read(path, 1 << 20, reason);
        const long long calls = ReadCallsSoFar() - before;
        ASSERT_TRUE(whole.has_value()) << reason;
        ASSERT_GT(whole->size(), 500u);
        // The read of the counter itself, the open's few and the file's own.
        EXPECT_LT(calls, 20) << "for " << whole->size() << " bytes";
    }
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
        for (const ReadForm& form : kReadForms) {
            EXPECT_FALSE(form.read(c.path, 11, reason).has_value()) << form.name;
            EXPECT_EQ(reason, c.reason) << form.name;
        }
        EXPECT_FALSE(CheckInputFile(c.path, 11, reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(OpenInputFile(c.path, 11, reason), -1);
    }
}

}  // namespace input_file_test
}  // namespace platform
