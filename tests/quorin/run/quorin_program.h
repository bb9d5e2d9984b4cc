#pragma once

// Runs the built Quorin program (or another of the build) as a user would (no shell), with its standard
// input from /dev/null, its output and error in files, and the environment
// given on top of the test's own.
#include <chrono>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace quorin_program {

using Run = testsupport::ProgramRun;

// A program of the build folder, by file name.
inline Run RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::vector<std::string>& environment,
                      std::chrono::seconds deadline = std::chrono::seconds(180)) {
    return testsupport::RunProgramAt(std::string(ORVANE_BIN_DIR) + "/" + program, arguments, environment, deadline);
}

inline Run RunQuorin(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    return RunProgram("Quorin", arguments, environment);
}

// The report's last line: "Program exits with error <code> (<message>)".
inline std::string ExitLine(const std::string& out) {
    const size_t at = out.rfind("Program exits with error ");
    if (at == std::string::npos) return {};
    return out.substr(at, out.find('\n', at) - at);
}

}  // namespace quorin_program
