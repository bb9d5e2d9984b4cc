// Files the programs write: only a regular file is written into; a link at the
// name is never followed, a FIFO never waited on, a device never opened.
#include "platform/files/output_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "support/fifo_rescue.h"
#include "support/test_files.h"

namespace output_file_test {

using platform::OpenOutputFile;
using platform::OutputFileError;
using platform::OutputFileMode;
using platform::OutputFileOptions;
using testsupport::FifoRescue;
using testsupport::ReadWholeFile;

std::string ReadLink(const std::string& path) {
    char target[4096];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string() : std::string(target, static_cast<size_t>(length));
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// What stands under the name before the open.
enum class Entry { kRegular, kMissing, kLinkToFile, kDanglingLink, kFifo, kFolder, kDevice };

struct Case {
    const char* name;
    Entry entry;
    OutputFileMode mode;
    const char* refusal;  // nullptr: opened
    int code;
};

class OutputFileEntryTest : public ::testing::Test {
  protected:
    // Makes the entry; returns the path to open.
    std::string Make(Entry entry) {
        const std::string path = folder_ / "out.txt";
        switch (entry) {
            case Entry::kRegular:
                testsupport::WriteWholeFile(path, "old");
                break;
            case Entry::kMissing:
                break;
            case Entry::kLinkToFile:
                EXPECT_EQ(symlink(victim_.c_str(), path.c_str()), 0);
                break;
            case Entry::kDanglingLink:
                EXPECT_EQ(symlink((folder_ / "nowhere.txt").c_str(), path.c_str()), 0);
                break;
            case Entry::kFifo:
                EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
                break;
            case Entry::kFolder:
                EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
                break;
            case Entry::kDevice:
                return "/dev/null";
        }
        return path;
    }

    testsupport::TempFolder folder_{"orvane-output-file"};
    const std::string victim_ = folder_ / "victim.txt";
};

class OutputFileTableTest : public OutputFileEntryTest, public ::testing::WithParamInterface<Case> {};

TEST_P(OutputFileTableTest, OnlyARegularFileIsWrittenInto) {
    const Case& c = GetParam();
    testsupport::WriteWholeFile(victim_, "victim");
    const std::string path = Make(c.entry);
    OutputFileOptions options;
    options.mode = c.mode;
    OutputFileError error;
    FifoRescue rescue(path);
    const int fd = OpenOutputFile(path, options, error);
    EXPECT_FALSE(rescue.Finish()) << "the open waited on a FIFO";
    if (c.refusal) {
        EXPECT_LT(fd, 0);
        EXPECT_TRUE(error.refused);
        EXPECT_EQ(error.reason, c.refusal);
        EXPECT_EQ(error.code, c.code);
        if (c.entry == Entry::kLinkToFile || c.entry == Entry::kDanglingLink) {
            EXPECT_FALSE(ReadLink(path).empty()) << "the link stays as it was";
        }
    } else {
        ASSERT_GE(fd, 0) << error.reason;
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "writes block as on any file";
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_TRUE(platform::WriteAllBytes(fd, "new", 3));
        close(fd);
        const bool appended = c.mode == OutputFileMode::kAppend && c.entry == Entry::kRegular;
        EXPECT_EQ(ReadWholeFile(path), appended ? "oldnew" : "new");
        EXPECT_TRUE(IsRegularFile(path));
    }
    // Nothing is ever written where a link points, nor made there.
    EXPECT_EQ(ReadWholeFile(victim_), "victim");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere.txt"));
}

constexpr OutputFileMode kTruncate = OutputFileMode::kTruncate;
constexpr OutputFileMode kAppend = OutputFileMode::kAppend;

INSTANTIATE_TEST_SUITE_P(
    Entries, OutputFileTableTest,
    ::testing::Values(
        Case{"RegularTruncated", Entry::kRegular, kTruncate, nullptr, 0},
        Case{"RegularAppended", Entry::kRegular, kAppend, nullptr, 0},
        Case{"MissingCreated", Entry::kMissing, kTruncate, nullptr, 0},
        Case{"MissingCreatedForAppending", Entry::kMissing, kAppend, nullptr, 0},
        Case{"LinkToAFile", Entry::kLinkToFile, kTruncate, "is a symbolic link", ELOOP},
        Case{"LinkToAFileForAppending", Entry::kLinkToFile, kAppend, "is a symbolic link", ELOOP},
        Case{"DanglingLink", Entry::kDanglingLink, kTruncate, "is a symbolic link", ELOOP},
        Case{"Fifo", Entry::kFifo, kTruncate, "is not a regular file", EINVAL},
        Case{"FifoForAppending", Entry::kFifo, kAppend, "is not a regular file", EINVAL},
        Case{"Folder", Entry::kFolder, kTruncate, "is a folder", EISDIR},
        Case{"Device", Entry::kDevice, kTruncate, "is not a regular file", EINVAL},
        Case{"DeviceForAppending", Entry::kDevice, kAppend, "is not a regular file", EINVAL}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A file made anew is made only where nothing stands: whatever is there (even a
// dangling link) fails the open and stays as it was; nothing is made where a
// link points.
TEST_F(OutputFileEntryTest, ANewFileIsMadeOnlyWhereNothingStands) {
    OutputFileOptions options;
    options.mode = OutputFileMode::kCreateNew;
    for (const Entry entry : {Entry::kRegular, Entry::kLinkToFile, Entry::kDanglingLink, Entry::kFifo, Entry::kFolder,
                              Entry::kDevice}) {
        SCOPED_TRACE(static_cast<int>(entry));
        testsupport::WriteWholeFile(victim_, "victim");
        const std::string path = Make(entry);
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        OutputFileError error;
        FifoRescue rescue(path);
        EXPECT_LT(OpenOutputFile(path, options, error), 0);
        EXPECT_FALSE(rescue.Finish()) << "the open waited on a FIFO";
        EXPECT_EQ(error.code, EEXIST);
        EXPECT_FALSE(error.refused);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (entry == Entry::kRegular) {
            EXPECT_EQ(ReadWholeFile(path), "old");
        }
        EXPECT_EQ(ReadWholeFile(victim_), "victim");
        EXPECT_FALSE(std::filesystem::exists(folder_ / "nowhere.txt"));
        if (path != "/dev/null") std::filesystem::remove(path);
    }
    OutputFileError error;
    const int fd = OpenOutputFile(folder_ / "out.txt", options, error);
    ASSERT_GE(fd, 0) << error.reason;
    EXPECT_TRUE(platform::WriteAllBytes(fd, "new", 3));
    close(fd);
    EXPECT_EQ(ReadWholeFile(folder_ / "out.txt"), "new");
}

TEST(OutputFileTest, AMissingFolderIsTheSystemsReasonNotARefusal) {
    testsupport::TempFolder folder{"orvane-output-file"};
    OutputFileError error;
    EXPECT_LT(OpenOutputFile(folder / "no/such.txt", OutputFileOptions{}, error), 0);
    EXPECT_FALSE(error.refused);
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.reason, "No such file or directory");
    EXPECT_LT(OpenOutputFile("", OutputFileOptions{}, error), 0);
    EXPECT_EQ(error.code, ENOENT);
}

// The trace output alone takes a FIFO, and only while somebody reads it.
TEST(OutputFileTest, AFifoIsTakenForTracesOnlyWithAReader) {
    testsupport::TempFolder folder{"orvane-output-file"};
    const std::string fifo = folder / "trace.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    OutputFileOptions options;
    options.mode = OutputFileMode::kAppend;
    options.fifoWithReader = true;
    OutputFileError error;
    {
        FifoRescue rescue(fifo);
        EXPECT_LT(OpenOutputFile(fifo, options, error), 0);
        EXPECT_FALSE(rescue.Finish()) << "the open waited for a reader";
    }
    EXPECT_TRUE(error.refused);
    EXPECT_EQ(error.code, ENXIO);
    EXPECT_EQ(error.reason, "is a FIFO that nobody reads");

    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const int fd = OpenOutputFile(fifo, options, error);
    ASSERT_GE(fd, 0) << error.reason;
    EXPECT_TRUE(platform::WriteAllBytes(fd, "line\n", 5));
    char got[16] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 5);
    EXPECT_STREQ(got, "line\n");
    close(fd);
    close(reader);
}

// A finished temporary replaces only a regular file or nothing; a link or a
// FIFO under the final name stays, and so does the temporary.
TEST(OutputFileTest, ATemporaryIsRenamedOnlyOntoAFileOrNothing) {
    testsupport::TempFolder folder{"orvane-output-file"};
    const std::string temporary = folder / "log.partial";
    const std::string victim = folder / "victim.txt";
    testsupport::WriteWholeFile(victim, "victim");
    struct Target {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* refusal;
    } targets[] = {
        {"missing", [](const std::string&) {}, nullptr},
        {"regular", [](const std::string& path) { testsupport::WriteWholeFile(path, "earlier"); }, nullptr},
        {"link", [&victim](const std::string& path) { ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0); },
         "is a symbolic link"},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
        {"folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }, "is a folder"},
    };
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        const std::string path = folder / (std::string(target.name) + ".log");
        target.make(path);
        testsupport::WriteWholeFile(temporary, "log");
        OutputFileError error;
        const bool renamed = platform::RenameOutputFile(temporary, path, error);
        if (target.refusal) {
            EXPECT_FALSE(renamed);
            EXPECT_TRUE(error.refused);
            EXPECT_EQ(error.reason, target.refusal);
            EXPECT_TRUE(IsRegularFile(temporary));
            EXPECT_FALSE(IsRegularFile(path));
        } else {
            EXPECT_TRUE(renamed) << error.reason;
            EXPECT_EQ(ReadWholeFile(path), "log");
            EXPECT_FALSE(std::filesystem::exists(temporary));
        }
    }
    EXPECT_EQ(ReadWholeFile(victim), "victim");
}

}  // namespace output_file_test
