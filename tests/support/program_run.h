#pragma once

// Starts a built program as a user would (no shell), with its standard input
// from /dev/null, its output and error in files, and the environment given on
// top of the test's own, and waits for it under a deadline.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct ProgramRun {
    int exitStatus = -1;  // -1: did not start or did not end in time
    std::string out;
    std::string err;
};

// `path` is the program's full path; each "NAME=value" of `environment`
// replaces the test's own NAME.
ProgramRun RunProgramAt(const std::string& path, const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, std::chrono::seconds deadline);

// Starts the program the same way without waiting for it, its standard output
// and error in the files named. With `ownGroup` it leads a process group of
// its own with the stop signals as they are by default, as a shell starts a
// command in the foreground. The pid, or -1 when it did not start.
pid_t StartProgramAt(const std::string& path, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment, const std::string& outPath,
                     const std::string& errPath, bool ownGroup = false);

// As StartProgramAt, its standard input read from `inPath` (a FIFO the test
// holds open keeps a program that waits for its input's end waiting).
pid_t StartProgramWithInput(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& inPath,
                            const std::string& outPath, const std::string& errPath);

// The wait status of a started program once it has ended, or -1 when it has
// not ended within `limit` (it is then left running).
int WaitForProgram(pid_t pid, std::chrono::milliseconds limit);

// Sends `signal` to the started program when `send` (the moment the test
// waited for came), then waits for its end as WaitForProgram; one that has not
// ended within `limit` is killed and reaped (-1), so no failure leaves it running.
int StopProgram(pid_t pid, bool send, int signal, std::chrono::milliseconds limit);

}  // namespace testsupport
