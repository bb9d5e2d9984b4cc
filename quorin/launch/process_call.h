#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One started program: the reflash program or an external tool. The printed
// command line is the program, a blank and the argument text; the program is
// started with the argument list, one element per argument, so a path with
// blanks never splits.
struct ProcessCall {
    // The time-out taken when the configured one is 0 or negative.
    static constexpr int32_t kDefaultTimeoutSeconds = 120;

    ProcessCall(std::string programPath, std::string argumentText, std::vector<std::string> argumentList)
        : program(std::move(programPath)),
          arguments(std::move(argumentText)),
          argumentList_(std::move(argumentList)) {}

    // Waits at most the time-out and ends the program when it runs past it;
    // answers the exit code (0xFFFFFFFE after a time-out).
    uint32_t Run();

    std::string program;
    std::string arguments;
    int32_t timeout = kDefaultTimeoutSeconds;  // seconds
    uint32_t lastError = 0;                    // errno of a failed start or wait; 0 when none
    uint32_t exitCode = 0;
    bool timedOut = false;

  private:
    std::vector<std::string> argumentList_;
};

// A configured time-out that can be waited: values of 0 or below would wait
// forever (or never), so they give the default.
int32_t UsableTimeoutSeconds(int32_t configured);
