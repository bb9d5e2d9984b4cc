#include "tavrel/common/console_message.h"

#include <unistd.h>

#include <iostream>

namespace {

constexpr const char* kGreen = "\x1b[92m";
constexpr const char* kRed = "\x1b[91m";
constexpr const char* kReset = "\x1b[0m";

}  // namespace

void ConsoleMessage::Show() {
    Show(std::cout, std::cin, isatty(STDOUT_FILENO) == 1);
}

void ConsoleMessage::Show(std::ostream& out, std::istream& in, bool colour) {
    const char* set = kind == kSuccess ? kGreen : kind == kError ? kRed : nullptr;
    if (colour && set) out << set;
    out << "\n" << message;
    if (colour && set) out << kReset;
    out.flush();
    if (kind == kQuestion || kind == kQuestionOther) {
        answer.clear();
        in >> answer;
    }
}
