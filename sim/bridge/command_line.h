#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vbench {

// Command-parser codes the bridge reports in the "err" attribute.
enum ParserError : uint32_t {
    kIllegalValue = 400,
    kIllegalTokenSize = 401,
    kIllegalTokenChar = 402,
    kNoParametersFound = 403,
    kCmdNotTargetSpecific = 404,
    kMissingParameter = 405,
    kTooManyParameters = 406,
    kUnknownCommand = 410,
    kUnknownParameter = 411,
    kMissingParameterValue = 413,
    kRmiUnexpectedSubCommand = 414,
    kRmiWriteInvalidCount = 417,
};

// Codes the bridge reports for what it cannot carry out.
enum BridgeError : uint32_t {
    kNoAttentionAssertions = 218,
    kTargetNotConfigured = 209,
    kNotImplemented = 201,
    kPhysicalAddressFailure = 505,
    kIoWaitOnTimeout = 516,
};

// A command line split into its parts: an optional "target=N" selector, the command word, then the
// remaining blank-separated tokens (bare words such as "on" or name=value pairs) in order.
struct CommandLine {
    std::optional<uint32_t> target;
    std::string word;
    std::vector<std::string> tokens;

    // The value of the first "name=value" token with this name.
    std::optional<std::string> Param(std::string_view name) const;
};

struct ParseFailure {
    uint32_t code;
    std::string message;
};

// Splits one line (without its terminator). Fails on control characters, an oversized token or a
// target selector that is not a 16-bit decimal number.
bool ParseCommandLine(std::string_view line, CommandLine* out, ParseFailure* failure);

}  // namespace vbench
