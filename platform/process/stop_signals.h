#pragma once

#include <signal.h>
#include <sys/types.h>

// Passing a stop (SIGINT, SIGTERM, SIGHUP) on to the program RunProcess waits
// for. That program runs in a process group of its own, so Ctrl-C at the
// terminal and a signal sent to this process alone never reach it: a program
// that starts others and is stopped must stop them itself, or they run on with
// nobody watching.
namespace platform {

// From now on a stop signal that comes while RunProcess waits for a program is
// passed on to that program's process group, and RunProcess ends the program
// (waiting for it) and reports the stop (ProcessOutcome::stopped); the caller
// then ends this process with EndByStopSignal. A stop signal that comes while
// no program runs and no StopHold lives ends this process as it would have
// anyway, after the stop notice (SetStopNotice). Either way the
// files being written whole that were not put in place are removed first
// (platform/files/whole_file.h). A signal this
// process ignores stays ignored.
void PassStopSignalsToChildren();

// The first stop signal that came while a program ran or stops were held; 0
// when none did.
int StopSignalReceived();

// While one lives, a stop signal only marks the stop (StopSignalReceived) and
// no longer ends this process at once: the holder finishes what must not be
// cut short (a module taken out of its bootloader), says so and ends with
// EndByStopSignal. Further stops meanwhile change nothing; holds nest.
class StopHold {
  public:
    StopHold();
    ~StopHold();
    StopHold(const StopHold&) = delete;
    StopHold& operator=(const StopHold&) = delete;
};

// The line a stop that ends this process at once writes on standard output,
// after "Stopped by SIGxxx: " (a text of static storage; null: nothing). A
// program sets it to what holds of its device at that moment.
void SetStopNotice(const char* text);

// Nonzero once a stop signal came: for a library that stops at safe points of
// its own (the reflash engine's stop option), which cannot see this layer.
const volatile sig_atomic_t* StopFlag();

// "SIGINT", "SIGTERM" or "SIGHUP"; "a signal" for any other.
const char* StopSignalName(int signal);

// Ends this process by the stop signal it got, as that signal would have
// ended it (standard streams flushed first); the caller saves what it must
// before. Does nothing when no stop signal came.
void EndByStopSignal();

// For RunProcess: the program about to start, started, and about to be reaped.
namespace stop_signals {

class Watch {
  public:
    Watch();
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Passes on a stop that came while the program was being started.
    void Started(pid_t group);
    // No signal goes to the group from now on (it is reaped next).
    void Ending();
    // Readable once a stop signal came; -1 when stops are not passed on.
    int WakeDescriptor() const;
};

}  // namespace stop_signals

}  // namespace platform
