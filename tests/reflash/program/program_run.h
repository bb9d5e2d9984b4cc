#pragma once

// Starts the built reflash program as a user would (no shell), with its
// standard output and error in files, and waits for it under a deadline.
#include <chrono>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace reflash::test {

using testsupport::ProgramRun;

inline ProgramRun RunReflashProgram(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& environment,
                                    std::chrono::seconds deadline = std::chrono::seconds(120)) {
    return testsupport::RunProgramAt(std::string(ORVANE_BIN_DIR) + "/reflash", arguments, environment, deadline);
}

}  // namespace reflash::test
