// Bus configuration lines: which bus a target speaks, its attention watch and reply encoding.

#include "bridge/commands/handlers.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// The first flag stands for low and the second for high. The pair is accepted only in the order
// "high,low"; "low,high" gives nullopt.
std::optional<AttentionReport> ParseAttention(std::string_view text) {
    if (text == "none") return AttentionReport{};
    if (text == "low") return AttentionReport{true, false};
    if (text == "high") return AttentionReport{false, true};
    if (text == "high,low") return AttentionReport{true, true};
    return std::nullopt;
}

// Collects the outcome of one configuration line: the first refusal wins.
class ConfigReader {
  public:
    // Keeps references to both arguments, so they must outlive the reader. Its methods take
    // parameters out of `params` and record refusals instead of returning them, which lets
    // HandleConfig list a kind's parameters in a row and ask for the outcome once.
    ConfigReader(const BridgeConfig& bridge, Params& params) : bridge_(bridge), params_(params) {}

    void RequireYesNo(std::string_view name) { YesNoParam(name, true); }
    void OptionalYesNo(std::string_view name) { YesNoParam(name, false); }
    void RequireDecimal(std::string_view name, uint32_t max) {
        // A missing value has already been recorded by Take, so the range test is for values that
        // are present. The number itself is checked but not kept.
        auto value = Take(name, true);
        if (value && !Decimal(*value, max)) Fail(IllegalValue(name));
    }
    void OptionalDecimal(std::string_view name, uint32_t max) {
        auto value = Take(name, false);
        if (value && !Decimal(*value, max)) Fail(IllegalValue(name));
    }
    void RequireOneOf(std::string_view name, std::initializer_list<std::string_view> values) {
        auto value = Take(name, true);
        if (!value) return;
        for (auto candidate : values) {
            if (*value == candidate) return;
        }
        Fail(IllegalValue(name));
    }
    void OptionalHex(std::string_view name, size_t digits) {
        auto value = Take(name, false);
        if (value && !HexDigits(*value, digits)) Fail(IllegalValue(name));
    }
    // " map=%d:%0.2x": a decimal byte, a colon, two hexadecimal digits.
    void RequireMap() {
        auto value = Take("map", true);
        if (!value) return;
        size_t colon = value->find(':');
        // "32:0a" passes; "300:0a" fails because the decimal part exceeds 255, and "32:a" because
        // the hexadecimal part needs two digits.
        if (colon == std::string::npos || !Decimal(value->substr(0, colon), 255) ||
            !HexDigits(value->substr(colon + 1), 2)) {
            Fail(IllegalValue("map"));
        }
    }
    // " pull-ups=yes" where it is written only when asked for.
    void OptionalPullupsYes() {
        auto value = Take("pull-ups", false);
        if (value && *value != "yes") Fail(IllegalValue("pull-ups"));
    }
    // Returns nullopt for a missing or an illegal value, and in both cases a refusal has been
    // recorded.
    std::optional<AttentionReport> RequireAttention() {
        auto value = Take("attn", true);
        if (!value) return std::nullopt;
        auto attention = ParseAttention(*value);
        if (!attention) Fail(IllegalValue("attn"));
        return attention;
    }
    // Firmware that does not know a parameter refuses it as unknown.
    bool OptionalBase64() {
        auto value = Take("base64", false, KnowsBase64(bridge_));
        if (value && *value != "yes") Fail(IllegalValue("base64"));
        // Also true for a value other than "yes", but then the recorded refusal keeps HandleConfig
        // from storing it.
        return value.has_value();
    }
    void OptionalAttentionType() {
        auto value = Take("attnType", false, KnowsAttentionType(bridge_));
        if (value && *value != "line") Fail(IllegalValue("attnType"));
    }
    // Settings a protocol object may add to its rmi configuration line.
    void OptionalProtocolSettings() {
        auto key = Take("keyName", false);
        if (key && *key != "a1" && *key != "cob" && *key != "spa1" && *key != "fpga") Fail(IllegalValue("keyName"));
        OptionalDecimal("postResetDelay", 100000);
    }
    void RequireSpiPullups() {
        // Only the spelling this bridge knows is taken. If it expects "pullups" and the line says
        // "pull-ups=yes", the answer is a missing "pullups", because a recorded failure comes
        // before leftovers.
        const char* known = UsesOldPullupsWord(bridge_) ? "pullups" : "pull-ups";
        RequireYesNo(known);
    }

