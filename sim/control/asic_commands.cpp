// Control commands on the bridges' ASICs: their debug state, memory without side effects, and the
// faults of their "mem" and debug replies.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "asic/unit.h"
#include "bench.h"
#include "byte_text.h"
#include "control/words.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// Caps one reply at 16384 hexadecimal digits.
constexpr uint32_t kMaxPeekWords = 4096;

// Without a selector, commands go to bridge 0, target 0.
struct Where {
    size_t bridge = 0;
    uint16_t target = 0;
};

// An optional "BRIDGE:TARGET" first word.
bool TakeWhere(Bench& bench, std::vector<std::string_view>* args, Where* out, std::string* error) {
    // The colon alone marks a selector, so a first word without one is left in place for the
    // command to read. "2:5" means bridge 2, target 5, both decimal.
    if (!args->empty() && args->front().find(':') != std::string_view::npos) {
        std::string_view word = args->front();
        const size_t colon = word.find(':');
        uint64_t bridge = 0, target = 0;
        if (!ParseDecimal(word.substr(0, colon), 0xFFFF, &bridge) ||
            !ParseDecimal(word.substr(colon + 1), 0xFFFF, &target)) {
            *error = "error selector must be BRIDGE:TARGET";
            return false;
        }
        out->bridge = static_cast<size_t>(bridge);
        out->target = static_cast<uint16_t>(target);
        args->erase(args->begin());
    }
    // This also covers the default bridge 0 when the bench has none. The caller indexes bridges()
    // without a further check and depends on it.
    if (out->bridge >= bench.bridges().size()) {
        *error = "error no bridge " + std::to_string(out->bridge);
        return false;
    }
    return true;
}

// BANK ADDRESS: the bank and a hexadecimal address inside it.
bool TakePlace(const std::vector<std::string_view>& args, AsicBank* bank, uint32_t* address) {
    if (args.size() < 2) return false;
    auto named = AsicBankByName(args[0]);
    uint64_t number = 0;
    // The outputs are written only after each test has passed, so a failed call leaves them as
    // they were.
    if (!named || !ParseHexNumber(args[1], 0xFFFF, &number) || number >= AsicBankSize(*named)) return false;
    *bank = *named;
    *address = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

// Returns nullopt when the line is outside the asic family or names a command not handled here, so
// the caller can tell that from an "error" reply. The selector is taken before the command is
// looked at, so a bad selector is reported first.
std::optional<std::string> RunAsicControlCommand(Bench& bench, std::string_view line) {
    auto split = SplitFamilyCommand(line, "asic");
    if (!split) return std::nullopt;
    const std::string_view command = split->command;
    auto args = SplitWords(split->rest);
    Where where;
    std::string error;
    if (!TakeWhere(bench, &args, &where, &error)) return error;
    // The error is set up beforehand: it stays as the reply if WithAsic does not run the action,
    // and each action overwrites it.
    std::string reply = "error no such target";
    auto on_asic = [&](const std::function<void(AsicUnit&)>& action) {
        return bench.bridges()[where.bridge]->WithAsic(where.target, action);
    };

    if (command == "asic") {
        if (!args.empty()) return "error asic takes [BRIDGE:TARGET]";
        on_asic([&](AsicUnit& unit) { reply = "ok " + unit.Describe(); });
        return reply;
    }
    if (command == "asic-read") {
        AsicBank bank{};
        uint32_t address = 0;
        uint64_t count = 0;
        // The count is 64 bits wide, so the sum cannot wrap. In a bank of 0x100 words, address
        // 0xF0 allows a count of 16 but not 17.
        if (args.size() != 3 || !TakePlace(args, &bank, &address) ||
            !ParseDecimal(args[2], kMaxPeekWords, &count) || count == 0 || address + count > AsicBankSize(bank)) {
            return "error asic-read takes [SEL] BANK ADDRESS COUNT inside the bank";
        }
        on_asic([&](AsicUnit& unit) {
            reply = "ok ";
            char text[8];
            // Words are printed back to back without separators, high digit first, which is the
            // form asic-write takes.
            for (uint32_t k = 0; k < count; ++k) {
                std::snprintf(text, sizeof text, "%04X", unit.Read(bank, address + k));
                reply += text;
            }
        });
        return reply;
    }
    if (command == "asic-write") {
        AsicBank bank{};
        uint32_t address = 0;
        std::optional<std::vector<uint8_t>> bytes;
        if (args.size() == 3) bytes = ParseHex(args[2]);
        // Everything is checked before the ASIC is touched, so a refused command writes no words.
        // The length must be even because two bytes make one word.
        if (args.size() != 3 || !TakePlace(args, &bank, &address) || !bytes || bytes->empty() ||
            bytes->size() % 2 != 0 || address + bytes->size() / 2 > AsicBankSize(bank)) {
            return "error asic-write takes [SEL] BANK ADDRESS HEXWORDS inside the bank";
        }
        on_asic([&](AsicUnit& unit) {
            // The high byte comes first: "12345678" at address 0x10 writes 0x1234 there and 0x5678
            // at 0x11.
            for (size_t k = 0; k < bytes->size() / 2; ++k) {
                unit.Write(bank, static_cast<uint32_t>(address + k),
                           static_cast<uint16_t>((*bytes)[2 * k] << 8 | (*bytes)[2 * k + 1]));
            }
            reply = "ok";
        });
        return reply;
    }
    if (command == "asic-fault") {
        if (args.empty()) {
            on_asic([&](AsicUnit& unit) { reply = "ok " + DescribeAsicFault(unit.fault()); });
            return reply;
        }
        std::string text;
        // SplitWords took the line apart, so the words are joined again, now with single spaces,
        // for the fault parser.
        for (auto word : args) text += std::string(word) + " ";
        auto fault = ParseAsicFault(text);
        if (!fault) return "error unknown asic fault";
        on_asic([&](AsicUnit& unit) {
            // fault() gives access to the unit's own setting, so this replaces the earlier fault
            // as a whole. Parsing came first, so unknown text leaves the old fault in force.
            unit.fault() = *fault;
            reply = "ok";
        });
        return reply;
    }
    return std::nullopt;
}

}  // namespace vbench
