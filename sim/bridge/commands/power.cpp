// Supplies, their measurement, the module's reset pin, and the bridge-wide calibrate and reset.

#include <cstdio>

#include "bridge/commands/handlers.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// Used for vdd, vpu and vled when "power on" does not name them; vddtx defaults to 0 instead.
constexpr uint32_t kDefaultSupplyMv = 3300;
constexpr uint32_t kMaxSupplyMv = 10000;

XmlElement StatusOk(const char* name) {
    XmlElement element{name, {}, {}};
    element.Set("status", "ok");
    return element;
}

// One decimal place, so 3283.5 is sent as "3283.5" and zero as "0.0".
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// The spread the bench reports around a supply value: +-0.5 %.
struct Trio {
    double min, max, avg;
};
// A 3300 mV supply gives min 3283.5, max 3316.5 and avg 3300. Zero gives zero for all three, so an
// unpowered target reads exactly 0.0.
Trio Around(double value) {
    return {value * 0.995, value * 1.005, value};
}

// The measured word becomes part of the attribute names, as in min-devvolt, whereas NamedReply
// puts it in a name attribute and keeps min, max and avg plain.
XmlElement TrioReply(const std::string& word, Trio trio) {
    XmlElement element{"measure", {}, {}};
    element.Set("min-" + word, Number(trio.min));
    element.Set("max-" + word, Number(trio.max));
    element.Set("avg-" + word, Number(trio.avg));
    return element;
}

XmlElement NamedReply(const std::string& name, Trio trio) {
    XmlElement element{"measure", {}, {}};
    element.Set("name", name);
    element.Set("min", Number(trio.min));
    element.Set("max", Number(trio.max));
    element.Set("avg", Number(trio.avg));
    return element;
}

}  // namespace

// Validates the full line before touching the target, then stores the supplies and tells the
// module, if there is one. A target without a module still keeps its supply values.
XmlElement HandlePower(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (line.tokens.empty()) return MissingParameter("on or off");
    TargetState& t = state.targets[target];
    Rmi4Module* module = state.ModuleAt(target);
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 1, &params)) return *refusal;
    if (line.tokens[0] == "off") {
        if (auto leftover = params.Leftover()) return *leftover;
        t.powered = false;
        // Cleared along with the powered flag, so no old supply value outlives the switch-off.
        t.vdd = t.vpu = t.vled = t.vddtx = 0;
        if (module) module->PowerOff();
        return StatusOk("power");
    }
    if (line.tokens[0] != "on") return IllegalValue("power");
    // Any of the supplies, in any order (a target object sends the ones its
    // caller set, in the order set); the others keep their defaults.
    uint32_t supplies[4] = {kDefaultSupplyMv, kDefaultSupplyMv, kDefaultSupplyMv, 0};
    const char* names[4] = {"vdd", "vpu", "vled", "vddtx"};
    // Walks the names in a fixed order, which makes the order on the line irrelevant. A supply
    // left out takes its default, not its earlier value: after "power on vdd=1800", a bare "power
    // on" puts vdd back to 3300.
    for (int i = 0; i < 4; ++i) {
        auto value = params.Take(names[i]);
        if (!value) continue;
        auto millivolts = Decimal(*value, kMaxSupplyMv);
        if (!millivolts) return IllegalValue(names[i]);
        supplies[i] = *millivolts;
    }
    // Last check before the state changes; a refusal up to here leaves the target powered as it
    // was.
    if (auto leftover = params.Leftover()) return *leftover;
    t.powered = true;
    t.vdd = supplies[0];
    t.vpu = supplies[1];
    t.vled = supplies[2];
    t.vddtx = supplies[3];
    if (module) module->PowerOn();
    return StatusOk("power");
}

