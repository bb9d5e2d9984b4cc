#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace library_init_test {

// The library's start-up and shutdown run when it is loaded and unloaded; both
// must succeed with no settings file and no debugger output configured, and
// survive being repeated.
TEST(LibraryInitTest, LoadsAndUnloadsRepeatedly) {
    std::string path = std::string(ORVANE_BIN_DIR) + "/libTplxApi.so";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) GTEST_SKIP() << path << " is not built";
    for (int round = 0; round < 3; ++round) {
        void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        EXPECT_EQ(dlclose(library), 0);
    }
}

}  // namespace
