/*
 * Checks which file an address belongs to, using addresses in the test program, a loaded plugin,
 * the C library and no module at all, and how a folder is cut from a path.
 */
#include "platform/library/module_path.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/library/loader.h"

namespace module_path_test {

// Resolves symbolic links so that different spellings of one file compare equal, and gives the
// path back unchanged if that fails.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

// Only its address is used, as one that surely lies in the program.
int FunctionInTheProgram() {
    return 1;
}

TEST(ModulePathTest, ProgramPathIsTheTestProgramInTheBinFolder) {
    const std::string path = platform::ProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    // On Linux this link leads to the running executable, an answer that does not depend on how
    // the program was started.
    EXPECT_EQ(path, Resolved("/proc/self/exe"));
    EXPECT_EQ(platform::ProgramFolder(), Resolved(ORVANE_BIN_DIR));
    EXPECT_EQ(path.substr(path.find_last_of('/') + 1), "platform_tests");
}

TEST(ModulePathTest, TheProgramItselfIsNamedByItsPathNotByArgv0) {
    EXPECT_EQ(platform::ModulePath(reinterpret_cast<const void*>(&FunctionInTheProgram)),
              platform::ProgramPath());
    // The platform code is linked into this program, so it is the current module.
    EXPECT_EQ(platform::CurrentModulePath(), platform::ProgramPath());
    EXPECT_EQ(platform::CurrentModuleFolder(), platform::ProgramFolder());
}

TEST(ModulePathTest, AnAddressInALoadedLibraryNamesThatLibrary) {
    platform::Library library("OrvaneTestPlugin.dll");
    ASSERT_TRUE(library.IsLoaded()) << library.error().text;
    void* symbol = library.Symbol("OrvaneTestPluginTwice");
    ASSERT_NE(symbol, nullptr);
    // The address is looked up while library is in scope. Once it is unloaded, the address would
    // no longer belong to a module.
    EXPECT_EQ(Resolved(platform::ModulePath(symbol)), Resolved(ORVANE_BIN_DIR "/libOrvaneTestPlugin.so"));
    EXPECT_EQ(Resolved(platform::ModuleFolder(symbol)), Resolved(ORVANE_BIN_DIR));
}

TEST(ModulePathTest, AnAddressInTheCLibraryNamesAnAbsolutePath) {
    const std::string path = platform::ModulePath(reinterpret_cast<const void*>(&getpid));
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.find("libc.so"), std::string::npos) << path;
}

TEST(ModulePathTest, AnAddressOutsideEveryModuleGivesNoPath) {
    // The stack is mapped memory but belongs to no loaded file.
    int onTheStack = 0;
    EXPECT_EQ(platform::ModulePath(&onTheStack), "");
    EXPECT_EQ(platform::ModulePath(nullptr), "");
    EXPECT_EQ(platform::ModuleFolder(nullptr), "");
}

TEST(ModulePathTest, FolderOfCutsTheLastComponent) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // The root keeps its slash, a bare name has no folder, and a trailing slash counts as an empty
    // last component, so "/a/b/" gives "/a/b".
    const Case cases[] = {{"/a/b/c.so", "/a/b"}, {"/c", "/"},      {"c", ""}, {"", ""},
                          {"a/b", "a"},          {"/a/b/", "/a/b"}};
    for (const Case& c : cases) EXPECT_EQ(platform::FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
