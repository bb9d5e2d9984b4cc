// Prints how long platform::Sleep and platform::SleepUnscaled of the given
// milliseconds took in this process ("<sleep ms> <unscaled ms>"), so a test can
// check the ORVANE_SLEEP_SCALE rule, which is read once per process.
#include <cstdio>
#include <cstdlib>

#include "platform/threads/clock.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const auto ms = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    uint64_t start = platform::TickCount64();
    platform::Sleep(ms);
    uint64_t slept = platform::TickCount64() - start;
    start = platform::TickCount64();
    platform::SleepUnscaled(ms);
    uint64_t unscaled = platform::TickCount64() - start;
    std::printf("%llu %llu\n", static_cast<unsigned long long>(slept),
                static_cast<unsigned long long>(unscaled));
    return 0;
}
