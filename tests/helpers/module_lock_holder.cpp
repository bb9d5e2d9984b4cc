// Takes a module's lock without waiting, in the folder the programs would use
// (ORVANE_LOCK_DIR when set): "BUSY" and exit status 4 when another process
// holds it, "UNUSABLE <why>" and 3 when it cannot be taken; else says
// "LOCKED <file>" on stdout, holds it until its stdin closes (at most 30 s, so
// a lost test never leaves it behind), releases it and exits. The other
// process of the module lock tests.
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/threads/module_lock.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s KEY\n", argv[0]);
        return 2;
    }
    platform::ModuleLockFile file;
    switch (file.Take(argv[1])) {
        case platform::ModuleLockAnswer::kTaken:
        case platform::ModuleLockAnswer::kHeldHere:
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
