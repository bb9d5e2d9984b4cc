#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kelvo/version.h"
#include "tests/kelvo/kelvo_test_env.h"
#include "platform/library/file_version.h"
#include "support/test_files.h"

namespace library_load_test {

std::string LibraryPath() {
    return std::string(ORVANE_BIN_DIR) + "/libOrvane.Kelvo.so";
}

bool Built() {
    struct stat info {};
    return stat(LibraryPath().c_str(), &info) == 0;
}

TEST(KelvoLibraryTest, FileCarriesTheLibraryVersion) {
    if (!Built()) GTEST_SKIP() << LibraryPath() << " is not built";
    auto result = platform::ReadFileVersion(LibraryPath());
    ASSERT_TRUE(result.ok()) << result.text;
    EXPECT_EQ(result.version.ToString(), "1.0.118.0");
}

// Loaded with the log switched on through the registry (no configuration file
// beside this program), the library writes its banner and version to the
// debugger output, answers its version, and unloads cleanly, repeatedly.
TEST(KelvoLibraryTest, LoadLogsVersionAndAnswersIt) {
    if (!Built()) GTEST_SKIP() << LibraryPath() << " is not built";
    testsupport::TempFolder folder("kelvo-load");
    testsupport::WriteWholeFile(folder / "registry.ini",
                                "[Software\\Orvane\\Kelvo]\nLogEnable=dword:0x00000001\n");
    kelvotest::ScopedEnv registry("ORVANE_REGISTRY", folder / "registry.ini");
    kelvotest::ScopedEnv output("ORVANE_DEBUG_OUTPUT", folder / "debug.txt");
    // A copy of its own: another test of this program may keep the library loaded
    // for the life of the process, and a loaded library starts (and logs) only once.
    const std::string copy = folder / "libOrvane.Kelvo.so";
    testsupport::WriteWholeFile(copy, testsupport::ReadWholeFile(LibraryPath()));
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto getVersion = reinterpret_cast<void (*)(kelvo::DllVersion*)>(dlsym(library, "GetDllVersionEx"));
        auto tplxVersion = reinterpret_cast<void (*)(uint32_t*, uint32_t*, uint32_t*, uint32_t*)>(
            dlsym(library, "Tplx_GetDllVersionEx"));
        ASSERT_NE(getVersion, nullptr);
        ASSERT_NE(tplxVersion, nullptr);
        kelvo::DllVersion version{9, 9, 9, 9};
        getVersion(&version);
        EXPECT_EQ(version.major, 1u);
        EXPECT_EQ(version.minor, 0u);
        EXPECT_EQ(version.build, 118u);
        EXPECT_EQ(version.revision, 0u);
        uint32_t major = 0, minor = 9, build = 0, revision = 9;
        tplxVersion(&major, &minor, &build, &revision);
        EXPECT_EQ(major, 1u);
        EXPECT_EQ(build, 118u);
        tplxVersion(nullptr, nullptr, nullptr, nullptr);  // tolerated
        EXPECT_EQ(dlclose(library), 0);
    }
    std::string text = testsupport::ReadWholeFile(folder / "debug.txt");
    EXPECT_NE(text.find("[Kelvo] Finding config file at \""), std::string::npos) << text;
    EXPECT_NE(text.find(" Kelvo DLL version: 1.0.118.0\n"), std::string::npos) << text;
}

}  // namespace
