/*
 * Loads real libraries from the build's bin folder and checks how names are mapped, where they are
 * searched for, which error each failure gives and who owns a handle. The free functions are
 * tested with handles the test releases itself, while the Library class releases its own. A second
 * group of tests goes through a helper library in a subfolder, so that the folder of the calling
 * library takes part in the search. The tests share one process, so a handle that is not released
 * can affect a later test.
 */
#include "platform/library/loader.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace loader_test {

using platform::LibraryStatus;

// Paths are compared after symbolic links and dots are resolved, since the loader and the build
// may spell the same file differently. If realpath fails, the path comes back unchanged and shows
// up in the failure message.
std::string Resolved(const std::string& path) {
    char buffer[PATH_MAX];
    return realpath(path.c_str(), buffer) != nullptr ? buffer : path;
}

TEST(LibraryTest, DllNamesMapToSharedObjectNames) {
    struct Case {
        const char* name;
        const char* file;
    };
    // A ".dll" at the very end is replaced by ".so", and "lib" goes before the last path
    // component, not before the whole path. A name without that ending stays as it is: "dll" has
    // no dot, and in "dir.dll/plugin.so" the ending belongs to the folder.
    const Case cases[] = {
        {"TplxApi.dll", "libTplxApi.so"},
        {"Orvane.Kelvo.dll", "libOrvane.Kelvo.so"},
        {"WinUsb.DLL", "libWinUsb.so"},  // Windows names are not case-sensitive
        {"libm.so.6", "libm.so.6"},
        {"Orvane.Kelvo", "Orvane.Kelvo"},
        {"/opt/orvane/TplxApi.dll", "/opt/orvane/libTplxApi.so"},
        {"dir.dll/plugin.so", "dir.dll/plugin.so"},
        {"dll", "dll"},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::LibraryFileName(c.name), c.file) << c.name;
}

TEST(LibraryTest, LoadsByDllNameFromTheProgramFolderAndCallsASymbol) {
    platform::LoadedLibrary loaded = platform::LoadLibrary("OrvaneTestPlugin.dll");
    ASSERT_NE(loaded.handle, nullptr) << loaded.error.text;
    EXPECT_TRUE(loaded.error.ok());
    EXPECT_EQ(Resolved(loaded.path), Resolved(ORVANE_BIN_DIR "/libOrvaneTestPlugin.so"));

    platform::LibraryError error;
    // The symbol comes back as a plain pointer, so the cast must match the function's real
    // signature. The pointer is good only until the library is freed below.
    auto twice =
        reinterpret_cast<int (*)(int)>(platform::FindSymbol(loaded.handle, "OrvaneTestPluginTwice", &error));
    ASSERT_NE(twice, nullptr) << error.text;
    EXPECT_TRUE(error.ok());
    EXPECT_EQ(twice(21), 42);
    platform::FreeLibrary(loaded.handle);
}

TEST(LibraryTest, AMissingLibraryIsNotFoundWithTheLoaderText) {
    platform::LoadedLibrary loaded = platform::LoadLibrary("NoSuchOrvaneLibrary.dll");
    EXPECT_EQ(loaded.handle, nullptr);
    EXPECT_EQ(loaded.error.status, LibraryStatus::kNotFound);
    // The message has to contain both the name the caller asked for and, below, the file name it
    // was mapped to.
    EXPECT_NE(loaded.error.text.find("\"NoSuchOrvaneLibrary.dll\" not found"), std::string::npos)
        << loaded.error.text;
    // The system loader's own words stay in the text.
    EXPECT_NE(loaded.error.text.find("libNoSuchOrvaneLibrary.so"), std::string::npos) << loaded.error.text;
    EXPECT_NE(loaded.error.text.find("No such file"), std::string::npos) << loaded.error.text;
}

TEST(LibraryTest, ALoadedLibraryIsFoundByNameAndNothingIsLoadedOtherwise) {
    // The lookup gives null and does not try to load anything.
    EXPECT_EQ(platform::FindLoadedLibrary("OrvaneTestNeverBuilt.dll"), nullptr);
    EXPECT_EQ(platform::FindLoadedLibrary(""), nullptr);
    platform::Library library(ORVANE_BIN_DIR "/libOrvaneTestPlugin.so");
    ASSERT_TRUE(library.IsLoaded()) << library.error().text;
    // Loaded by full path but found by its DLL name, with the same handle.
    platform::LibraryHandle found = platform::FindLoadedLibrary("OrvaneTestPlugin.dll");
    EXPECT_EQ(found, library.handle());
    // The handle found counts as a reference of its own and has to be freed. The owner's reference
    // remains, which the symbol lookup below shows.
    platform::FreeLibrary(found);
    EXPECT_NE(library.Symbol("OrvaneTestPluginTwice"), nullptr);
}

TEST(LibraryTest, AnEmptyNameIsRefused) {
    platform::LoadedLibrary loaded = platform::LoadLibrary("");
    EXPECT_EQ(loaded.handle, nullptr);
    // The status is not kNotFound: the name is refused as an argument.
    EXPECT_EQ(loaded.error.status, LibraryStatus::kInvalidArgument);
}

