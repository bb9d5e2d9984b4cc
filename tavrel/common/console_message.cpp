/*
 * Prints a message to the operator in the colour of its kind and, for the two question kinds,
 * reads one word back as the answer. The colour is an ANSI escape sequence written before the text
 * and reset after it.
 */
#include "tavrel/common/console_message.h"

#include <unistd.h>

#include <iostream>

namespace {

constexpr const char* kGreen = "\x1b[92m";
constexpr const char* kRed = "\x1b[91m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

bool ConsoleHasColour() {
    return isatty(STDOUT_FILENO) == 1;
}

void WriteInColour(std::ostream& out, int32_t kind, const std::string& text, bool colour) {
    const char* set = kind == ConsoleMessage::kSuccess ? kGreen : kind == ConsoleMessage::kError ? kRed : nullptr;
    if (colour && set) out << set;
    out << text;
    if (colour && set) out << kReset;
}

void ConsoleMessage::Show() {
    Show(std::cout, std::cin, ConsoleHasColour());
}

void ConsoleMessage::Show(std::ostream& out, std::istream& in, bool colour) {
    WriteInColour(out, kind, "\n" + message, colour);
    out.flush();
    if (kind == kQuestion || kind == kQuestionOther) {
        // At end of input the extraction can leave the string untouched, so an earlier answer is
        // cleared first.
        answer.clear();
        in >> answer;
    }
}
