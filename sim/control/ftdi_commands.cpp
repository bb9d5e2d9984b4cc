// Control commands on the FTDI converters: plugging, faults, XON/XOFF from the bridge, the state.

#include <string>
#include <string_view>

#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {

// Once the family name matches, every path returns a reply, so no later family sees the line.
std::optional<std::string> RunFtdiControlCommand(Bench& bench, std::string_view line) {
    const auto split = SplitFamilyCommand(line, "ftdi");
    if (!split) return std::nullopt;
    const std::string_view command = split->command;
    const std::string_view rest = split->rest;
    FtdiFront& ftdi = bench.ftdi();

    // Every command names its converter by its index, in scenario order.
    auto words = SplitWords(rest);
    uint64_t index = 0;
    if (words.empty() || !ParseDecimal(words[0], 0xFFFF, &index)) {
        return "error " + std::string(command) + " takes a converter index first";
    }
    // Keeps the index in range for the calls below, where the results of Describe and Fault are
    // dereferenced without a test.
    if (index >= ftdi.count()) return "error no ftdi converter " + std::to_string(index);
    // The converter calls report a failure as text, and an empty text means success.
    auto result = [](const std::string& failure) { return failure.empty() ? "ok" : "error " + failure; };
    const bool alone = words.size() == 1;

    if (command == "ftdi" && alone) return "ok " + *ftdi.Describe(index);
    if (command == "ftdi-plug" && alone) return result(ftdi.Plug(index));
    if (command == "ftdi-unplug" && alone) return result(ftdi.Unplug(index));
    if (command == "ftdi-xoff" && alone) return result(ftdi.SetXoff(index, true) ? "" : "no converter");
    if (command == "ftdi-xon" && alone) return result(ftdi.SetXoff(index, false) ? "" : "no converter");
    if (command == "ftdi-fault") {
        // The fault text is cut from the raw rest and not rebuilt from the words, so its inner
        // spacing survives. For "2 abc" the index ends at 1, and the loop drops the blank to leave
        // "abc".
        size_t fault_at = rest.find(words[0]) + words[0].size();
        std::string_view fault_text = rest.substr(fault_at);
        while (!fault_text.empty() && fault_text.front() == ' ') fault_text.remove_prefix(1);
        if (fault_text.empty()) return "ok " + DescribeFtdiFault(*ftdi.Fault(index));
        std::string error;
        auto setting = ParseFtdiFault(fault_text, &error);
        // A fault that does not parse leaves the converter's current one unchanged.
        if (!setting) return "error " + error;
        ftdi.SetFault(index, *setting);
        return "ok";
    }
    return "error " + std::string(command) + " takes a converter index";
}

}  // namespace vbench