TEST(LibraryTest, AMissingSymbolIsAnErrorNotACrash) {
    platform::Library library("OrvaneTestPlugin.dll");
    ASSERT_TRUE(library.IsLoaded()) << library.error().text;
    // One error object serves both lookups, so the second has to overwrite what the first left in
    // it.
    platform::LibraryError error;
    EXPECT_EQ(library.Symbol("Tplx_NoSuchFunction", &error), nullptr);
    EXPECT_EQ(error.status, LibraryStatus::kSymbolNotFound);
    EXPECT_NE(error.text.find("\"Tplx_NoSuchFunction\" not found"), std::string::npos) << error.text;
    // A later successful lookup clears the error.
    EXPECT_NE(library.FunctionNamed<int (*)(int)>("OrvaneTestPluginTwice", &error), nullptr);
    EXPECT_TRUE(error.ok());
}

TEST(LibraryTest, LookupsWithoutALibraryOrANameAreRefused) {
    platform::LibraryError error;
    // To glibc's dlsym a null handle means a search through everything loaded, so it must be
    // refused before it gets there.
    EXPECT_EQ(platform::FindSymbol(nullptr, "OrvaneTestPluginTwice", &error), nullptr);
    EXPECT_EQ(error.status, LibraryStatus::kInvalidArgument);
    platform::Library library("OrvaneTestPlugin.dll");
    ASSERT_TRUE(library.IsLoaded()) << library.error().text;
    EXPECT_EQ(library.Symbol("", &error), nullptr);
    EXPECT_EQ(error.status, LibraryStatus::kInvalidArgument);
    // The error argument may be left out, even when the lookup fails.
    EXPECT_EQ(library.Symbol(nullptr), nullptr);
    platform::Library empty;
    EXPECT_EQ(empty.Symbol("OrvaneTestPluginTwice", &error), nullptr);
    EXPECT_EQ(error.status, LibraryStatus::kInvalidArgument);
    // Freeing a null handle must be harmless.
    platform::FreeLibrary(nullptr);
}

TEST(LibraryTest, ANameWithAPathIsLoadedFromThatPathOnly) {
    platform::Library byPath(ORVANE_BIN_DIR "/libOrvaneTestPlugin.so");
    EXPECT_TRUE(byPath.IsLoaded()) << byPath.error().text;

    // The plugin sits beside the program, but a path elsewhere must not fall back to it.
    char folder[] = "/tmp/orvane-library-test-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template has to be a writable array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    platform::LoadedLibrary missing = platform::LoadLibrary(std::string(folder) + "/OrvaneTestPlugin.dll");
    EXPECT_EQ(missing.handle, nullptr);
    EXPECT_EQ(missing.error.status, LibraryStatus::kNotFound) << missing.error.text;
    // The DLL name is still mapped to its .so name inside the given folder, and the message names
    // that file.
    EXPECT_NE(missing.error.text.find("libOrvaneTestPlugin.so"), std::string::npos) << missing.error.text;
    rmdir(folder);
}

TEST(LibraryTest, AFileThatIsNoLibraryFailsToLoadWithTheLoaderText) {
    char path[] = "/tmp/orvane-library-test-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char junk[] = "this is not a shared object, but it is long enough to be read as one";
    // With its terminator the text has 69 bytes, more than the 64 of a 64-bit ELF header, so the
    // loader has a full header's worth of bytes to reject.
    ASSERT_EQ(write(fd, junk, sizeof(junk)), static_cast<ssize_t>(sizeof(junk)));
    close(fd);
    platform::LoadedLibrary loaded = platform::LoadLibrary(path);
    unlink(path);
    EXPECT_EQ(loaded.handle, nullptr);
    // The file exists but is refused, which is a different status from a file that is not there.
    EXPECT_EQ(loaded.error.status, LibraryStatus::kLoadFailed);
    EXPECT_NE(loaded.error.text.find("could not be loaded: "), std::string::npos) << loaded.error.text;
    EXPECT_NE(loaded.error.text.find(path), std::string::npos) << loaded.error.text;
}

TEST(LibraryTest, ARefusedFileInAFolderIsReportedWithItsLoaderText) {
    // Unique per process: the test programs may run side by side.
    const std::string stem = "OrvaneJunk" + std::to_string(getpid());
    const std::string path = std::string(ORVANE_BIN_DIR) + "/lib" + stem + ".so";
    {
        // Closed again before the load, so that the text is on disk and not in the stream's
        // buffer.
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("not a shared object at all, just some text of reasonable length", file);
        std::fclose(file);
    }
    platform::LoadedLibrary loaded = platform::LoadLibrary(stem + ".dll");
    // Removed before the checks, so that no junk library stays in the shared bin folder.
    unlink(path.c_str());
    EXPECT_EQ(loaded.handle, nullptr);
    // The search could go on after this file and end in "not found". The refusal must win, with
    // the path of the file that caused it.
    EXPECT_EQ(loaded.error.status, LibraryStatus::kLoadFailed);
    EXPECT_NE(loaded.error.text.find(path), std::string::npos) << loaded.error.text;
}

