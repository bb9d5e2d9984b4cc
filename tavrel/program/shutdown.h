#pragma once

#include "tavrel/program/signals.h"

// The program's signal watcher, whose close handler is ConsoleCtrlHandler.
SignalWatcher& ProgramSignals();

// Releases the devices and the tests, prints the exit code and ends the
// process with it. Main thread; when the signal thread is shutting down
// already, waits for it to end the process.
[[noreturn]] void Shutdown();

// The stop handler (SIGHUP, SIGTERM, SIGINT), on the signal thread. In the
// flash step the engine takes the stop after the block being written, and the
// main thread shuts down once the step has said what it left. Anywhere else it
// asks the run to stop, waits a bounded time for the device run in progress to
// finish, then shuts down from the signal thread. A stop while the program is
// already ending changes nothing.
void ConsoleCtrlHandler(int signal);
