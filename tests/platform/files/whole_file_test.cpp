// A file stands at its name whole or not at all: what could not be written
// whole never reaches the name, and what stood there before stays as it was.
#include "platform/files/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fifo_rescue.h"
#include "support/file_size_limit.h"
#include "support/planted_entries.h"
#include "support/test_files.h"

namespace whole_file_test {

using platform::OutputFileError;
using platform::WholeFile;
using platform::WholeFileWrite;
using platform::WriteWholeOutputFile;
using testsupport::ReadWholeFile;

// The names in a folder, so a test sees that no fresh file was left behind.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

using testsupport::FileSizeLimit;

TEST(WholeFileTest, ReplacesARegularFileOrNothingAndRefusesAnythingElse) {
    testsupport::TempFolder folder{"orvane-whole-file"};
    const testsupport::PlantedEntries planted(folder.path(), "out");
    ASSERT_TRUE(planted.made);
    ASSERT_EQ(mkdir((folder / "a-folder").c_str(), 0700), 0);
    testsupport::WriteWholeFile(folder / "earlier.bin", "a longer earlier content");
    const std::vector<std::string> before = Names(folder.path());
    const struct {
        std::string path;
        const char* refusal;  // nullptr: written
    } cases[] = {
        {folder / "earlier.bin", nullptr},
        {folder / "new.bin", nullptr},
        {planted.link, "is a symbolic link"},
        {planted.fifo, "is not a regular file"},
        {folder / "a-folder", "is a folder"},
        {"/dev/null", "is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        OutputFileError error;
        testsupport::FifoRescue rescue(planted.fifo);
        const WholeFileWrite outcome = WriteWholeOutputFile(c.path, "bytes", 5, error);
        EXPECT_FALSE(rescue.Finish()) << "the write waited on a FIFO";
        if (c.refusal) {
            EXPECT_EQ(outcome, WholeFileWrite::kNotOpened);
            EXPECT_TRUE(error.refused);
            EXPECT_EQ(error.reason, c.refusal);
        } else {
            EXPECT_EQ(outcome, WholeFileWrite::kWritten) << error.reason;
            EXPECT_EQ(ReadWholeFile(c.path), "bytes");
        }
    }
    EXPECT_TRUE(planted.VictimUntouched());
    std::vector<std::string> expected = before;
    expected.push_back("new.bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder.path()), expected) << "no fresh file is left behind";

    OutputFileError error;
    EXPECT_EQ(WriteWholeOutputFile(folder / "no/such.bin", "bytes", 5, error), WholeFileWrite::kNotOpened);
    EXPECT_FALSE(error.refused);
    EXPECT_EQ(error.reason, "No such file or directory");
}

// Cut by a file-size limit anywhere (nothing in, one byte in, all but the last
// byte in): the name stays as it was, whether a file stood there or none did.
TEST(WholeFileTest, AFileCutShortNeverReachesItsName) {
    testsupport::TempFolder folder{"orvane-whole-file"};
    const std::string content(48, 'c');
    for (const bool earlier : {false, true}) {
        for (const rlim_t limit : {rlim_t{0}, rlim_t{1}, rlim_t{47}}) {
            SCOPED_TRACE(std::string(earlier ? "an earlier file, " : "no earlier file, ") + std::to_string(limit));
            const std::string path = folder / "config.bin";
            std::filesystem::remove(path);
            if (earlier) testsupport::WriteWholeFile(path, "earlier");
            OutputFileError error;
            WholeFileWrite outcome;
            {
                FileSizeLimit full(limit);
                outcome = WriteWholeOutputFile(path, content.data(), content.size(), error);
            }
            EXPECT_EQ(outcome, WholeFileWrite::kNotWritten);
            EXPECT_EQ(error.code, EFBIG);
            EXPECT_EQ(error.reason, "File too large");
            if (earlier) {
                EXPECT_EQ(ReadWholeFile(path), "earlier");
                EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"config.bin"});
            } else {
                EXPECT_TRUE(Names(folder.path()).empty()) << "nothing at the name, no fresh file left";
            }
        }
    }
}

// A file streamed over a while: until it is put in place the name keeps what
// it had; a file dropped, or one whose name was taken by a folder meanwhile,
// never gets there and leaves nothing behind.
TEST(WholeFileTest, AStreamedFileReachesItsNameOnlyWhenPutThere) {
    testsupport::TempFolder folder{"orvane-whole-file"};
    const std::string path = folder / "report.txt";
    testsupport::WriteWholeFile(path, "earlier");
    OutputFileError error;
    {
        WholeFile file;
        ASSERT_TRUE(file.Open(path, error)) << error.reason;
        EXPECT_EQ(file.path(), path);
        ASSERT_TRUE(platform::WriteAllBytes(file.fd(), "new report", 10));
        EXPECT_EQ(ReadWholeFile(path), "earlier");
        EXPECT_EQ(Names(folder.path()).size(), 2u);
        file.Discard();
        EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"report.txt"});
    }
    {
        WholeFile file;
        ASSERT_TRUE(file.Open(path, error)) << error.reason;
        ASSERT_TRUE(platform::WriteAllBytes(file.fd(), "dropped", 7));
    }
    EXPECT_EQ(ReadWholeFile(path), "earlier") << "a file never put in place is dropped";
    EXPECT_EQ(Names(folder.path()), std::vector<std::string>{"report.txt"});
    {
        WholeFile file;
        ASSERT_TRUE(file.Open(path, error)) << error.reason;
        ASSERT_TRUE(platform::WriteAllBytes(file.fd(), "new report", 10));
        EXPECT_TRUE(file.Commit(error)) << error.reason;
        EXPECT_EQ(ReadWholeFile(path), "new report");
    }
    const std::string taken = folder / "taken.txt";
    WholeFile file;
    ASSERT_TRUE(file.Open(taken, error)) << error.reason;
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    EXPECT_FALSE(file.Commit(error));
    EXPECT_TRUE(error.refused);
    EXPECT_EQ(error.reason, "is a folder");
    EXPECT_TRUE(std::filesystem::is_empty(taken));
    EXPECT_EQ(Names(folder.path()), (std::vector<std::string>{"report.txt", "taken.txt"}));
}

// A name as long as a file name may be still gets its fresh file beside it.
TEST(WholeFileTest, ALongNameIsWrittenToo) {
    testsupport::TempFolder folder{"orvane-whole-file"};
    const std::string path = folder / std::string(255, 'n');
    OutputFileError error;
    EXPECT_EQ(WriteWholeOutputFile(path, "bytes", 5, error), WholeFileWrite::kWritten) << error.reason;
    EXPECT_EQ(ReadWholeFile(path), "bytes");
    EXPECT_EQ(Names(folder.path()).size(), 1u);
}

}  // namespace whole_file_test
