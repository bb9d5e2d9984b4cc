// ASIC memory transactions: "target=N mem" followed by bank and thread settings and address steps,
// answered by one <mem> element with one child per step, in order.

#include <cstdio>

#include "asic/unit.h"
#include "bridge/commands/handlers.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// Words one line may read in all, so the reply line stays a few hundred KiB at most.
constexpr uint32_t kMaxReadWordsPerLine = 32768;

// One checked step of the line. ParseSteps appends it only once address + count fits the bank, so
// HandleMem can run it without further range checks. For kWrite, count equals words.size().
struct MemStep {
    enum class Kind { kRead, kWrite, kFill } kind;
    AsicBank bank;
    uint16_t address;
    uint32_t count;                // words
    std::vector<uint16_t> words;   // kWrite
    uint16_t value = 0;            // kFill
    std::optional<uint16_t> mask;  // kWrite of one word
};

// Splits the text into groups of four digits, the first group being the word for the lowest
// address: "12345678" gives 0x1234, 0x5678. Empty text or a length such as 6 is refused, so a
// successful result holds at least one word.
std::optional<std::vector<uint16_t>> ParseWords(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::vector<uint16_t> words;
    for (size_t i = 0; i < text.size(); i += 4) {
        auto word = HexDigits(std::string_view(text).substr(i, 4), 4);
        if (!word) return std::nullopt;
        words.push_back(static_cast<uint16_t>(*word));
    }
    return words;
}

XmlElement BankLimit(AsicBank bank) {
    return ErrorReply(kIllegalValue, std::string("step outside bank ") + AsicBankName(bank));
}

// Checks every step before any runs, so a bad line changes no memory.
std::optional<XmlElement> ParseSteps(const std::vector<std::string>& tokens, std::vector<MemStep>* steps) {
    // The bank is sticky: it holds for the steps that follow until another bank= changes it, and
    // each line starts again in the data bank.
    AsicBank bank = AsicBank::kData;
    std::optional<uint16_t> address;  // the addr= waiting for its step
    uint32_t read_total = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        const size_t equals = token.find('=');
        if (equals == std::string::npos)
            return ErrorReply(kRmiUnexpectedSubCommand, "unexpected mem step " + token);
        const std::string name = token.substr(0, equals);
        const std::string value = token.substr(equals + 1);
        if (value.empty()) return ErrorReply(kMissingParameterValue, "missing value for " + name);
        if (name == "bank" || name == "thr") {
            // A bank or thread change between addr= and its step is refused, so the bank in force
            // at the address is also the one the step uses.
            if (address) return MissingParameter("step after addr");
            if (name == "thr") {
                // The thread number is checked for form and then dropped; no step carries it.
                if (!Decimal(value, 0xFFFFFFFFu)) return IllegalValue(name);
                continue;
            }
            auto named = AsicBankByName(value);
            if (!named) return IllegalValue(name);
            bank = *named;
            continue;
        }
        if (name == "addr") {
            if (address) return MissingParameter("step after addr");
            auto number = value.size() <= 4 ? HexDigits(value, 0) : std::nullopt;
            if (!number) return IllegalValue(name);
            address = static_cast<uint16_t>(*number);
            continue;
        }
        if (name != "rd" && name != "wr" && name != "fill")
            return ErrorReply(kRmiUnexpectedSubCommand, "unexpected mem step " + name);
        if (!address) return MissingParameter("addr");
        MemStep step{MemStep::Kind::kRead, bank, *address, 0, {}, 0, std::nullopt};
        // One address serves one step. A second rd, wr or fill needs its own addr=, since the
        // address does not advance.
        address.reset();
        if (name == "rd") {
            auto count = Decimal(value, kMaxReadWordsPerLine);
            // The limit covers all reads of the line together: rd=30000 followed by rd=3000 is
            // refused at 33000. Both terms are at most 32768, so the sum cannot overflow.
            if (!count || *count == 0 || read_total + *count > kMaxReadWordsPerLine) return IllegalValue(name);
            read_total += *count;
            step.count = *count;
        } else if (name == "wr") {
            auto words = ParseWords(value);
            if (!words) return IllegalValue(name);
            step.kind = MemStep::Kind::kWrite;
            // Must be read before the move on the next line empties the vector.
            step.count = static_cast<uint32_t>(words->size());
            step.words = std::move(*words);
            // The mask belongs to the write just before it and is looked for in the next token
            // only. Anywhere else, mask= reaches the main loop and is refused as an unexpected
            // step.
            if (i + 1 < tokens.size() && tokens[i + 1].rfind("mask=", 0) == 0) {
                auto mask = HexDigits(std::string_view(tokens[i + 1]).substr(5), 4);
                // A mask goes with a single word, so wr=12345678 followed by a mask is refused.
                if (!mask || step.count != 1) return IllegalValue("mask");
                step.mask = static_cast<uint16_t>(*mask);
                // Skips the token consumed here, so the loop does not see it as a step of its own.
                ++i;
            }
        } else {
            // The fill value is a dollar sign and exactly four digits, as in fill=$00FF, and
            // count= must be the very next token.
            auto fill = value.size() == 5 && value[0] == '$' ? HexDigits(std::string_view(value).substr(1), 4)
                                                             : std::nullopt;
            if (!fill) return IllegalValue(name);
            if (i + 1 >= tokens.size() || tokens[i + 1].rfind("count=", 0) != 0) return MissingParameter("count");
            auto count = Decimal(std::string_view(tokens[i + 1]).substr(6), 0x10000);
            if (!count || *count == 0) return IllegalValue("count");
            ++i;
            step.kind = MemStep::Kind::kFill;
            step.value = static_cast<uint16_t>(*fill);
            step.count = *count;
        }
        // Widened to 32 bits so a range running past the end is caught instead of wrapping:
        // address FFFF with count 2 gives 65537, not 1. A step ending exactly at the bank size is
        // allowed.
        if (uint32_t{step.address} + step.count > AsicBankSize(step.bank)) return BankLimit(step.bank);
        steps->push_back(std::move(step));
    }
    // Catches a line that ends with an addr= no step has used.
    if (address) return MissingParameter("step after addr");
    return std::nullopt;
}

