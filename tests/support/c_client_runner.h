#pragma once

// Runs a client program the tests start (the C clients of the flat interface):
// pipes on its stdin and stdout, its requests answered line by line, its output
// collected under a deadline.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvane::test {

struct ClientRun {
    int status = -1;  // wait status; -1 when it did not start or was not reaped
    std::string output;
};

struct ClientOptions {
    std::vector<std::string> arguments;    // the program's path first
    std::vector<std::string> environment;  // "NAME=value", over the inherited entry of that name
    std::string request_prefix;            // output lines starting with it are requests
    std::function<bool(const std::string& request)> answer;  // the line after the prefix; true: "ok"
    std::chrono::milliseconds deadline{std::chrono::seconds(60)};
};

// Starts the program, answers each request with one line "ok" or "no" on its
// stdin and collects its stdout until it closes it; past the deadline it is
// killed and "[client timed out]" is added to the output.
ClientRun RunClientProgram(const ClientOptions& options);

}  // namespace orvane::test
