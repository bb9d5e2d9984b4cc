// Control commands of the bridges' firmware programmers: "program [BRIDGE]" shows one,
// "program-fault [BRIDGE] MODE ..." sets its fault.

#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "bridge/commands/program.h"
#include "control/words.h"
#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// Codes a refused record or end may carry: the bridge's own error ranges.
constexpr uint64_t kMaxCode = 999;

// Turns the words after the bridge index into a fault. Each accepted form returns from its own
// branch. Everything else, including a right mode with a wrong count of words or a bad number,
// falls through to the one usage text at the end, and the half-filled fault is dropped.
std::optional<ProgramFault> ParseProgramFault(const std::vector<std::string_view>& words, std::string* error) {
    ProgramFault fault;
    uint64_t number = 0;
    const std::string_view mode = words.empty() ? std::string_view() : words[0];
    // Reads the optional last word: "fail-at 3" has two words, so at equals the size and the code
    // is the fallback 311, while "fail-at 3 250" gives 250. A code of 0, a word that is no number
    // or a further word after the code makes it false, which leads to the usage error.
    auto optional_code = [&](size_t at, uint32_t fallback) -> bool {
        if (words.size() == at) {
            fault.code = fallback;
            return true;
        }
        if (words.size() != at + 1 || !ParseNumber(words[at], kMaxCode, &number) || number == 0) return false;
        fault.code = static_cast<uint32_t>(number);
        return true;
    };
    if (mode == "none" && words.size() == 1) return fault;
    // Records count from 1 here, so 0 is refused. The size test must stay ahead of words[1].
    if (mode == "fail-at" && words.size() >= 2 && ParseNumber(words[1], 0xFFFFFFFF, &number) && number > 0) {
        fault.kind = ProgramFault::Kind::kFailAt;
        fault.record = static_cast<uint32_t>(number);
        if (optional_code(2, 311)) return fault;
    } else if (mode == "silent-at" && words.size() == 2 && ParseNumber(words[1], 0xFFFFFFFF, &number) &&
               number > 0) {
        fault.kind = ProgramFault::Kind::kSilentAt;
        fault.record = static_cast<uint32_t>(number);
        return fault;
    } else if (mode == "late" && words.size() == 2 && ParseNumber(words[1], 600000, &number)) {
        // Unlike a record number, a delay of 0 is accepted.
        fault.kind = ProgramFault::Kind::kLate;
        fault.ms = static_cast<uint32_t>(number);
        return fault;
    } else if (mode == "late-end" && words.size() == 2 && ParseNumber(words[1], 600000, &number)) {
        fault.kind = ProgramFault::Kind::kLateEnd;
        fault.ms = static_cast<uint32_t>(number);
        return fault;
    } else if (mode == "fail-end") {
        fault.kind = ProgramFault::Kind::kFailEnd;
        if (optional_code(1, 313)) return fault;
    }
    *error = "program-fault takes none, fail-at N [CODE], silent-at N, late MS, late-end MS or fail-end [CODE]";
    return std::nullopt;
}

// Gives the mode word alone, without its record, code or delay. The words must stay the same as
// those ParseProgramFault compares with, so that a shown fault can be typed back.
const char* FaultName(ProgramFault::Kind kind) {
    switch (kind) {
        case ProgramFault::Kind::kFailAt: return "fail-at";
        case ProgramFault::Kind::kSilentAt: return "silent-at";
        case ProgramFault::Kind::kLate: return "late";
        case ProgramFault::Kind::kFailEnd: return "fail-end";
        case ProgramFault::Kind::kLateEnd: return "late-end";
        case ProgramFault::Kind::kNone: break;
    }
    return "none";
}

}  // namespace

// Returns nullopt for a line that is neither of the two commands, so "program-x" is left
// unanswered here even though it is of the family. Once the command matches, failures come back as
// "error ..." text.
std::optional<std::string> RunProgramControlCommand(Bench& bench, std::string_view line) {
    auto split = SplitFamilyCommand(line, "program");
    if (!split || (split->command != "program" && split->command != "program-fault")) return std::nullopt;
    std::vector<std::string_view> words = SplitWords(split->rest);
    // An optional bridge index comes first (modes start with a word).
    size_t bridge = 0;
    uint64_t index = 0;
    if (!words.empty() && ParseDecimal(words[0], 0xFFFF, &index)) {
        // The index is removed from the words, so that from here on words[0] is the mode whether
        // or not a bridge was named; without an index, bridge 0 is meant.
        bridge = static_cast<size_t>(index);
        words.erase(words.begin());
    }
    if (bridge >= bench.bridges().size()) return "error no bridge " + std::to_string(bridge);
    BridgeModel& model = *bench.bridges()[bridge];
    std::string reply;
    if (split->command == "program") {
        if (!words.empty()) return "error program takes [BRIDGE]";
        model.WithState([&](BridgeState& state) {
            reply = "ok " + DescribeProgrammer(state) + " fault=" + FaultName(state.program.fault.kind);
        });
        return reply;
    }
    std::string error;
    // Parsed before the state is touched, so a refused line leaves the earlier fault in force.
    auto fault = ParseProgramFault(words, &error);
    if (!fault) return "error " + error;
    // Replaces the whole fault, so nothing of the former record, code or delay stays; "none"
    // stores a default ProgramFault this way.
    model.WithState([&](BridgeState& state) { state.program.fault = *fault; });
    return "ok";
}

}  // namespace vbench
