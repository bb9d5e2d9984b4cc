#pragma once

// The engine's named mutexes and module locks of a test program live in a
// folder of its own, so tests running beside it never wait on them (helper
// processes started by the tests inherit the named mutexes' setting and are
// given the module locks' folder). The folder goes when the program ends.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/threads/module_lock.h"

namespace rovindel::test {

struct PrivateLockFolder {
    PrivateLockFolder() {
        std::string pattern = "/tmp/rovindel-locks-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
            moduleLocks = path + "/modules";
            platform::UseModuleLockFolderForTests(moduleLocks);
        }
    }
    ~PrivateLockFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
    std::string moduleLocks;
};

inline const PrivateLockFolder kPrivateLockFolder;

}  // namespace rovindel::test