TEST(LibraryTest, TheSystemLoaderIsAskedLast) {
    platform::Library math("libm.so.6");
    ASSERT_TRUE(math.IsLoaded()) << math.error().text;
    EXPECT_NE(math.Symbol("cos"), nullptr);
    // Only a bare name was given, so the full path must come from the loader.
    EXPECT_EQ(math.path().front(), '/') << math.path();
}

// libOrvaneTestLoader.so lives in bin/loader/ with its own copy of the platform
// code and loads libraries for us from there.
class CallingLibraryTest : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so the tests can use call_ without
    // checking it.
    void SetUp() override {
        loader_ = platform::Library(ORVANE_BIN_DIR "/loader/libOrvaneTestLoader.so");
        ASSERT_TRUE(loader_.IsLoaded()) << loader_.error().text;
        // The function returns the answer of the library it loaded, or a negative code. It fills
        // the buffer with the path of that library, or with the error text.
        call_ = loader_.FunctionNamed<int (*)(const char*, char*, size_t)>("OrvaneTestLoaderCall");
        ASSERT_NE(call_, nullptr);
    }

    // Keeps the helper library loaded for the whole test. call_ points into it and must not be
    // used after it is released.
    platform::Library loader_;
    int (*call_)(const char*, char*, size_t) = nullptr;
    // Starts as zeros, so printing it in a failure message is fine even if the call wrote nothing.
    char text_[512] = {};
};

TEST_F(CallingLibraryTest, ALibraryBesideTheCallingLibraryIsFound) {
    // Not beside the program and unknown to the system loader...
    platform::LoadedLibrary direct = platform::LoadLibrary("OrvaneTestNeighbour.dll");
    // This first half shows that the success below comes from the calling library's folder and not
    // from the usual search.
    EXPECT_EQ(direct.error.status, LibraryStatus::kNotFound);
    // ...but found by the library that lives next to it.
    EXPECT_EQ(call_("OrvaneTestNeighbour.dll", text_, sizeof(text_)), 42) << text_;
    EXPECT_EQ(Resolved(text_), Resolved(ORVANE_BIN_DIR "/loader/libOrvaneTestNeighbour.so"));
}

TEST_F(CallingLibraryTest, TheProgramFolderComesBeforeTheCallingLibraryFolder) {
    // libOrvaneTestPreferred.so answers 1 beside the program and 2 beside the loader.
    EXPECT_EQ(call_("OrvaneTestPreferred.dll", text_, sizeof(text_)), 1) << text_;
    // The path confirms what the answer 1 says. With the order of the folders reversed, the call
    // would return 2.
    EXPECT_EQ(Resolved(text_), Resolved(ORVANE_BIN_DIR "/libOrvaneTestPreferred.so"));
}

TEST_F(CallingLibraryTest, ErrorsComeBackThroughTheCallingLibrary) {
    // Failures come back as -1 minus the status, so even a status of 0 stays negative and cannot
    // be taken for an answer such as 1 or 42.
    EXPECT_EQ(call_("NoSuchOrvaneLibrary.dll", text_, sizeof(text_)),
              -1 - static_cast<int>(LibraryStatus::kNotFound));
    // Found, but without the function the loader library asks for.
    EXPECT_EQ(call_("OrvaneTestPlugin.dll", text_, sizeof(text_)),
              -1 - static_cast<int>(LibraryStatus::kSymbolNotFound));
    EXPECT_NE(std::string(text_).find("OrvaneTestNeighbourAnswer"), std::string::npos) << text_;
}

TEST(LibraryOwnerTest, MovingPassesOwnershipAndResetUnloads) {
    platform::Library first("OrvaneTestPlugin.dll");
    ASSERT_TRUE(first.IsLoaded()) << first.error().text;
    const std::string path = first.path();

    // first is read after the move on purpose: a moved-from Library must count as not loaded, or
    // both objects would release the same handle.
    platform::Library second(std::move(first));
    EXPECT_FALSE(first.IsLoaded());
    ASSERT_TRUE(second.IsLoaded());
    EXPECT_EQ(second.path(), path);
    EXPECT_NE(second.Symbol("OrvaneTestPluginTwice"), nullptr);

    platform::Library third;
    // Assignment into an empty object must hand over the handle as construction does.
    third = std::move(second);
    EXPECT_FALSE(second.IsLoaded());
    ASSERT_TRUE(third.IsLoaded());

    third.Reset();
    EXPECT_FALSE(third.IsLoaded());
    // The only load was released, so the loader no longer holds the library.
    void* still = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(still, nullptr);
    // A successful dlopen adds a reference even with RTLD_NOLOAD, so it is given back.
    if (still != nullptr) dlclose(still);
}

TEST(LibraryOwnerTest, AFailedLoadKeepsItsError) {
    platform::Library library("NoSuchOrvaneLibrary.dll");
    EXPECT_FALSE(library.IsLoaded());
    // The constructor cannot return a status, so the object keeps the error for the caller to read
    // later.
    EXPECT_EQ(library.error().status, LibraryStatus::kNotFound);
    EXPECT_FALSE(library.error().text.empty());
}

}  // namespace
