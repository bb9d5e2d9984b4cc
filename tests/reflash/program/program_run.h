#pragma once

// Starts the built reflash program as a user would (no shell), with its
// standard output and error in files, and waits for it under a deadline.
#include <chrono>
#include <cstdint>
#include <cstdio>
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

// The bench's answer to a "flash-read" of these bytes.
inline std::string FlashReadReply(const std::vector<uint8_t>& bytes) {
    std::string text = "ok ";
    char two[3];
    for (uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02X", b);
        text += two;
    }
    return text;
}

}  // namespace reflash::test