// Writes each word as four uppercase digits with no separator, the same layout ParseWords accepts:
// words 0x0012 and 0xABCD become "0012ABCD".
std::string WordsHex(const AsicUnit& unit, const MemStep& step, uint32_t count) {
    std::string hex;
    char text[8];
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t word = k < step.count ? unit.Read(step.bank, step.address + k) : 0xEEEE;
        std::snprintf(text, sizeof text, "%04X", word);
        hex += text;
    }
    return hex;
}

// Bends the reply as the ASIC fault says.
void ApplyFault(const AsicFault& fault, XmlElement* reply) {
    using Mode = AsicFault::Mode;
    auto& children = reply->children;
    // Finds the first read that carries data. A read answered with an error has no data attribute
    // and is passed over; with no match the short and long faults leave the reply as it is.
    auto first_read = [&]() -> XmlElement* {
        for (auto& child : children) {
            if (child.name == "rd" && child.Get("data")) return &child;
        }
        return nullptr;
    };
    switch (fault.mode) {
        case Mode::kShort:
            if (XmlElement* read = first_read()) {
                std::string data = *read->Get("data");
                // Drops the last word, four digits: "0012ABCD" becomes "0012", and a one-word read
                // ends up with empty data.
                read->Set("data", data.substr(0, data.size() >= 4 ? data.size() - 4 : 0));
            }
            break;
        case Mode::kLong:
            if (XmlElement* read = first_read()) read->Set("data", *read->Get("data") + "EEEE");
            break;
        case Mode::kExtra:
            // Repeats the last child. A line without steps has none to repeat, so a made-up wr
            // child is added.
            children.push_back(children.empty() ? XmlElement{"wr", {{"count", "1"}}, {}} : children.back());
            break;
        case Mode::kMissing:
            if (!children.empty()) children.pop_back();
            break;
        case Mode::kMismatch:
            if (!children.empty()) {
                XmlElement& first = children.front();
                // Swaps the kind of the first answer so it no longer matches the step that was
                // sent; the number of children stays the same.
                first = first.name == "rd" ? XmlElement{"wr", {{"count", "1"}}, {}}
                                           : XmlElement{"rd", {{"data", "ABCD"}}, {}};
            }
            break;
        case Mode::kElementError:
            if (!children.empty()) {
                children.front().Set("err", std::to_string(fault.code));
                children.front().Set("err_msg", "injected fault");
            }
            break;
        default:
            break;
    }
}

}  // namespace

// Parses the whole line, runs the steps in order with one child each, then lets ApplyFault alter
// the finished reply. The fault changes the answer alone: memory has been read and written as
// asked by then.
XmlElement HandleMem(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (state.targets[target].bus != BusKind::kDebug) return TargetNotConfigured();
    AsicUnit& unit = state.AsicAt(target);
    if (unit.fault().mode == AsicFault::Mode::kError) return ErrorReply(unit.fault().code, "injected fault");
    std::vector<MemStep> steps;
    if (auto refusal = ParseSteps(line.tokens, &steps)) return *refusal;
    XmlElement reply{"mem", {}, {}};
    for (const MemStep& step : steps) {
        // CPU registers hold still only while the debugger has the CPU halted.
        if (step.bank == AsicBank::kCpu && !unit.halted()) {
            // The run ends at this step. Steps before it have taken effect and keep their
            // children; those after it are neither run nor answered.
            reply.children.push_back(XmlElement{step.kind == MemStep::Kind::kRead ? "rd" : "wr",
                                                {{"err", "600"}, {"err_msg", "debug mode not entered"}},
                                                {}});
            break;
        }
        switch (step.kind) {
            case MemStep::Kind::kRead:
                reply.children.push_back(XmlElement{"rd", {{"data", WordsHex(unit, step, step.count)}}, {}});
                break;
            case MemStep::Kind::kWrite:
                for (uint32_t k = 0; k < step.count; ++k) {
                    uint16_t word = step.words[k];
                    if (step.mask) {
                        const uint16_t old = unit.Read(step.bank, step.address + k);
                        // Bits set in the mask come from the new word, the rest keep their old
                        // value: old 0x1234, word 0xABCD and mask 0x00FF store 0x12CD.
                        word = static_cast<uint16_t>((old & ~*step.mask) | (word & *step.mask));
                    }
                    unit.Write(step.bank, step.address + k, word);
                }
                reply.children.push_back(XmlElement{"wr", {{"count", std::to_string(step.count)}}, {}});
                break;
            case MemStep::Kind::kFill:
                for (uint32_t k = 0; k < step.count; ++k) unit.Write(step.bank, step.address + k, step.value);
                // A fill is answered as a wr child with the number of words filled, the same shape
                // as a write.
                reply.children.push_back(XmlElement{"wr", {{"count", std::to_string(step.count)}}, {}});
                break;
        }
    }
    ApplyFault(unit.fault(), &reply);
    return reply;
}

}  // namespace vbench
