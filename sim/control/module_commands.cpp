// Control commands that reach the bridges' targets and modules: attention, registers, page-select
// count, unsolicited lines.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "byte_text.h"
#include "control/module_selector.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// Limits both the count of reg-read and the number of bytes in reg-write.
constexpr size_t kMaxPeek = 4096;

}  // namespace

// A first argument counts as a selector only if it contains a colon. Without one this succeeds,
// and the selector keeps its defaults: bridge 0, no target, no HID device. The error text is a
// complete reply, already starting with "error", so callers return it unchanged.
bool TakeSelector(Bench& bench, std::vector<std::string_view>* args, Selector* out, std::string* error) {
    if (args->empty() || args->front().find(':') == std::string_view::npos) return true;
    std::string_view word = args->front();
    size_t colon = word.find(':');
    uint64_t bridge = 0, target = 0;
    if (word.substr(0, colon) == "hid") {
        uint64_t index = 0;
        if (!ParseDecimal(word.substr(colon + 1), 0xFFFF, &index) || index >= bench.hid().device_count()) {
            *error = "error no hid device " + std::string(word.substr(colon + 1));
            return false;
        }
        // Bridge and target stay at their defaults, and OnModule looks at the HID device first, so
        // they play no part.
        out->hid = static_cast<size_t>(index);
        args->erase(args->begin());
        return true;
    }
    // "1:3" gives bridge 1 and target 3.
    if (!ParseDecimal(word.substr(0, colon), 0xFFFF, &bridge) ||
        !ParseDecimal(word.substr(colon + 1), 0xFFFF, &target)) {
        *error = "error selector must be BRIDGE:TARGET";
        return false;
    }
    // Only the bridge is checked here. A target that does not exist is found out later, when the
    // bridge looks for its module.
    if (bridge >= bench.bridges().size()) {
        *error = "error no bridge " + std::to_string(bridge);
        return false;
    }
    out->bridge = static_cast<size_t>(bridge);
    out->target = static_cast<uint16_t>(target);
    // Removed so that callers can count and index the remaining words as the command's own
    // arguments.
    args->erase(args->begin());
    return true;
}

// Reaches the module either behind a HID device or through a bridge. The bridge index must already
// be in range, because it is used here without a check. "ok" says only that the module was
// reached, not that the action found what it wanted, so callers keep their own flag or text for
// that.
std::string OnModule(Bench& bench, const Selector& selector, const std::function<void(Rmi4Module&)>& action) {
    if (selector.hid) {
        bench.hid().WithDevice(*selector.hid, [&](HidDevice& device) { action(device.module()); });
        return "ok";
    }
    // Collects the lines the bridge hands back from running the action. They are broadcast once
    // WithModule has returned, before the command's own reply is given back.
    std::vector<std::string> unsolicited;
    // An empty target is passed on as it is, which leaves the choice of module to the bridge.
    if (!bench.bridges()[selector.bridge]->WithModule(selector.target, action, &unsolicited)) {
        return "error no module there";
    }
    bench.Broadcast(selector.bridge, unsolicited);
    return "ok";
}

namespace {

// "register-reads [SEL]": how many registers were read once or more and twice or more, and the
// first read twice; "register-reads [SEL] ADDRESS": the reads of one register; "... reset" zeroes.
std::string RegisterReads(Bench& bench, const Selector& selector, const std::vector<std::string_view>& args) {
    uint64_t address = 0;
    // "reset" is tested before ParseNumber so that the word is not refused as a bad address.
    if (args.size() > 1 || (args.size() == 1 && args[0] != "reset" && !ParseNumber(args[0], 0xFFFF, &address)))
        return "error register-reads takes nothing, ADDRESS or reset";
    std::string data;
    std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
        const ReadWatch& watch = m.read_watch();
        if (args.empty()) {
            // Empty when no register was read twice, which the reply shows as "none".
            auto first = watch.FirstRepeated();
            data = "addresses=" + std::to_string(watch.addresses_read()) +
                   " repeated=" + std::to_string(watch.addresses_repeated()) +
                   " first_repeated=" + (first ? std::to_string(*first) : std::string("none"));
        } else if (args[0] == "reset") {
            m.ResetReadCounts();
        } else {
            // The cast loses nothing, since the address was parsed with a limit of 0xFFFF.
            data = "reads=" + std::to_string(watch.ReadsOf(static_cast<uint16_t>(address)));
        }
    });
    // Only a reset leaves the data empty after an "ok", and it answers with the plain "ok"; a
    // failure from OnModule is passed on as it came.
    if (reply != "ok" || data.empty()) return reply;
    return "ok " + data;
}

