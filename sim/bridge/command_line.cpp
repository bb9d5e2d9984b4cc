/*
 * Splits a command line at blanks and tabs, then peels off an optional leading target selector and
 * the command word, leaving the other tokens in order. For "target=2 rmi attnResponse=low" the
 * target is 2, the word is "rmi" and one token remains. An empty line succeeds with an empty word,
 * so the caller has to deal with that case.
 */
#include "bridge/command_line.h"

namespace vbench {
namespace {

// Long enough for a 16 KiB block write in one "wr=" step; the line itself is capped at 64 KiB.
constexpr size_t kMaxToken = 40000;

// The limit of five digits keeps the sum at 99999 or less, so it can't overflow before the range
// check: "65535" passes and "65536" fails.
bool ParseTarget(std::string_view digits, uint32_t* out) {
    if (digits.empty() || digits.size() > 5) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > 0xFFFF) return false;
    *out = value;
    return true;
}

}  // namespace

std::optional<std::string> CommandLine::Param(std::string_view name) const {
    for (const auto& token : tokens) {
        // The name must be followed directly by '=', so "attn" does not match "attnPull-ups=yes".
        // The size test comes first and keeps the index in range.
        if (token.size() > name.size() && token.compare(0, name.size(), name) == 0 &&
            token[name.size()] == '=') {
            return token.substr(name.size() + 1);
        }
    }
    return std::nullopt;
}

bool ParseCommandLine(std::string_view line, CommandLine* out, ParseFailure* failure) {
    *out = CommandLine{};
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[pos]);
        if (c == ' ' || c == '\t') {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
            unsigned char d = static_cast<unsigned char>(line[end]);
            if (d < 0x20 || d >= 0x7F) {
                *failure = {kIllegalTokenChar, "illegal character in command"};
                return false;
            }
            ++end;
        }
        if (end - pos > kMaxToken) {
            *failure = {kIllegalTokenSize, "token too long"};
            return false;
        }
        tokens.emplace_back(line.substr(pos, end - pos));
        pos = end;
    }

    size_t next = 0;
    // Only the first token can be the selector; later on the line, "target=3" is an ordinary
    // token.
    if (!tokens.empty() && tokens[0].rfind("target=", 0) == 0) {
        uint32_t target = 0;
        if (!ParseTarget(std::string_view(tokens[0]).substr(7), &target)) {
            *failure = {kIllegalValue, "illegal target value"};
            return false;
        }
        out->target = target;
        next = 1;
        if (tokens.size() == 1) {
            *failure = {kNoParametersFound, "no command after target"};
            return false;
        }
    }
    if (next < tokens.size()) {
        out->word = tokens[next];
        out->tokens.assign(tokens.begin() + static_cast<std::ptrdiff_t>(next) + 1, tokens.end());
    }
    return true;
}

}  // namespace vbench