    // To be called after the last parameter of the kind has been asked for; otherwise a valid one
    // would still count as left over and be refused as unknown.
    std::optional<XmlElement> Result() {
        if (failure_) return failure_;
        return params_.Leftover();
    }

  private:
    std::optional<std::string> Take(std::string_view name, bool required, bool known = true) {
        if (!known) return std::nullopt;  // left over: refused as unknown
        auto value = params_.Take(name);
        if (!value && required) Fail(MissingParameter(name));
        return value;
    }
    void YesNoParam(std::string_view name, bool required) {
        auto value = Take(name, required);
        if (value && !YesNo(*value)) Fail(IllegalValue(name));
    }
    void Fail(XmlElement refusal) {
        // Later refusals are dropped, so the order of the calls in HandleConfig decides which
        // error the host sees.
        if (!failure_) failure_ = std::move(refusal);
    }

    const BridgeConfig& bridge_;
    Params& params_;
    std::optional<XmlElement> failure_;
};

XmlElement ConfigOk() {
    XmlElement element{"config", {}, {}};
    element.Set("status", "ok");
    return element;
}

}  // namespace

// Works in two stages: it reads and checks the whole line into local variables, then stores them
// on the target. `target` indexes state.targets directly, so it must already be a valid index.
XmlElement HandleConfig(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (line.tokens.empty()) return MissingParameter("configuration kind");
    const std::string& kind = line.tokens[0];
    TargetState& t = state.targets[target];
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 1, &params)) return *refusal;
    // Needs no "pl" and accepts no other parameter. It clears the bus, encoding, attention watch
    // and address, but keeps the pullups_seen record.
    if (kind == "none") {
        if (auto leftover = params.Leftover()) return *leftover;
        t.bus = BusKind::kNone;
        t.base64 = false;
        t.attention = {};
        t.bus_address.reset();
        return ConfigOk();
    }
    auto pl = params.Take("pl");
    if (!pl) return MissingParameter("pl");

    // The pull-up word as sent, before the reader takes it.
    std::string pullups;
    // Read from the raw tokens because the reader checks values without handing them back. The
    // match is at the start of the token, so "attnPull-ups=yes" is not picked up.
    for (const std::string& token : line.tokens) {
        for (std::string_view key : {"pull-ups=", "pullups="}) {
            if (token.rfind(key, 0) == 0) pullups = token.substr(key.size());
        }
    }
    ConfigReader reader(state.config, params);
    BusKind bus = BusKind::kNone;
    AttentionReport attention;
    bool base64 = false;
    bool answer_ok = false;  // these kinds answer <ok/>, the others <config status="ok"/>
    // Each branch names the parameters of one kind and "pl" pair. Whatever a branch does not ask
    // for is refused by Result, so a new parameter has to be added to every branch that should
    // accept it.
    if (kind == "rmi" && *pl == "i2c") {
        bus = BusKind::kRmiI2c;
        reader.RequireYesNo("pull-ups");
        reader.OptionalYesNo("attnPull-ups");
        reader.RequireDecimal("speed", 100000);
        // The fallback only fills the variable: when the attention value is missing or illegal,
        // the line is refused below and the empty report is never stored.
        attention = reader.RequireAttention().value_or(AttentionReport{});
        reader.OptionalAttentionType();
        reader.OptionalProtocolSettings();
        base64 = reader.OptionalBase64();
    } else if (kind == "rmi" && *pl == "smbus") {
        bus = BusKind::kRmiSmbus;
        answer_ok = true;
        reader.RequireYesNo("pull-ups");
        reader.RequireDecimal("speed", 100000);
        reader.OptionalHex("host-addr", 2);
    } else if (kind == "rmi" && *pl == "native") {
        bus = BusKind::kRmiNative;
        answer_ok = true;
        attention = reader.RequireAttention().value_or(AttentionReport{});
    } else if (kind == "rmi" && *pl == "spi") {
        bus = BusKind::kRmiSpi;
        reader.RequireSpiPullups();
        reader.RequireDecimal("spiMode", 3);
        reader.RequireDecimal("byteDelay", 1000000);
        reader.RequireDecimal("bitRate", 1000000);
        attention = reader.RequireAttention().value_or(AttentionReport{});
        reader.RequireOneOf("ssActive", {"high", "low"});
        reader.RequireOneOf("mode", {"master", "slave"});
        reader.OptionalProtocolSettings();
        base64 = reader.OptionalBase64();
    } else if (kind == "rmi" && *pl == "ps2") {
        bus = BusKind::kRmiPs2;
        answer_ok = true;
        reader.RequireYesNo("resendEnable");
        reader.RequireYesNo("turbo");
        base64 = reader.OptionalBase64();
    } else if (kind == "ps2" && *pl == "ps2") {
        bus = BusKind::kPs2;
        answer_ok = true;
        reader.RequireYesNo("resendEnable");
    } else if (kind == "mep" && *pl == "m3w") {
        bus = BusKind::kMep;
        reader.OptionalPullupsYes();
    } else if (kind == "mep" && *pl == "i2c") {
        bus = BusKind::kMep;
        // Has does not mark "mode" as used, so the reader still takes and checks it. Its presence
        // selects the parameter set: with "mode=master-slave", a "speed" or "attn" on the same
        // line is left over and refused.
        if (params.Has("mode")) {
            reader.RequireOneOf("mode", {"master-slave"});
            reader.OptionalPullupsYes();
            reader.OptionalHex("host-addr", 2);
        } else {
            reader.RequireYesNo("pull-ups");
            reader.RequireDecimal("speed", 100000);
            attention = reader.RequireAttention().value_or(AttentionReport{});
        }
        // Asked for after both forms, since each of them needs a map.
        reader.RequireMap();
    } else if (kind == "quad" && *pl == "quad") {
        bus = BusKind::kQuad;
        reader.OptionalPullupsYes();
    } else if (kind == "acw" && *pl == "acw") {
        bus = BusKind::kAcw;
    } else if (kind == "debug" && (*pl == "i2c" || *pl == "spi")) {
        bus = BusKind::kDebug;
        // A known kind with a "pl" it does not support falls through to the refusal for "pl",
        // while an unknown word is blamed on the kind. So "rmi pl=quad" reports "pl".
        reader.OptionalDecimal("speed", 100000);
    } else if (kind == "rmi" || kind == "mep" || kind == "quad" || kind == "acw" || kind == "ps2" ||
               kind == "debug") {
        return IllegalValue("pl");
    } else {
        return IllegalValue("configuration kind");
    }
    // Nothing on the target has changed up to this point, so a refused line leaves the earlier
    // configuration in force.
    if (auto refusal = reader.Result()) return *refusal;

    t.bus = bus;
    t.base64 = base64;
    t.attention = attention;
    // An address set under the earlier configuration does not carry over to the new one, even when
    // the bus kind stays the same.
    t.bus_address.reset();
    // Adds to a history of the pull-up values in accepted lines, each tagged with the module's
    // mode at that moment. A line with "yes" in normal operation and another in the bootloader
    // give "ui:yes,bl:yes".
    if (!pullups.empty()) {
        const Rmi4Module* module = state.ModuleAt(target);
        // A target without a module, or a module without flash, is recorded as "ui:".
        const bool bootloader = module && module->flash() && module->flash()->in_bootloader();
        if (!t.pullups_seen.empty()) t.pullups_seen += ",";
        t.pullups_seen += (bootloader ? "bl:" : "ui:") + pullups;
    }
    return answer_ok ? OkReply() : ConfigOk();
}

}  // namespace vbench
