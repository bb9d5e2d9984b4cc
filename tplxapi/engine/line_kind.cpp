/*
 * Sorts a command line by its text alone, from the most restrictive answer to the least. Trailing
 * blanks and line ends are dropped, then the held forms are tried, then the reads behind a target
 * prefix, and whatever matches nothing is kOnce. The helpers walk the text through a cursor that
 * NextWord moves, so a caller can go on from the word where it stopped.
 */
#include "tplxapi/engine/line_kind.h"

#include <cctype>
#include <cstring>
#include <string_view>

namespace {

bool Digits(std::string_view text) {
    // An empty value is no number, so a bare "rd=" or "target=" is turned down.
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool HexDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// The next space-separated word of text from at (moved past it); empty at the end.
std::string_view NextWord(std::string_view text, size_t* at) {
    while (*at < text.size() && text[*at] == ' ') ++*at;
    const size_t begin = *at;
    while (*at < text.size() && text[*at] != ' ') ++*at;
    return text.substr(begin, *at - begin);
}

bool HasWord(std::string_view text, std::string_view word) {
    size_t at = 0;
    for (std::string_view w = NextWord(text, &at); !w.empty(); w = NextWord(text, &at))
        if (w == word) return true;
    return false;
}

bool HasStep(std::string_view text, std::string_view prefix) {
    size_t at = 0;
    for (std::string_view w = NextWord(text, &at); !w.empty(); w = NextWord(text, &at))
        if (w.substr(0, prefix.size()) == prefix) return true;
    return false;
}

// "target=N" followed by the words left in rest.
bool Targeted(std::string_view line, std::string_view* rest) {
    size_t at = 0;
    const std::string_view first = NextWord(line, &at);
    if (first.substr(0, 7) != "target=" || !Digits(first.substr(7))) return false;
    *rest = line.substr(at);
    return true;
}

// The steps of a register line read and select bus addresses only.
bool ReadsOnly(std::string_view steps) {
    // For "wr=10 rd=4" the first step sets addressAhead and the read clears it, so the line
    // passes; "wr=10 wr=20 rd=4" fails at the second wr=, and "wr=10" alone fails at the end.
    size_t at = 0;
    bool reads = false;
    bool addressAhead = false;  // a wr= step that must be followed by a read
    for (std::string_view w = NextWord(steps, &at); !w.empty(); w = NextWord(steps, &at)) {
        if (w.substr(0, 3) == "rd=" && Digits(w.substr(3))) {
            reads = true;
            addressAhead = false;
        } else if (w.substr(0, 3) == "wr=" && !addressAhead && HexDigits(w.substr(3)) &&
                   (w.size() - 3 == 2 || w.size() - 3 == 4)) {
            addressAhead = true;
        } else if (w.substr(0, 9) == "bus-addr=" && !addressAhead && HexDigits(w.substr(9))) {
        } else {
            // An unknown step makes the whole line unrepeatable, as it may write.
            return false;
        }
    }
    return reads && !addressAhead;
}

}  // namespace

LineKind KindOfLine(const char* command) {
    if (!command) return LineKind::kOnce;
    std::string_view line(command);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // These tests come before the repeatable ones, so a register read with a "delay=" step is
    // held.
    if (HasWord(line, "measure") || HasWord(line, "reportPeriod") || HasStep(line, "waitOn=") ||
        HasStep(line, "delay=") || line == "calibrate" || line == "reset" ||
        line.substr(0, 8) == "program " || line == "program")
        return LineKind::kHeld;
    std::string_view rest;
    if (Targeted(line, &rest)) {
        size_t at = 0;
        const std::string_view word = NextWord(rest, &at);
        if (word == "asic" && HasWord(rest, "reset")) return LineKind::kHeld;
        // The second NextWord runs only for gpio, so at still stands right after "rmi" in the test
        // below.
        if (word == "gpio" && NextWord(rest, &at).empty()) return LineKind::kRepeatable;
        if (word == "rmi" && ReadsOnly(rest.substr(at))) return LineKind::kRepeatable;
        return LineKind::kOnce;
    }
    return line == "identify" ? LineKind::kRepeatable : LineKind::kOnce;
}
