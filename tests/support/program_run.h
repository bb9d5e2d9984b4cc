#pragma once

// Starts a built program as a user would (no shell), with its standard input
// from /dev/null, its output and error in files, and the environment given on
// top of the test's own, and waits for it under a deadline.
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

}  // namespace testsupport
