// Packet transmission on the packet buses (MEP, PS/2, quadrature, ACW).

#include "bridge/commands/handlers.h"
#include "byte_text.h"
#include "bridge/command_params.h"

namespace vbench {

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
    return OkReply();
}

}  // namespace vbench
