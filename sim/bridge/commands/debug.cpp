// The ASIC debugger's command lines. Each is answered <ok/> or an error; what the CPU does because
// of it comes as debug events the bridge sends on its own after the reply.

#include "asic/unit.h"
#include "bridge/commands/handlers.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// Debugger codes the bridge reports.
constexpr uint32_t kDebugModeNotEntered = 600;
constexpr uint32_t kUnsupportedInAsicHardware = 613;

// The text is read against the full 32-bit range first, so a well-formed but too large index is
// refused with code 613, while text that is no number gets the illegal value error. With a limit
// of 4, index=3 passes and index=4 does not. The out value is written on success alone.
std::optional<XmlElement> TakeIndex(Params& params, size_t limit, size_t* out) {
    auto value = params.Take("index");
    if (!value) return MissingParameter("index");
    auto index = Decimal(*value, 0xFFFFFFFFu);
    if (!index) return IllegalValue("index");
    if (*index >= limit) return ErrorReply(kUnsupportedInAsicHardware, "no such index in this asic");
    *out = *index;
    return std::nullopt;
}

// Returns nullopt on success, so callers read a set result as the refusal to send back. The
// parameter is taken out of params here, which keeps it from being reported by a later Leftover().
std::optional<XmlElement> TakeDecimal(Params& params, const char* name, uint32_t max, uint32_t* out) {
    auto value = params.Take(name);
    if (!value) return MissingParameter(name);
    auto number = Decimal(*value, max);
    if (!number) return IllegalValue(name);
    *out = *number;
    return std::nullopt;
}

XmlElement Break(AsicUnit& unit, Params& params) {
    // A break on reset has no index or address, so this form is answered before either is asked
    // for. Giving index or addr along with on=reset is refused as a leftover.
    if (auto on = params.Take("on")) {
        if (*on != "reset") return IllegalValue("on");
        if (auto leftover = params.Leftover()) return *leftover;
        unit.SetBreakOnReset();
        return OkReply();
    }
    size_t index = 0;
    if (auto refusal = TakeIndex(params, AsicUnit::kBreakpoints, &index)) return *refusal;
    auto address_text = params.Take("addr");
    if (!address_text) return MissingParameter("addr");
    // The digit count is free, so the length check is what keeps the address within 16 bits and
    // makes the cast below lossless.
    auto address = address_text->size() <= 4 ? HexDigits(*address_text, 0) : std::nullopt;
    if (!address) return IllegalValue("addr");
    // Stays empty when the line has no th, which SetBreakpoint receives as distinct from thread 0.
    std::optional<uint16_t> thread;
    if (params.Has("th")) {
        uint32_t value = 0;
        if (auto refusal = TakeDecimal(params, "th", 0xFFFE, &value)) return *refusal;
        thread = static_cast<uint16_t>(value);
    }
    // Checked before the unit is touched, so a line with an unknown parameter sets no breakpoint.
    if (auto leftover = params.Leftover()) return *leftover;
    unit.SetBreakpoint(index, static_cast<uint16_t>(*address), thread);
    return OkReply();
}

XmlElement Printf(AsicUnit& unit, Params& params) {
    uint32_t version = 0, buffer = 0, size = 0, read = 0, write = 0;
    if (auto refusal = TakeDecimal(params, "version", 0xFFFFFFFFu, &version)) return *refusal;
    if (auto refusal = TakeDecimal(params, "addrBuffer", 0xFFFF, &buffer)) return *refusal;
    if (auto refusal = TakeDecimal(params, "bufferSize", AsicUnit::kMaxPrintfBuffer, &size)) return *refusal;
    if (auto refusal = TakeDecimal(params, "addrRead", 0xFFFF, &read)) return *refusal;
    if (auto refusal = TakeDecimal(params, "addrWrite", 0xFFFF, &write)) return *refusal;
    if (auto leftover = params.Leftover()) return *leftover;
    // bufferSize is rounded up to whole data words, two units to a word: a size of 5 needs 3
    // words, so a buffer at address 100 must have words 100 to 102 inside the data bank. The sum
    // is done in 32 bits and cannot wrap.
    if (size == 0 || buffer + (size + 1) / 2 > AsicBankSize(AsicBank::kData)) return IllegalValue("bufferSize");
    unit.SetPrintf(AsicUnit::Printf{version, static_cast<uint16_t>(buffer), static_cast<uint16_t>(size),
                                    static_cast<uint16_t>(read), static_cast<uint16_t>(write)});
    return OkReply();
}

}  // namespace

bool IsDebugCommand(const std::string& word) {
    return word == "break" || word == "watch" || word == "clear" || word == "reset" || word == "step" ||
           word == "stop" || word == "continue" || word == "printf";
}

// Works in three stages: check the bus and any injected fault, parse and validate the whole line,
// then act on the unit. The commands that set up breakpoints, watches or printf return directly;
// those that drive the CPU collect events and fall through to the end.
XmlElement HandleDebug(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (state.targets[target].bus != BusKind::kDebug) return TargetNotConfigured();
    AsicUnit& unit = state.AsicAt(target);
    // Comes before the parameters are parsed, so under this fault even a malformed line gets the
    // fault's code.
    if (unit.fault().mode == AsicFault::Mode::kError) return ErrorReply(unit.fault().code, "injected fault");
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 0, &params)) return *refusal;
    const std::string& word = line.word;
    std::vector<std::string> events;
    if (word == "break") return Break(unit, params);
    if (word == "printf") return Printf(unit, params);
    if (word == "watch" || word == "clear") {
        size_t index = 0;
        // The two commands share their parsing but index different tables: watch sets a watch
        // slot, clear frees a breakpoint slot.
        const size_t limit = word == "watch" ? AsicUnit::kWatches : AsicUnit::kBreakpoints;
        if (auto refusal = TakeIndex(params, limit, &index)) return *refusal;
        uint32_t value = 0;
        if (word == "watch") {
            if (auto refusal = TakeDecimal(params, "value", 0xFFFF, &value)) return *refusal;
        }
        if (auto leftover = params.Leftover()) return *leftover;
        if (word == "watch") {
            unit.SetWatch(index, static_cast<uint16_t>(value));
        } else {
            unit.ClearBreakpoint(index);
        }
        return OkReply();
    }
    if (word == "reset") {
        auto type = params.Take("type");
        // The type is optional, and both accepted values lead to the same unit.Reset().
        if (type && *type != "command" && *type != "pin") return IllegalValue("type");
        if (auto leftover = params.Leftover()) return *leftover;
        events = unit.Reset();
    } else if (word == "step") {
        uint32_t count = 1;
        if (params.Has("count")) {
            if (auto refusal = TakeDecimal(params, "count", 0xFFFF, &count)) return *refusal;
            if (count == 0) return IllegalValue("count");
        }
        if (auto leftover = params.Leftover()) return *leftover;
        // Parameters are judged first, so a bad count is reported as such even while the CPU runs.
        if (!unit.halted()) return ErrorReply(kDebugModeNotEntered, "the cpu is running");
        events = unit.Step(count);
    } else {
        if (auto leftover = params.Leftover()) return *leftover;
        // The other words have been handled above, so what is left is stop or continue. This
        // relies on callers passing just the words IsDebugCommand accepts.
        events = word == "stop" ? unit.Stop() : unit.Continue();
    }
    // Appended behind lines already queued, which keeps events in the order they arose.
    state.pending_lines.insert(state.pending_lines.end(), events.begin(), events.end());
    return OkReply();
}

}  // namespace vbench
