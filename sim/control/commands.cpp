/*
 * Turns one line from the control socket into one reply line that starts with "ok" or "error". The
 * general commands are compared right here and act on the bench directly. A line that matches none
 * of them is offered to the family functions in turn; an empty optional means "not mine" and
 * passes the line on, while a filled one is the final reply, even when it holds an error.
 */
#include <string>
#include <string_view>

#include "bench.h"

namespace vbench {
namespace {

// Matches whole words only: "faults on" does not match "fault", because the character after the
// word must be a blank. A bare word gives an empty rest, and on a mismatch the rest keeps its old
// value.
bool StartsWithWord(std::string_view line, std::string_view word, std::string_view* rest) {
    if (line.substr(0, word.size()) != word) return false;
    if (line.size() == word.size()) {
        *rest = {};
        return true;
    }
    // In range here: the prefix matched and the lengths differ, so the line is longer than the
    // word.
    if (line[word.size()] != ' ') return false;
    *rest = line.substr(word.size() + 1);
    return true;
}

std::string Greeting(Bench& bench, std::string_view rest) {
    std::string_view text;
    bool on;
    if (rest == "off") {
        on = false;
    } else if (StartsWithWord(rest, "on", &text)) {
        on = true;
    } else {
        return "error greeting takes off, on, or on TEXT";
    }
    for (auto& bridge : bench.bridges()) {
        // "on" without text passes nullopt, so the bridge gets the switch but no text; "on HELLO"
        // passes HELLO.
        bridge->SetGreeting(on, text.empty() ? std::nullopt : std::optional<std::string>(text));
    }
    return "ok";
}

}  // namespace

std::string RunControlCommand(Bench& bench, std::string_view line, const std::function<void()>& quit) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view rest;
    if (line == "ping") return "ok";
    if (StartsWithWord(line, "fault", &rest)) {
        if (rest.empty()) return "ok " + DescribeFault(bench.faults().Current());
        std::string error;
        auto setting = ParseFaultSetting(rest, &error);
        // A setting that does not parse returns before Set, so the current fault stays in force.
        if (!setting) return "error " + error;
        bench.faults().Set(*setting);
        return "ok";
    }
    if (line == "counters") {
        Counters& c = bench.counters();
        return "ok connections=" + std::to_string(c.connections) + " lines=" + std::to_string(c.lines) +
               " replies=" + std::to_string(c.replies) + " faults=" + std::to_string(c.faults);
    }
    if (line == "waiting") {
        return "ok tcp=" + std::to_string(bench.counters().tcp_writes_waiting) +
               " usb=" + std::to_string(bench.usb().WaitingBytes());
    }
    if (line == "last-line-ahead") {
        const int64_t ahead = bench.counters().last_line_ahead_us;
        // The sentinel is reported as "none" so that it cannot be read as a time.
        return ahead == Counters::kNoReplyBefore ? std::string("ok none") : "ok " + std::to_string(ahead);
    }
    if (line == "reset-counters") {
        bench.counters().Reset();
        return "ok";
    }
    if (line == "last-line") return "ok " + bench.counters().LastLine();
    if (line == "ports") {
        std::string out = "ok";
        for (uint16_t port : bench.TcpPorts()) out += " " + std::to_string(port);
        return out;
    }
    if (line == "drop") {
        bench.DropConnections();
        return "ok";
    }
    if (StartsWithWord(line, "greeting", &rest)) return Greeting(bench, rest);
    if (line == "quit") {
        quit();
        return "ok";
    }
    // The first family to answer wins, so a command name claimed by two families would belong to
    // the earlier one.
    if (auto reply = RunModuleControlCommand(bench, line)) return *reply;
    if (auto reply = RunFlashControlCommand(bench, line)) return *reply;
    if (auto reply = RunAsicControlCommand(bench, line)) return *reply;
    if (auto reply = RunHidControlCommand(bench, line)) return *reply;
    if (auto reply = RunUsbControlCommand(bench, line)) return *reply;
    if (auto reply = RunFtdiControlCommand(bench, line)) return *reply;
    if (auto reply = RunProgramControlCommand(bench, line)) return *reply;
    if (auto reply = RunCaptureControlCommand(bench, line)) return *reply;
    if (auto reply = RunPs2ControlCommand(bench, line)) return *reply;
    return "error unknown control command";
}

}  // namespace vbench
