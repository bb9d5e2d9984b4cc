// Control commands on the HID devices: plugging, faults, input reports sent on the device's own,
// the mode refusal switch and the device state.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {
namespace {

constexpr size_t kMaxInputReport = 4096;
// A connection that does not read keeps at most 4096 queued input events.
constexpr uint64_t kMaxTouchBurst = 1000;

}  // namespace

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
    if (index >= hid.device_count()) return "error no hid device " + std::to_string(index);
    const size_t device = static_cast<size_t>(index);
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
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        std::string reply = "ok";
        if (fault_text.empty()) {
            hid.WithDevice(device,
                           [&](HidDevice& d) { reply = "ok " + DescribeHidFault(d.faults().Current()); });
            return reply;
        }
        std::string error;
        auto setting = ParseHidFault(fault_text, &error);
        if (!setting) return "error " + error;
        hid.WithDevice(device, [&](HidDevice& d) { d.faults().Set(*setting); });
        return reply;
    }
    if (command == "hid-refuse-mode") {
        if (!no_more(1)) return "error hid-refuse-mode takes a device index";
        hid.WithDevice(device, [](HidDevice& d) { d.ArmModeRefusal(); });
        return "ok";
    }
    if (command == "hid-input") {
        std::optional<std::vector<uint8_t>> bytes;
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
        if (no_more(3) && ParseDecimal(words[1], kMaxTouchBurst, &count)) bytes = ParseHex(words[2]);
        if (!bytes || bytes->empty() || bytes->size() > kMaxInputReport || count == 0) {
            return "error hid-touch takes a device index, a count and the report as hexadecimal bytes";
        }
        uint8_t mode = 0;
        hid.WithDevice(device, [&](HidDevice& d) { mode = d.mode(); });
        if (mode != 0) return "ok sent=0";
        for (uint64_t i = 0; i < count; ++i) {
            if (!hid.SendInput(device, *bytes)) return "error hid device not plugged";
        }
        return "ok sent=" + std::to_string(count);
    }
    return "error unknown control command";
}

}  // namespace vbench
