// The engine's named mutexes of this test program live in a folder of its own,
// so tests running beside it never wait on them (the helper processes started
// by the tests inherit the setting).
#include <stdlib.h>

#include <string>

namespace {

struct PrivateLockFolder {
    PrivateLockFolder() {
        std::string pattern = "/tmp/rovindel-locks-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    }
};

const PrivateLockFolder kPrivateLockFolder;

}  // namespace
