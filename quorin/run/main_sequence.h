#pragma once

#include <cstdint>

namespace quorin {

// The reader's whole run on std::cout: command line, configuration and
// outputs, reports, logging, device reading, the purpose and the exit
// summary. Answers the run's result code (printed in its last line).
int32_t RunMainSequence(int argc, const char* const* argv);

// The process exit status of a result code: the code itself when it fits
// (0-255), else 255, so a failure never exits with 0.
inline int ExitStatusOf(int32_t code) {
    return code >= 0 && code <= 255 ? code : 255;
}

}  // namespace quorin
