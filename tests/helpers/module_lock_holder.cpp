// Takes a module's lock without waiting (MODE "shared" or "exclusive"; the
// shared folder, or FOLDER when given): "BUSY" and exit status 4 when another
// holder excludes it, "UNUSABLE <why>" and 3 when the file cannot be used;
// else says "LOCKED" on stdout, holds it until its stdin closes (at most 30 s,
// so a lost test never leaves it behind), releases it and exits. The second
// process of the module lock tests.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/threads/module_lock.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s KEY shared|exclusive [FOLDER]\n", argv[0]);
        return 2;
    }
    const auto mode =
        std::strcmp(argv[2], "shared") == 0 ? platform::ModuleLockMode::kShared : platform::ModuleLockMode::kExclusive;
    platform::ModuleLockFile file;
    switch (file.Take(argv[1], mode, argc == 4 ? argv[3] : "")) {
        case platform::ModuleLockAnswer::kTaken:
            break;
        case platform::ModuleLockAnswer::kHeldElsewhere:
            std::printf("BUSY\n");
            return 4;
        case platform::ModuleLockAnswer::kUnusable:
            std::printf("UNUSABLE %s\n", file.reason().c_str());
            return 3;
    }
    std::printf("LOCKED %s\n", file.path().c_str());
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    char buffer[16];
    while (poll(&in, 1, 30000) > 0 && read(0, buffer, sizeof buffer) > 0) {
    }
    file.Release();
    std::printf("RELEASED\n");
    return 0;
}
