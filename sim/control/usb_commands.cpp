// Control commands on the bridges' USB devices: plugging, faults and the device state.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {

std::optional<std::string> RunUsbControlCommand(Bench& bench, std::string_view line) {
    const auto split = SplitFamilyCommand(line, "usb");
    if (!split) return std::nullopt;
    const std::string_view command = split->command;
    const std::string_view rest = split->rest;
    UsbFront& usb = bench.usb();

    // Every command names its device by the bridge's index, in scenario order.
    auto words = SplitWords(rest);
    uint64_t index = 0;
    if (words.empty() || !ParseDecimal(words[0], 0xFFFF, &index)) {
        return "error " + std::string(command) + " takes a bridge index first";
    }
    const size_t bridge = static_cast<size_t>(index);
    if (!usb.Serves(bridge)) return "error bridge " + std::to_string(bridge) + " is not a usb device";
    auto no_more = [&](size_t count) { return words.size() == count; };
    auto result = [](const std::string& failure) { return failure.empty() ? "ok" : "error " + failure; };

    if (command == "usb") {
        if (!no_more(1)) return "error usb takes a bridge index";
        return "ok " + *usb.Describe(bridge);
    }
    if (command == "usb-plug") {
        if (!no_more(1)) return "error usb-plug takes a bridge index";
        return result(usb.Plug(bridge));
    }
    if (command == "usb-unplug") {
        if (!no_more(1)) return "error usb-unplug takes a bridge index";
        return result(usb.Unplug(bridge));
    }
    if (command == "usb-fault") {
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        if (fault_text.empty()) return "ok " + DescribeUsbFault(*usb.Fault(bridge));
        std::string error;
        auto setting = ParseUsbFault(fault_text, &error);
        if (!setting) return "error " + error;
        usb.SetFault(bridge, *setting);
        return "ok";
    }
    return "error unknown control command";
}

}  // namespace vbench
