// Control commands on a module's PS/2 face: its state and counters, and its fault.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "control/module_selector.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {

// Answers "ps2" and "ps2-fault" for the one module the selector picks, and returns nullopt for
// other commands. TakeSelector works on args itself, so the words left after it are the command's
// own arguments.
std::optional<std::string> RunPs2ControlCommand(Bench& bench, std::string_view line) {
    auto split = SplitFamilyCommand(line, "ps2");
    if (!split || (split->command != "ps2" && split->command != "ps2-fault")) return std::nullopt;
    auto args = SplitWords(split->rest);
    Selector selector;
    std::string error;
    // The selector's error text is the whole reply; no "error " is put in front of it here.
    if (!TakeSelector(bench, &args, &selector, &error)) return error;
    if (selector.hid) return "error a HID device has no PS/2 face";
    // A line that names no target means target 0.
    const uint16_t target = selector.target.value_or(0);
    std::string reply;
    bench.bridges()[selector.bridge]->WithState([&](BridgeState& state) {
        // The range test comes first and also covers the targets[target] access below. An index in
        // range may still have no module, hence the null test.
        Rmi4Module* module = target < state.targets.size() ? state.ModuleAt(target) : nullptr;
        if (!module) {
            reply = "error no module there";
            return;
        }
        Ps2Front& ps2 = state.targets[target].ps2;
        if (split->command == "ps2-fault") {
            // Without arguments the command only shows the fault in force; with some it sets a new
            // one.
            if (args.empty()) {
                reply = "ok " + DescribePs2Fault(ps2.fault(*module));
                return;
            }
            const std::string text(split->rest.substr(split->rest.find(args.front())));
            auto fault = ParsePs2Fault(text);
            // A text that does not parse leaves the fault that was set before.
            if (!fault) {
                reply = "error ps2-fault takes none, resend [N], late MS, over N or erase-late MS [N]";
                return;
            }
            ps2.set_fault(*fault);
            reply = "ok";
            return;
        }
        // A single "reset" is the one argument taken, and it is checked before anything is read or
        // cleared.
        if (args.size() > 1 || (args.size() == 1 && args[0] != "reset")) {
            reply = "error ps2 takes nothing or reset";
            return;
        }
        reply = "ok mode=" + std::string(ps2.rmi_mode() ? "rmi" : "ps2") +
                " packets=" + std::to_string(ps2.packets()) + " received=" + std::to_string(ps2.received()) +
                " sent=" + std::to_string(ps2.sent()) + " resends=" + std::to_string(ps2.resends()) +
                " resets=" + std::to_string(ps2.reset_answers()) + " fault=" + DescribePs2Fault(ps2.fault(*module));
        // Only a busy device loses transmissions.
        if (ps2.unheard() != 0) reply += " unheard=" + std::to_string(ps2.unheard());
        // Cleared after the reply text is built, so "ps2 reset" answers with the counts up to now
        // and the next "ps2" starts afresh.
        if (args.size() == 1) ps2.ResetCounters();
    });
    return reply;
}

}  // namespace vbench