// "register-transfers [SEL] ADDRESS": the reads and writes that began at one register; "... reset"
// zeroes them.
std::string RegisterTransfers(Bench& bench, const Selector& selector, const std::vector<std::string_view>& args) {
    uint64_t address = 0;
    // Exactly one word is needed: there is no summary form as in register-reads.
    if (args.size() != 1 || (args[0] != "reset" && !ParseNumber(args[0], 0xFFFF, &address)))
        return "error register-transfers takes ADDRESS or reset";
    std::string data;
    std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
        if (args[0] == "reset") {
            m.ResetTransferCounts();
        } else {
            const auto at = static_cast<uint16_t>(address);
            data = "reads=" + std::to_string(m.read_watch().ReadsBegunAt(at)) +
                   " writes=" + std::to_string(m.read_watch().WritesOf(at));
        }
    });
    if (reply != "ok" || data.empty()) return reply;
    return "ok " + data;
}

}  // namespace

// Works in two stages. The send commands and restore come first and use the rest of the line raw,
// since a line to send may hold blanks and colons that must not be taken for words or a selector.
// The module commands come after the name check and share the splitting, the selector and the
// bridge check.
std::optional<std::string> RunModuleControlCommand(Bench& bench, std::string_view line) {
    size_t blank = line.find(' ');
    std::string_view command = line.substr(0, blank);
    std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);

    // Unsolicited lines go out as written, to every connection of the bridge.
    if (command == "send" || command == "send-to") {
        // Plain "send" keeps bridge 0; "send-to 1 HELLO" changes this to 1 and leaves HELLO as the
        // line.
        size_t bridge = 0;
        if (command == "send-to") {
            size_t space = rest.find(' ');
            uint64_t index = 0;
            if (space == std::string_view::npos || !ParseDecimal(rest.substr(0, space), 0xFFFF, &index) ||
                index >= bench.bridges().size()) {
                return "error send-to takes a bridge index and a line";
            }
            bridge = static_cast<size_t>(index);
            // Drops just the one blank after the index, so further blanks belong to the line that
            // is sent.
            rest = rest.substr(space + 1);
        }
        if (rest.empty() || !Printable(rest)) return "error send takes a line of printable characters";
        // Needed for plain "send" on a bench without bridges; send-to has already checked its
        // index.
        if (bridge >= bench.bridges().size()) return "error no bridge " + std::to_string(bridge);
        bench.Broadcast(bridge, {std::string(rest)});
        return "ok";
    }
    // A line sent on its own every MS milliseconds to every connection of bridge 0, until "off".
    if (command == "send-every") {
        // Tested before the split, because "off" has no blank and would be refused below.
        if (rest == "off") {
            bench.periodic_lines().Stop();
            return "ok";
        }
        size_t space = rest.find(' ');
        uint64_t period = 0;
        // The test for a missing blank has to come first: npos + 1 wraps to 0, and the later
        // substr calls would then take the whole rest as the line.
        if (space == std::string_view::npos || !ParseDecimal(rest.substr(0, space), 600000, &period) ||
            period == 0 || rest.substr(space + 1).empty() || !Printable(rest.substr(space + 1)) ||
            bench.bridges().empty()) {
            return "error send-every takes a period of 1-600000 ms and a line, or off";
        }
        // The line is copied into a string because the view points into the command being handled,
        // while the sending goes on after it. The callback holds a reference to the bench, so the
        // bench must outlive the periodic sending.
        bench.periodic_lines().Start(static_cast<uint32_t>(period), std::string(rest.substr(space + 1)),
                                     [&bench](const std::string& line) { bench.Broadcast(0, {line}); });
        return "ok";
    }
    if (command == "restore") {
        if (!rest.empty()) return "error restore takes no arguments";
        // The periodic line was started by a control command too, so restoring also ends it.
        bench.periodic_lines().Stop();
        for (auto& bridge : bench.bridges()) bridge->Restore();
        bench.hid().Restore();
        bench.usb().Restore();
        bench.ftdi().Restore();
        return "ok";
    }

    // A new module command must be added to this list as well as handled below; otherwise its line
    // goes on to the other families. The test stands before the selector is parsed so that their
    // arguments are not judged here.
    const bool module_command = command == "attn" || command == "irq" || command == "page-selects" ||
                                command == "module" || command == "module-reset" || command == "reg-read" ||
                                command == "reg-write" || command == "target" ||
                                command == "bus-counts" || command == "hid-i2c" || command == "register-reads" ||
                                command == "register-transfers" || command == "failing-read" ||
                                command == "module-writers";
    if (!module_command) return std::nullopt;
    auto args = SplitWords(rest);
    Selector selector;
    std::string error;
    if (!TakeSelector(bench, &args, &selector, &error)) return error;
    // A scenario of HID devices alone has no bridge to default to.
    if (!selector.hid && selector.bridge >= bench.bridges().size())
        return "error no bridge " + std::to_string(selector.bridge);

    if (command == "target") {
        if (selector.hid) return "error a hid device has no targets";
        // Two spellings lead here: "target 1:3" fills the selector, while "target 3" leaves a
        // plain word that is parsed as a target on bridge 0. "target" alone describes target 0.
        uint64_t target = selector.target.value_or(0);
        if (!selector.target && args.size() == 1 && !ParseDecimal(args[0], 0xFFFF, &target)) {
            return "error target takes TARGET or BRIDGE:TARGET";
        }
        // With a selector the target is already known, so no further word is allowed; without one,
        // a single word is.
        if (args.size() > (selector.target ? 0u : 1u)) return "error target takes TARGET or BRIDGE:TARGET";
        auto description = bench.bridges()[selector.bridge]->DescribeTarget(static_cast<uint16_t>(target));
        return description ? "ok " + *description : "error no such target";
    }
    if (command == "hid-i2c") {
        if (selector.hid) return "error a hid device has no targets";
        if (!args.empty()) return "error hid-i2c takes only BRIDGE:TARGET";
        // Without a selector this looks at target 0 of bridge 0.
        auto description = bench.bridges()[selector.bridge]->DescribeHidFront(selector.target.value_or(0));
        return description ? "ok " + *description : "error no hid-over-i2c module on that target";
    }
    if (command == "attn") {
        if (args.size() != 1 || (args[0] != "assert" && args[0] != "clear"))
            return "error attn takes assert or clear";
        bool assert_line = args[0] == "assert";
        return OnModule(bench, selector,
                        [&](Rmi4Module& m) { assert_line ? m.ForceAttention() : m.ClearAttention(); });
    }
    if (command == "irq") {
        uint64_t bits = 0;
        if (args.size() != 1 || !ParseNumber(args[0], 0xFFFFFFFFu, &bits))
            return "error irq takes interrupt bits";
        return OnModule(bench, selector,
                        [&](Rmi4Module& m) { m.RaiseInterrupts(static_cast<uint32_t>(bits)); });
    }
    if (command == "bus-counts") {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "reset"))
            return "error bus-counts takes nothing or reset";
        const bool reset = args.size() == 1;
        std::string data;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            data = "reads=" + std::to_string(m.bus_reads()) + " writes=" + std::to_string(m.bus_writes());
            // Zeroed after the text was built, so the reply holds the counts up to the reset.
            if (reset) m.ResetBusCounts();
        });
        return reply == "ok" ? "ok " + data : reply;
    }
    if (command == "module-writers") {
        // "ok" and the writers in order, one word group per change: "ok pid 12,tcp 3,pid 12".
        if (args.size() > 1 || (args.size() == 1 && args[0] != "reset"))
            return "error module-writers takes nothing or reset";
        const bool reset = args.size() == 1;
        std::string data;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            // The separator goes in front of each writer but the first, so there is no trailing
            // comma.
            for (const std::string& writer : m.writers()) data += (data.empty() ? "" : ",") + writer;
            if (reset) m.ResetWriters();
        });
        return reply == "ok" ? "ok " + data : reply;
    }
    if (command == "register-reads") return RegisterReads(bench, selector, args);
    if (command == "register-transfers") return RegisterTransfers(bench, selector, args);
    if (command == "failing-read") {
        uint64_t address = 0;
        if (args.size() != 1 || (args[0] != "none" && !ParseNumber(args[0], 0xFFFF, &address)))
            return "error failing-read takes ADDRESS or none";
        // Stays empty for "none", which is how the module is told that no register should fail.
        std::optional<uint16_t> failing;
        if (args[0] != "none") failing = static_cast<uint16_t>(address);
        return OnModule(bench, selector, [&](Rmi4Module& m) { m.SetFailingRead(failing); });
    }
    if (command == "module-reset") {
        if (!args.empty()) return "error module-reset takes no arguments";
        return OnModule(bench, selector, [](Rmi4Module& m) {
            // A module without power is left alone, and the reply is still "ok".
            if (m.powered()) m.Reset();
        });
    }
    if (command == "page-selects" || command == "module") {
        if (!args.empty()) return "error " + std::string(command) + " takes no arguments";
        std::string data;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            // Both commands share this lambda: page-selects answers with the bare number, while
            // module gives the same count among its named fields.
            if (command == "page-selects") {
                data = std::to_string(m.page_selects());
                return;
            }
            data = std::string("powered=") + (m.powered() ? "yes" : "no") +
                   " page=" + std::to_string(m.page()) + " page_selects=" + std::to_string(m.page_selects()) +
                   " resets=" + std::to_string(m.resets()) +
                   " attention=" + (m.AttentionAsserted() ? "asserted" : "deasserted");
        });
        return reply == "ok" ? "ok " + data : reply;
    }
    if (command == "reg-read") {
        uint64_t address = 0, count = 0;
        // The word count is tested first, so the two arguments are not indexed unless they exist.
        if (args.size() != 2 || !ParseNumber(args[0], 0xFFFF, &address) ||
            !ParseNumber(args[1], kMaxPeek, &count)) {
            return "error reg-read takes an address and a count up to 4096";
        }
        std::vector<uint8_t> bytes;
        std::string reply = OnModule(bench, selector, [&](Rmi4Module& m) {
            bytes = m.Peek(static_cast<uint16_t>(address), static_cast<size_t>(count));
        });
        return reply == "ok" ? "ok " + ToHex(bytes) : reply;
    }
    // reg-write
    uint64_t address = 0;
    // What is left is reg-write, since every other name in the list above has returned by now.
    std::optional<std::vector<uint8_t>> bytes;
    // Parsed only if there are exactly two words. Otherwise bytes stays empty, and the check below
    // refuses the command before it looks at the first argument.
    if (args.size() == 2) bytes = ParseHex(args[1]);
    if (args.size() != 2 || !ParseNumber(args[0], 0xFFFF, &address) || !bytes || bytes->empty() ||
        bytes->size() > kMaxPeek) {
        return "error reg-write takes an address and hexadecimal bytes";
    }
    // Both limits were checked above, so the address fits 16 bits and at least one byte is
    // written.
    return OnModule(bench, selector, [&](Rmi4Module& m) { m.Poke(static_cast<uint16_t>(address), *bytes); });
}

}  // namespace vbench
