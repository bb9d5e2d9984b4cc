/*
 * Loads the real device libraries by their Windows names and checks the loader's state after
 * success, failure, reloading and unloading. load() maps the name to a file in the program's
 * folder, after which moduleInfo() and symbol() answer for that module. Whenever nothing is
 * loaded, symbol() gives null, and after a failed load() loadError() tells why.
 */
#include "quorin/commonlib/utility/library_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace commonlib::utility {
namespace library_loader_test {

// Made canonical because the module paths are compared as text, and a symbolic link or ".." in the
// configured folder would make equal places differ.
const std::string kBinFolder = std::filesystem::canonical(ORVANE_BIN_DIR).string();

TEST(LibraryLoaderTest, WithoutANameNothingLoads) {
    LibraryLoader empty("");
    EXPECT_FALSE(empty.load());
    EXPECT_FALSE(empty.isLoaded());
    // A null name is taken as an empty one, so fileName() stays usable.
    LibraryLoader null(static_cast<const char*>(nullptr));
    EXPECT_EQ(null.fileName(), "");
    EXPECT_FALSE(null.load());
    EXPECT_EQ(null.symbol("Tplx_Destroy"), nullptr);
}

TEST(LibraryLoaderTest, LoadsBothDeviceLibrariesFromTheProgramsFolder) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {{"TplxApi.dll", "libTplxApi.so"}, {"Orvane.Kelvo.dll", "libOrvane.Kelvo.so"}};
    for (const auto& c : cases) {
        LibraryLoader loader(c.name);
        ASSERT_TRUE(loader.load()) << c.name << ": " << loader.loadError();
        EXPECT_TRUE(loader.isLoaded());
        EXPECT_EQ(loader.loadError(), "");
        EXPECT_EQ(loader.moduleInfo().path, kBinFolder + "/" + c.file);
        EXPECT_EQ(loader.moduleInfo().directory, kBinFolder + "/");
        EXPECT_EQ(loader.moduleInfo().fileName, c.file);
        EXPECT_NE(loader.symbol("Tplx_ReadRegister8Data"), nullptr);
        EXPECT_EQ(loader.symbol("Tplx_NoSuchFunction"), nullptr);
    }
}

TEST(LibraryLoaderTest, LoadingAgainFreesTheFirstModule) {
    LibraryLoader loader("TplxApi.dll");
    EXPECT_TRUE(loader.unload());  // nothing loaded yet
    ASSERT_TRUE(loader.load());
    // Loading twice must not need two unloads: the single unload() below leaves nothing loaded.
    ASSERT_TRUE(loader.load());
    EXPECT_TRUE(loader.isLoaded());
    EXPECT_TRUE(loader.unload());
    EXPECT_FALSE(loader.isLoaded());
    EXPECT_EQ(loader.symbol("Tplx_Destroy"), nullptr);
    // Unloading with nothing loaded counts as success, so repeated calls are harmless.
    EXPECT_TRUE(loader.unload());
}

TEST(LibraryLoaderTest, ALibraryThatCannotLoadLeavesNothingLoaded) {
    for (const char* name : {"QuorinAbsent.dll", "QuorinBrokenTplx.dll"}) {
        LibraryLoader loader(name);
        EXPECT_FALSE(loader.load()) << name;
        EXPECT_FALSE(loader.isLoaded()) << name;
        EXPECT_NE(loader.loadError(), "") << name;
        EXPECT_EQ(loader.moduleInfo().path, "") << name;
    }
}

}  // namespace
}  // namespace commonlib::utility
