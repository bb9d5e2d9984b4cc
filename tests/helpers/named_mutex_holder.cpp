// Takes a named mutex (waiting at most TIMEOUT_MS, default 10 s; "BUSY" and exit
// status 4 when it cannot), says "LOCKED" on stdout, holds it until its stdin
// closes (at most 30 s, so a lost test never leaves it behind), releases it and
// exits. Used by the named mutex tests as the second process.
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/threads/named_mutex.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s NAME [TIMEOUT_MS]\n", argv[0]);
        return 2;
    }
    const auto timeout = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)) : 10000u;
    platform::NamedMutex mutex(argv[1]);
    if (!mutex.Valid()) {
        std::printf("INVALID %s\n", mutex.Error().c_str());
        return 3;
    }
    if (mutex.Acquire(timeout) != platform::NamedMutexWait::kAcquired) {
        std::printf("BUSY\n");
        std::fflush(stdout);
        return 4;
    }
    std::printf("LOCKED\n");
    std::fflush(stdout);
    pollfd in{0, POLLIN, 0};
    char buffer[16];
    while (poll(&in, 1, 30000) > 0 && read(0, buffer, sizeof buffer) > 0) {
    }
    mutex.Release();
    std::printf("RELEASED\n");
    return 0;
}
