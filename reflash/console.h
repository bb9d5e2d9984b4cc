#pragma once

#include <csignal>
#include <cstdio>
#include <functional>

// Where a run writes: the report on `out`, the usage text and argument
// messages on `err`, and the wait that stands for the command interpreter's
// "pause".
namespace reflash {

struct Console {
    FILE* out = stdout;
    FILE* err = stderr;
    std::function<void()> pause;
    // Stops (SIGINT, SIGTERM) the run takes at safe points once the engine
    // may reach the module: the flag a signal sets, which the engine reads
    // before the bootloader entry and between blocks. None: stops are not taken.
    const volatile sig_atomic_t* stopFlag = nullptr;
};

// Waits for Enter when standard input is a terminal; returns at once
// otherwise, so unattended runs (a parent process, a build job) never hang.
void PauseOnTerminal(FILE* out);

}  // namespace reflash
