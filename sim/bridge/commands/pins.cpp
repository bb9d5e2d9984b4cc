// GPIO pins of a target and the "set" option lines.

#include "bridge/commands/handlers.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// Output pins read back the latch and the others read the configured input level. With latch 0xF0,
// output mode 0x3C and input 0x0F the result is 0x30 | 0x03 = 0x33, sent in decimal as "51".
XmlElement GpioReply(const BridgeState& state, const TargetState& t) {
    uint32_t levels = (t.gpio_latch & t.gpio_output_mode) | (state.config.gpio_input & ~t.gpio_output_mode);
    return XmlElement{"gpio", {{"input", std::to_string(levels)}}, {}};
}

// Accepts printable ASCII other than space and '='. Bytes above 0x7F fail whether char is signed
// or not, being either below ' ' or above '~'.
bool ValidOptionName(std::string_view name) {
    for (char c : name) {
        if (c <= ' ' || c == '=' || c > '~') return false;
    }
    return !name.empty();
}

}  // namespace

XmlElement HandleGpio(BridgeState& state, uint16_t target, const CommandLine& line) {
    TargetState& t = state.targets[target];
    bool configure = !line.tokens.empty() && line.tokens[0] == "config";
    Params params;
    if (auto refusal = Params::Parse(line.tokens, configure ? 1 : 0, &params)) return *refusal;
    // Every mask is written as eight hexadecimal digits.
    auto mask = [&](const char* name, uint32_t* out) -> std::optional<XmlElement> {
        auto value = params.Take(name);
        if (!value) return MissingParameter(name);
        auto bits = HexDigits(*value, 8);
        if (!bits) return IllegalValue(name);
        *out = *bits;
        return std::nullopt;
    };
    if (configure) {
        uint32_t output = 0, input = 0, idle = 0, unused = 0;
        // All seven masks are required and checked for form, but the last four share one variable
        // that is not used further.
        for (auto [name, field] : {std::pair<const char*, uint32_t*>{"setModeOutput", &output},
                                   {"setModeInput", &input},
                                   {"setModeIdle", &idle},
                                   {"pp", &unused},
                                   {"od", &unused},
                                   {"pu", &unused},
                                   {"pd", &unused}}) {
            if (auto refusal = mask(name, field)) return *refusal;
        }
        if (auto leftover = params.Leftover()) return *leftover;
        // Runs after every mask has parsed, so a refused line changes nothing. Input and idle win
        // over output: mode 0x0F with output 0x30, input 0x01 and idle 0x20 gives 0x1E.
        t.gpio_output_mode = (t.gpio_output_mode | output) & ~(input | idle);
    } else if (params.Has("mask") || params.Has("value")) {
        uint32_t bits = 0, value = 0;
        if (auto refusal = mask("mask", &bits)) return *refusal;
        if (auto refusal = mask("value", &value)) return *refusal;
        if (auto leftover = params.Leftover()) return *leftover;
        // Only masked bits change: latch 0xF0, mask 0x3C, value 0x0F gives 0xCC. Pins not in
        // output mode are latched too, and show the level once they become outputs.
        t.gpio_latch = (t.gpio_latch & ~bits) | (value & bits);
    } else if (auto leftover = params.Leftover()) {
        return *leftover;
    }
    return GpioReply(state, t);
}

XmlElement HandleSet(BridgeState& state, const CommandLine& line) {
    if (line.tokens.empty()) return MissingParameter("option");
    if (line.tokens.size() > 1) return ErrorReply(kTooManyParameters, "set takes one name=value");
    const std::string& token = line.tokens[0];
    size_t equals = token.find('=');
    if (equals == std::string::npos || !ValidOptionName(token.substr(0, equals))) {
        return ErrorReply(kUnknownParameter, "unknown parameter " + token);
    }
    std::string name = token.substr(0, equals);
    // The split is at the first '=', so "a=b=c" sets a to "b=c".
    std::string value = token.substr(equals + 1);
    if (line.target) {
        // This handler gets no checked target number, so it tests the range itself before
        // indexing.
        if (*line.target >= state.targets.size()) return ErrorReply(kIllegalValue, "no such target");
        if (name != "rmiBackdoor") return ErrorReply(kUnknownParameter, "unknown parameter " + name);
        if (value != "enter" && value != "exit") return IllegalValue(name);
        state.targets[*line.target].backdoor = value == "enter";
        return OkReply();
    }
    state.options[name] = value;
    return OkReply();
}

}  // namespace vbench
