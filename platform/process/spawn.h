#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Starting another program without a shell and waiting for it with a
// time-out, standing in for CreateProcess and WaitForSingleObject.
namespace platform {

// Splits a command line into arguments the way Windows programs read theirs,
// so command lines written for them keep their meaning, and nothing in the
// text is ever expanded or run by a shell:
// - blanks and tabs outside quotes separate arguments (runs count once);
// - a double quote toggles grouping and is dropped, so "a b" is one argument
//   and "" is an empty one;
// - 2n backslashes before a double quote give n backslashes and the quote
//   toggles grouping; 2n+1 give n backslashes and a literal quote;
// - backslashes anywhere else are kept as they are.
std::vector<std::string> SplitCommandLine(std::string_view line);

// The file a program name stands for: a name with a '/' is used as given; a
// bare name is looked for in the current directory, then in the running
// program's folder, then along PATH. Empty when no executable file is found.
std::string FindProgram(std::string_view name);

enum class ProcessEnd {
    kNotStarted,  // could not be started; `error` says why
    kExited,      // ended by itself with `exit_status`
    kSignalled,   // ended by `signal` before its time-out
    kTimedOut,    // outlived its time-out (or the wait failed) and was ended
};

struct ProcessOutcome {
    ProcessEnd end = ProcessEnd::kNotStarted;
    int error = 0;        // errno of a failed start or of a failed wait
    int exit_status = 0;  // kExited: 0-255
    int signal = 0;       // kSignalled: the signal; kTimedOut: the one that ended it
    // This process got a stop signal while waiting (PassStopSignalsToChildren):
    // it went on to the child's group, the child was ended and reaped, and
    // whatever else of its group was still there got SIGKILL.
    bool stopped = false;
};

// Starts arguments[0] (found by FindProgram) with the arguments, this process's
// environment and current directory. Standard input, output and error are
// shared with the child; no other descriptor reaches it. Waits at most
// `timeout_ms`; a child still running then gets SIGTERM, and SIGKILL when it
// has not ended `grace_ms` later. The child runs in a process group of its own,
// and these signals go to the whole group, so nothing it started outlives a
// time-out (a group member still there after the grace gets SIGKILL). The child
// is always reaped before this returns. A stop signal passed on to the child
// (PassStopSignalsToChildren) gives it `grace_ms` to end before it is ended as
// at a time-out; once it has ended, by the stop or not, what is left of its
// group gets SIGKILL (a script's background jobs ignore SIGINT).
ProcessOutcome RunProcess(const std::vector<std::string>& arguments, uint64_t timeout_ms,
                          uint32_t grace_ms = 500);

}  // namespace platform
