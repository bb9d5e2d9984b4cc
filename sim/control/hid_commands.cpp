// Control commands on the HID devices: plugging, faults, input reports sent on the device's own,
// the mode refusal switch, the module's silences, split replies and slowness, and the device state.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// In bytes, for a single report of hid-input or hid-touch.
constexpr size_t kMaxInputReport = 4096;
// A connection that does not read keeps at most 4096 queued input events.
constexpr uint64_t kMaxTouchBurst = 1000;
// Silences and delays, as the faults' delays.
constexpr uint64_t kMaxDelayMs = 600000;
// Reports one split reply may list.
constexpr size_t kMaxSplitReports = 256;

}  // namespace

// Reads the device index once for all commands and then compares the names one by one. Device
// state is reached through callbacks given to WithDevice, so values come back in captured
// variables.
std::optional<std::string> RunHidControlCommand(Bench& bench, std::string_view line) {
    const auto split = SplitFamilyCommand(line, "hid");
    if (!split) return std::nullopt;
    const std::string_view command = split->command;
    const std::string_view rest = split->rest;
    VirtualHwServer& hid = bench.hid();

    // Every command names its device by index, in scenario order.
    auto words = SplitWords(rest);
    uint64_t index = 0;
    if (words.empty() || !ParseDecimal(words[0], 0xFFFF, &index)) {
        return "error " + std::string(command) + " takes a hid device index first";
    }
    // The commands below rely on this check and do not test the index again; Describe is even
    // dereferenced directly.
    if (index >= hid.device_count()) return "error no hid device " + std::to_string(index);
    const size_t device = static_cast<size_t>(index);
    // The count includes the device index, so no_more(1) means that nothing follows it.
    auto no_more = [&](size_t count) { return words.size() == count; };

    if (command == "hid") {
        if (!no_more(1)) return "error hid takes a device index";
        return "ok " + *hid.Describe(device);
    }
    if (command == "hid-plug") {
        if (!no_more(1)) return "error hid-plug takes a device index";
        return hid.Plug(device) ? "ok" : "error hid device already plugged";
    }
    if (command == "hid-unplug") {
        if (!no_more(1)) return "error hid-unplug takes a device index";
        return hid.Unplug(device) ? "ok" : "error hid device not plugged";
    }
    if (command == "hid-fault") {
        // Takes everything after the index as it was typed, since the fault text may hold several
        // words.
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        std::string reply = "ok";
        // Without a fault text the command only reads the current fault and changes nothing.
        if (fault_text.empty()) {
            hid.WithDevice(device,
                           [&](HidDevice& d) { reply = "ok " + DescribeHidFault(d.faults().Current()); });
            return reply;
        }
        std::string error;
        auto setting = ParseHidFault(fault_text, &error);
        // Returns before the device is touched, so a bad text keeps the old fault.
        if (!setting) return "error " + error;
        hid.WithDevice(device, [&](HidDevice& d) { d.faults().Set(*setting); });
        return reply;
    }
    if (command == "hid-refuse-mode") {
        if (!no_more(1)) return "error hid-refuse-mode takes a device index";
        hid.WithDevice(device, [](HidDevice& d) { d.ArmModeRefusal(); });
        return "ok";
    }
    if (command == "hid-silence") {
        uint64_t ms = 0;
        const bool off = no_more(2) && words[1] == "off";
        // Zero milliseconds is refused here, which leaves "off" as the one way to end a silence
        // early; a new period replaces the deadline.
        if (!off && !(no_more(2) && ParseDecimal(words[1], kMaxDelayMs, &ms) && ms > 0)) {
            return "error hid-silence takes a device index and milliseconds (1-600000) or off";
        }
        // Stays empty for "off". Otherwise it is a point in time and not a length: the silence is
        // counted from the moment this command is handled, on a clock that changes of the wall
        // time do not move.
        std::optional<std::chrono::steady_clock::time_point> until;
        if (!off) until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        hid.WithDevice(device, [&](HidDevice& d) { d.SetSilence(until); });
        return "ok";
    }
    if (command == "hid-slow") {
        uint64_t ms = 0;
        // Unlike hid-silence this accepts 0, which sets the delay back to nothing.
        if (!no_more(2) || !ParseDecimal(words[1], kMaxDelayMs, &ms)) {
            return "error hid-slow takes a device index and milliseconds (0-600000)";
        }
        hid.WithDevice(device, [&](HidDevice& d) { d.SetSlow(static_cast<uint32_t>(ms)); });
        return "ok";
    }
    if (command == "hid-split") {
        std::vector<uint32_t> sizes;
        // The index is one of the words, hence the extra one: 256 sizes make 257 words.
        bool valid = words.size() >= 2 && words.size() <= kMaxSplitReports + 1;
        // "none" skips the loop and hands SetSplit an empty list.
        if (valid && !(no_more(2) && words[1] == "none")) {
            for (size_t i = 1; i < words.size() && valid; ++i) {
                uint64_t size = 0;
                // One bad size ends the loop and refuses the whole list: in "hid-split 0 16 300"
                // the 300 is above 255, so the 16 is not applied either.
                valid = ParseDecimal(words[i], 255, &size);
                sizes.push_back(static_cast<uint32_t>(size));
            }
        }
        if (!valid) return "error hid-split takes a device index and data sizes (0-255) or none";
        // The device can still turn down sizes that passed the range check; its text then becomes
        // the error reply.
        std::optional<std::string> refused;
        hid.WithDevice(device, [&](HidDevice& d) { refused = d.SetSplit(std::move(sizes)); });
        return refused ? "error " + *refused : "ok";
    }
    if (command == "hid-input") {
        std::optional<std::vector<uint8_t>> bytes;
        // The report has to be a single word, so blanks between the bytes make the command fail.
        if (no_more(2)) bytes = ParseHex(words[1]);
        if (!bytes || bytes->empty() || bytes->size() > kMaxInputReport) {
            return "error hid-input takes a device index and the report as hexadecimal bytes";
        }
        return hid.SendInput(device, *bytes) ? "ok" : "error hid device not plugged";
    }
    if (command == "hid-touch") {
        // Digitizer reports flow only in mode 0, as a touch module sends them; a burst goes out at once.
        uint64_t count = 0;
        std::optional<std::vector<uint8_t>> bytes;
        // The report is parsed only if the count was valid, so one test of bytes below covers a
        // wrong number of words, a bad count and bad hexadecimal.
        if (no_more(3) && ParseDecimal(words[1], kMaxTouchBurst, &count)) bytes = ParseHex(words[2]);
        if (!bytes || bytes->empty() || bytes->size() > kMaxInputReport || count == 0) {
            return "error hid-touch takes a device index, a count and the report as hexadecimal bytes";
        }
        uint8_t mode = 0;
        // The mode is read once, ahead of the burst, and not again between reports.
        hid.WithDevice(device, [&](HidDevice& d) { mode = d.mode(); });
        // A device in another mode is no error; the caller sees from the count that nothing went
        // out.
        if (mode != 0) return "ok sent=0";
        for (uint64_t i = 0; i < count; ++i) {
            // If the device goes away partway, the reply is an error although earlier reports of
            // the burst were already sent.
            if (!hid.SendInput(device, *bytes)) return "error hid device not plugged";
        }
        return "ok sent=" + std::to_string(count);
    }
    // Reached by a name that belongs to the family but matches no command above.
    return "error unknown control command";
}

}  // namespace vbench
