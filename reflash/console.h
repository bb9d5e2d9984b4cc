#pragma once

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
};

// Waits for Enter when standard input is a terminal; returns at once
// otherwise, so unattended runs (a parent process, a build job) never hang.
void PauseOnTerminal(FILE* out);

}  // namespace reflash