// Computes all readings up front from the target and its module, then picks the one the word asks
// for. Nothing in the state is changed.
XmlElement HandleMeasure(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (line.tokens.empty()) return MissingParameter("measurement");
    const std::string& word = line.tokens[0];
    TargetState& t = state.targets[target];
    Rmi4Module* module = state.ModuleAt(target);
    // Currents and periods come from the module's configuration, so they need both power and a
    // module. The voltage needs power alone.
    const bool live = t.powered && module;
    const double vdd = t.powered ? t.vdd : 0;
    const double current = live ? module->config().supply_current : 0;
    // The LED current also depends on its own supply: with vled=0 it reads zero though the module
    // is powered.
    const double led = live && t.vled > 0 ? module->config().led_current : 0;
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 1, &params)) return *refusal;

    if (word == "attnPeriod" || word == "reportPeriod") {
        if (word == "attnPeriod") {
            // Bare, the period of the attention line itself (a target object's
            // measurement); with a register, the period of its reports.
            auto wr = params.Take("wr");
            auto assert_level = params.Take("attn-assert");
            // The two parameters go together: giving one without the other is refused as missing.
            if (wr || assert_level) {
                if (!wr) return MissingParameter("wr");
                if (!HexDigits(*wr, 0)) return IllegalValue("wr");
                if (!assert_level) return MissingParameter("attn-assert");
                if (*assert_level != "low" && *assert_level != "high") return IllegalValue("attn-assert");
            }
        } else {
            auto command = params.Take("command");
            if (!command) return MissingParameter("command");
            if (!HexDigits(*command, 2)) return IllegalValue("command");
            auto timeout = params.Take("timeout");
            // The timeout may be left out; when given it is checked for form and does not affect
            // the measured period.
            if (timeout && !Decimal(*timeout, 0xFFFFFFFFu)) return IllegalValue("timeout");
        }
        if (auto leftover = params.Leftover()) return *leftover;
        double period = live ? module->config().attention_period : 0;
        // Covers an unpowered target, one without a module, and a module configured with no
        // attention period. All three answer with the same error instead of a period of zero.
        if (period <= 0) return ErrorReply(kNoAttentionAssertions, "no attention assertions");
        return NamedReply(word, Around(period));
    }
    // The remaining measurements take no parameters. This runs before the word is matched, so an
    // unknown word with parameters is refused for the parameters first.
    if (auto leftover = params.Leftover()) return *leftover;
    if (word == "devvolt") return TrioReply(word, Around(vdd));
    if (word == "devcurrent") return TrioReply(word, Around(current));
    if (word == "ledcurrent") return TrioReply(word, Around(led));
    if (word == "vdd") return NamedReply(word, Around(vdd));
    if (word == "idd") return NamedReply(word, Around(current));
    if (word == "iled") return NamedReply(word, Around(led));
    return IllegalValue("measurement");
}

// All three parameters must be present and well formed, and missing ones are reported before any
// value is judged. Level, output and time do not change what happens: one Reset() of the module.
XmlElement HandleAsic(BridgeState& state, uint16_t target, const CommandLine& line) {
    if (line.tokens.empty()) return MissingParameter("asic command");
    if (line.tokens[0] != "reset") {
        return ErrorReply(kNotImplemented, "asic " + line.tokens[0] + " is not played by this bench");
    }
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 1, &params)) return *refusal;
    auto level = params.Take("level");
    auto output = params.Take("output");
    auto time = params.Take("time");
    if (!level) return MissingParameter("level");
    if (!output) return MissingParameter("output");
    if (!time) return MissingParameter("time");
    if (*level != "low" && *level != "high") return IllegalValue("level");
    if (*output != "push-pull" && *output != "open-drain") return IllegalValue("output");
    if (!Decimal(*time, 0xFFFFFFFFu)) return IllegalValue("time");
    if (auto leftover = params.Leftover()) return *leftover;
    Rmi4Module* module = state.ModuleAt(target);
    // A module without power is not reset, yet the line is still answered ok.
    if (module && module->powered()) module->Reset();
    return OkReply();
}

// Only checks that the line is bare; no bridge state is read or changed.
XmlElement HandleCalibrate(BridgeState&, const CommandLine& line) {
    if (line.target) return ErrorReply(kCmdNotTargetSpecific, "calibrate takes no target");
    if (!line.tokens.empty()) return ErrorReply(kTooManyParameters, "calibrate takes no parameters");
    return StatusOk("calibrate");
}

XmlElement HandleBridgeReset(BridgeState& state, const CommandLine& line) {
    if (line.target) return ErrorReply(kCmdNotTargetSpecific, "reset takes no target");
    if (!line.tokens.empty()) return ErrorReply(kTooManyParameters, "reset takes no parameters");
    // The bridge restarts: every target loses its configuration and its supplies.
    for (auto& target : state.targets) {
        // line_high is the one field carried across the restart. It has to be saved first, because
        // assigning a fresh TargetState overwrites it.
        bool line_high = target.line_high;
        target = TargetState{};
        target.line_high = line_high;
    }
    // Clearing the targets does not reach the modules, which keep their own power state, so each
    // is switched off here as well.
    for (auto& module : state.modules) module->PowerOff();
    state.options.clear();
    return XmlElement{"reset", {{"status", "ok"}}, {}};
}

}  // namespace vbench
