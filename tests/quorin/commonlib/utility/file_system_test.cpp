/*
 * Checks file lookup, the current directory and folder creation against real temporary folders.
 * Each test that needs files builds its own TempFolder. For createDirectory() the return value and
 * the state of the disk are checked separately, because false can also mean that the folder was
 * already there.
 */
#include "quorin/commonlib/utility/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_files.h"

namespace commonlib::utility {
namespace file_system_test {

namespace fs = std::filesystem;

TEST(FileSystemTest, FileExists) {
    testsupport::TempFolder folder("quorin-files");
    testsupport::WriteWholeFile(folder / "image file.img", "x");
    testsupport::WriteWholeFile(folder / "empty", "");
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {folder / "image file.img", true},
        {folder / "empty", true},
        {folder / "missing.img", false},
        {folder.path(), false},  // a folder is no file
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fileExists(c.path), c.exists) << c.path;
}

TEST(FileSystemTest, CurrentDirectory) { EXPECT_EQ(currentDirectory(), fs::current_path().string()); }

TEST(FileSystemTest, CreateDirectoryNeverGoesThroughAShell) {
    testsupport::TempFolder folder("quorin-mkdir");
    // Blanks and shell characters are part of the name, and nothing runs.
    const std::string odd = folder / "out logs/a;touch pwned/$(id)`x`";
    // The slashes still separate levels, so this creates three nested folders: "out logs",
    // "a;touch pwned" and the one named with the substitution characters.
    EXPECT_TRUE(createDirectory(odd));
    EXPECT_TRUE(fs::is_directory(odd));
    EXPECT_FALSE(fs::exists(folder / "pwned"));
    // A shell would run touch in the working directory, so that place is checked too.
    EXPECT_FALSE(fs::exists("pwned"));
}

TEST(FileSystemTest, CreateDirectoryResults) {
    testsupport::TempFolder folder("quorin-mkdir");
    testsupport::WriteWholeFile(folder / "taken", "");
    struct Case {
        std::string path;
        bool created;
        std::string made;  // the folder that must exist afterwards
    };
    // The order matters: the first case creates "logs" and the second expects to find it.
    const Case cases[] = {
        {folder / "logs", true, folder / "logs"},
        {folder / "logs", false, folder / "logs"},          // exists already
        {folder / "a/b/c", true, folder / "a/b/c"},         // parents too
        {folder / "w\\x", true, folder / "w/x"},            // Windows separators
        {folder / "taken", false, ""},                      // a file of that name
        {folder / "taken/sub", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(createDirectory(c.path), c.created) << c.path;
        // An empty made means the case leaves no folder to look for.
        if (!c.made.empty()) {
            EXPECT_TRUE(fs::is_directory(c.made)) << c.made;
        }
    }
}

}  // namespace
}  // namespace commonlib::utility
