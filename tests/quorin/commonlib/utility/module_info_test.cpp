/*
 * Checks how a path is split into folder and file name, what the running program reports about
 * itself, and how a version stamp is read from a library file. The split is pure text work and
 * needs no file, while the other tests use the files in the program's folder.
 */
#include "quorin/commonlib/utility/module_info.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "quorin/commonlib/utility/file_version.h"

namespace commonlib::utility {
namespace module_info_test {

const std::string kBinFolder = std::filesystem::canonical(ORVANE_BIN_DIR).string();

TEST(ModuleInfoTest, SplitsAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* directory;
        const char* fileName;
    };
    // Both kinds of separator count and the last one wins, whichever it is: "a/b\c" splits after
    // the backslash. The folder keeps its separator, so folder plus file name gives the path
    // again.
    const Case cases[] = {
        {"C:\\tools\\reader\\lib.dll", "C:\\tools\\reader\\", "lib.dll"},
        {"/opt/reader/libTplxApi.so", "/opt/reader/", "libTplxApi.so"},
        {"lib.dll", "", "lib.dll"},
        {"/Quorin", "/", "Quorin"},
        {"a/b\\c", "a/b\\", "c"},
        {"a\\b/c", "a\\b/", "c"},
        {"folder/", "folder/", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const ModuleInfo info = moduleInfoOf(c.path);
        EXPECT_EQ(info.path, c.path);
        EXPECT_EQ(info.directory, c.directory) << c.path;
        EXPECT_EQ(info.fileName, c.fileName) << c.path;
    }
}

TEST(ModuleInfoTest, TheProgramsOwnFile) {
    ModuleInfo info;
    ASSERT_TRUE(moduleInformation(info));
    EXPECT_EQ(info.path, kBinFolder + "/quorin_tests");
    EXPECT_EQ(info.directory, kBinFolder + "/");
    EXPECT_EQ(info.fileName, "quorin_tests");
    EXPECT_EQ(programModuleInfo().path, info.path);
    // Equal addresses show that each call returns the same object, not a fresh copy.
    EXPECT_EQ(&programModuleInfo(), &programModuleInfo());  // kept for the run
}

TEST(FileVersionTest, ReadsTheStampOfADeliverable) {
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
    fileVersion(kBinFolder + "/libOrvane.Kelvo.so", major, minor, build, revision);
    EXPECT_EQ(major, 1u);
    EXPECT_EQ(minor, 0u);
    EXPECT_EQ(build, 118u);
    EXPECT_EQ(revision, 0u);
}

TEST(FileVersionTest, LeavesTheOutputsWhenThereIsNoVersion) {
    // A missing file, an empty path and a folder all have no version to read.
    for (const std::string& path : {kBinFolder + "/no-such-file.so", std::string(), kBinFolder}) {
        // The sevens are markers: fileVersion() reports no failure here, so callers see it only by
        // their own starting values staying put.
        FileVersion version{7, 7, 7, 7};
        fileVersion(path, version);
        EXPECT_EQ(version.major, 7u) << path;
        EXPECT_EQ(version.minor, 7u) << path;
        EXPECT_EQ(version.build, 7u) << path;
        EXPECT_EQ(version.revision, 7u) << path;
    }
}

}  // namespace
}  // namespace commonlib::utility
