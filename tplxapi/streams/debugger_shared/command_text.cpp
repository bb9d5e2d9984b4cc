/*
 * Composes and reads the text exchanged with a debugger. Received bytes enter CommandLineBuffer at
 * its tail, through Commit after a receive in place or through Append, and TakeLine cuts whole
 * lines off the front.
 */
#include "tplxapi/streams/debugger_shared/command_text.h"

#include <cstring>

namespace debugger_shared {

std::string Greeting(uint16_t target, bool halted) {
    std::string text = "<debug target=\"";
    text += std::to_string(target);
    text += "\" event=\"";
    text += halted ? "halted\" haltReason=\"debugStop\"" : "running\"";
    text += "/>\n";
    return text;
}

bool IsStopCommand(std::string_view line, uint16_t target) {
    constexpr std::string_view kTarget = "target=";
    uint32_t number = 0;
    size_t at = 0;
    if (line.substr(0, kTarget.size()) == kTarget) {
        at = kTarget.size();
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
            // Checked after each digit, so number is at most 65535 before the next one and the
            // product plus digit at most 655359, which cannot wrap.
            number = number * 10 + static_cast<uint32_t>(line[at] - '0');
            // Past any target index: it cannot name the debugged one.
            if (number > 0xFFFF) return false;
            ++at;
        }
    }
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    // Only four characters are compared, so "stop now" matches too; at never passes line.size(),
    // so substr cannot throw.
    return number == target && line.substr(at, 4) == "stop";
}

void CommandLineBuffer::Commit(size_t n) {
    held_ += n < Space() ? n : Space();
}

bool CommandLineBuffer::Append(std::string_view bytes) {
    if (bytes.size() > Space()) return false;
    std::memcpy(Tail(), bytes.data(), bytes.size());
    held_ += bytes.size();
    return true;
}

std::optional<std::string> CommandLineBuffer::TakeLine() {
    const void* end = std::memchr(bytes_, '\n', held_);
    if (!end) return std::nullopt;
    const size_t length = static_cast<size_t>(static_cast<const char*>(end) - bytes_) + 1;
    std::string line(bytes_, length);
    // The regions can overlap, which memcpy would not allow.
    std::memmove(bytes_, bytes_ + length, held_ - length);
    held_ -= length;
    return line;
}

}  // namespace debugger_shared
