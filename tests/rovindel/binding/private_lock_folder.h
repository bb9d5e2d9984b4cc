#pragma once

// The engine's named mutexes of a test program live in a folder of its own,
// so tests running beside it never wait on them (helper processes started by
// the tests inherit the setting). The folder goes when the program ends. The
// module locks are in the test program's own lock folder already
// (ORVANE_LOCK_DIR).
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace rovindel::test {

struct PrivateLockFolder {
    PrivateLockFolder() {
        std::string pattern = "/tmp/rovindel-locks-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            path = pattern;
            setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
        }
    }
    ~PrivateLockFolder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    std::string path;
};

inline const PrivateLockFolder kPrivateLockFolder;

}  // namespace rovindel::test
