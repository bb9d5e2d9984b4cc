// Control commands on the bridges' USB devices: plugging, faults and the device state.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {

// Claims the whole "usb" family: nullopt only means the line is of another family, while an
// unknown "usb-..." command gets an error. The bridge index is checked before the command word, so
// an unknown command without an index is told about the index first.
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
    // Must come before the commands below, which dereference what Describe and Fault return for
    // this bridge without a test of their own.
    if (!usb.Serves(bridge)) return "error bridge " + std::to_string(bridge) + " is not a usb device";
    // The count includes the bridge index, so no_more(1) means that nothing follows it.
    auto no_more = [&](size_t count) { return words.size() == count; };
    // Plug, Unplug and RaiseCustomEvent report failure as text; an empty string is success and
    // becomes "ok".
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
        // The fault text is cut from the line behind the index instead of being joined from words.
        // The index is the first word, so the first match of find is the index itself.
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        // "usb-fault 0" alone shows the fault in force; with more text it sets one.
        if (fault_text.empty()) return "ok " + DescribeUsbFault(*usb.Fault(bridge));
        std::string error;
        auto setting = ParseUsbFault(fault_text, &error);
        // Leaves before SetFault, so a bad text does not disturb the present fault.
        if (!setting) return "error " + error;
        usb.SetFault(bridge, *setting);
        return "ok";
    }
    if (command == "usb-event") {
        // The driver's custom events: {6930CA6C-7813-40D5-BB10-4A87C076EF65} and
        // {4EB303BC-0DE0-43BC-B650-30243182CACE}, in memory order.
        static constexpr uint8_t kRemovalRequest[16] = {0x6C, 0xCA, 0x30, 0x69, 0x13, 0x78, 0xD5, 0x40,
                                                        0xBB, 0x10, 0x4A, 0x87, 0xC0, 0x76, 0xEF, 0x65};
        static constexpr uint8_t kEventText[16] = {0xBC, 0x03, 0xB3, 0x4E, 0xE0, 0x0D, 0xBC, 0x43,
                                                   0xB6, 0x50, 0x30, 0x24, 0x31, 0x82, 0xCA, 0xCE};
        if (words.size() == 2 && words[1] == "removal-request") return result(usb.RaiseCustomEvent(bridge, kRemovalRequest, ""));
        if (words.size() >= 3 && words[1] == "text") {
            // The word before is a number, so the first "text" in the line is the keyword, even
            // when the message contains the same word again.
            const size_t at = rest.find("text") + 4;
            // Skips just the one blank behind the keyword and keeps the rest as typed: "0 text a
            // b" sends "a  b" with both blanks, which joining the split words would lose.
            std::string text(rest.substr(at + 1));
            text.push_back('\n');  // one line the bridge sent
            return result(usb.RaiseCustomEvent(bridge, kEventText, text));
        }
        return "error usb-event takes a bridge index and removal-request or text TEXT";
    }
    return "error unknown control command";
}

}  // namespace vbench
