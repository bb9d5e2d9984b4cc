// Packet transmission on the packet buses (MEP, PS/2, quadrature, ACW).

#include "bridge/commands/handlers.h"
#include "byte_text.h"
#include "bridge/command_params.h"

namespace vbench {
namespace {

// The module's PS/2 answer goes out as the bridge's own "ps2" line after the reply, or later when
// the device is slow.
void AnswerPs2(BridgeState& state, uint16_t target, const std::vector<uint8_t>& bytes) {
    TargetState& t = state.targets[target];
    Rmi4Module* module = state.ModuleAt(target);
    if (!module) return;
    std::vector<uint8_t> answer = t.ps2.Receive(*module, bytes);
    // An inhibited bus holds the clock: the device cannot send.
    if (answer.empty() || t.ps2_inhibit) return;
    std::string line = "<ps2 pd=\"" + ToHex(answer) + "\"";
    if (target != 0) line += " target=\"" + std::to_string(target) + "\"";
    line += "/>";
    const Ps2Fault fault = t.ps2.fault(*module);
    // A device busy erasing acknowledges the erase command when it is done.
    const uint32_t busy = t.ps2.TakeAnswerDelay();
    if (fault.kind == Ps2Fault::Kind::kLate || busy != 0 || !state.late_lines.empty()) {
        const uint32_t delay = busy != 0 ? busy : fault.kind == Ps2Fault::Kind::kLate ? fault.value : 0;
        state.SendLater(std::chrono::steady_clock::now() + std::chrono::milliseconds(delay), std::move(line));
    } else {
        state.pending_lines.push_back(std::move(line));
    }
}

}  // namespace

XmlElement HandlePacket(BridgeState& state, uint16_t target, const CommandLine& line) {
    const std::string& word = line.word;
    TargetState& t = state.targets[target];
    bool configured = (word == "mep" && t.bus == BusKind::kMep) ||
                      (word == "ps2" && (t.bus == BusKind::kPs2 || t.bus == BusKind::kRmiPs2)) ||
                      (word == "quad" && t.bus == BusKind::kQuad) ||
                      (word == "acw" && t.bus == BusKind::kAcw);
    Params params;
    if (auto refusal = Params::Parse(line.tokens, 0, &params)) return *refusal;
    if (word == "ps2" && params.Has("inhibit")) {
        auto value = YesNo(*params.Take("inhibit"));
        if (!value) return IllegalValue("inhibit");
        if (auto leftover = params.Leftover()) return *leftover;
        if (!configured) return TargetNotConfigured();
        t.ps2_inhibit = *value;
        return OkReply();
    }
    auto tx = params.Take("tx");
    if (!tx) return MissingParameter("tx");
    auto bytes = ParseHex(*tx);
    if (!bytes || bytes->empty()) return IllegalValue("tx");
    auto parity = params.Take("parityFail");
    if (parity && !Decimal(*parity, 0xFFFFFFFFu)) return IllegalValue("parityFail");
    if (auto leftover = params.Leftover()) return *leftover;
    if (!configured) return TargetNotConfigured();
    if (word == "mep" && state.config.mep_tx_element && !parity) {
        return XmlElement{"tx", {{"status", "ok"}}, {}};
    }
    if (word == "ps2") AnswerPs2(state, target, *bytes);
    return OkReply();
}

}  // namespace vbench
