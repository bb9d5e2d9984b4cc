// Control commands on the capture adapters behind FTDI converters: their state, the host's
// writes, pauses, rate, firmware version, frames, faults and registers.

#include <cstdio>
#include <string>
#include <string_view>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {

// Returns nullopt only for lines outside the capture family; within it each line gets a reply,
// even an unknown command. The adapter is reached through FtdiFront::WithCapture, and arguments
// are parsed before that call, so a refused argument changes nothing on the adapter.
std::optional<std::string> RunCaptureControlCommand(Bench& bench, std::string_view line) {
    const auto split = SplitFamilyCommand(line, "capture");
    if (!split) return std::nullopt;
    const std::string_view command = split->command;
    const std::string_view rest = split->rest;
    auto words = SplitWords(rest);
    uint64_t index = 0;
    if (words.empty() || !ParseDecimal(words[0], 0xFFFF, &index)) {
        return "error " + std::string(command) + " takes a converter index first";
    }
    // Read once, before the adapter is reached, so a pause is measured from the arrival of the
    // command and not from when WithCapture gets to run the action.
    const auto now = CaptureAdapter::Clock::now();
    // Also false when the word is absent, so callers need no separate length test.
    auto number = [&](size_t at, uint64_t max, uint64_t* out) {
        return words.size() > at && ParseNumber(words[at], max, out);
    };
    FtdiFront& ftdi = bench.ftdi();

    // The word count is part of the match here and in most branches below: a known command with
    // too many or too few words falls through to the "unknown capture command" reply.
    if (command == "capture" && words.size() == 1) {
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) { return "ok " + a.Describe(now); });
    }
    if (command == "capture-writes" && words.size() == 1) {
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) { return "ok " + a.Writes(); });
    }
    uint64_t value = 0;
    if (command == "capture-pause" && words.size() == 2) {
        // A new pause replaces the end time of the earlier one and does not add to it; 0 moves the
        // end to the present moment.
        if (!number(1, 600000, &value)) return std::string("error capture-pause takes milliseconds up to 600000");
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            a.Pause(static_cast<uint32_t>(value), now);
            return std::string("ok");
        });
    }
    if (command == "capture-rate" && words.size() == 2) {
        // The limits match the capture_rate configuration key, including the separate refusal of
        // 0.
        if (!number(1, 1000000, &value) || value == 0) return std::string("error capture-rate takes 1 to 1000000");
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            a.SetRate(static_cast<uint32_t>(value));
            return std::string("ok");
        });
    }
    if (command == "capture-version" && words.size() == 2) {
        if (!number(1, 0xFFFF, &value)) return std::string("error capture-version takes a version up to 65535");
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            a.SetVersion(static_cast<uint16_t>(value));
            return std::string("ok");
        });
    }
    // The on/off test sits in the condition, so another word ends in the "unknown capture command"
    // reply.
    if (command == "capture-frames" && words.size() == 2 && (words[1] == "on" || words[1] == "off")) {
        const bool on = words[1] == "on";
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            a.SetFrames(on);
            return std::string("ok");
        });
    }
    if (command == "capture-register" && (words.size() == 2 || words.size() == 3)) {
        uint64_t address = 0;
        if (!number(1, 0xFFFF, &address)) return std::string("error capture-register takes an address up to 0xFFFF");
        if (words.size() == 3 && !number(2, 0xFFFF, &value)) return std::string("error the value is 16 bits");
        // Two words read, three write. After a write the reply is read back from the register
        // within the same WithCapture call, so it shows what the adapter now holds.
        const bool write = words.size() == 3;
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            if (write) a.SetRegister(static_cast<uint16_t>(address), static_cast<uint16_t>(value));
            char text[16];
            std::snprintf(text, sizeof text, "ok 0x%04X", *a.Register(static_cast<uint16_t>(address)));
            return std::string(text);
        });
    }
    if (command == "capture-fault") {
        // The fault text is cut from the original line, not rebuilt from the words, so its inner
        // spacing reaches the parser unchanged. For "0 missing-bytes 5" the cut is after "0", and
        // the loop below drops the space.
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        // An index alone asks for the current fault and leaves it as it is.
        if (fault_text.empty()) {
            return ftdi.WithCapture(index, [&](CaptureAdapter& a) { return "ok " + DescribeCaptureFault(a.Fault()); });
        }
        std::string error;
        auto setting = ParseCaptureFault(fault_text, &error);
        if (!setting) return "error " + error;
        return ftdi.WithCapture(index, [&](CaptureAdapter& a) {
            // Fault, argument and remaining count are replaced together; setting "none" therefore
            // ends a running fault.
            a.SetFault(*setting);
            return std::string("ok");
        });
    }
    return "error unknown capture command " + std::string(command);
}

}  // namespace vbench
