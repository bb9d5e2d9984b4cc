#pragma once

#include "tavrel/program/signals.h"

// The program's signal watcher, whose close handler is ConsoleCtrlHandler.
SignalWatcher& ProgramSignals();

// Releases the devices and the tests, prints the exit code and ends the
// process with it. Main thread; when the signal thread is shutting down
// already, waits for it to end the process.
[[noreturn]] void Shutdown();

// The console-close handler: asks the run to stop, waits a bounded time for
// the device run in progress to finish, then shuts down from the signal thread.
void ConsoleCtrlHandler();
