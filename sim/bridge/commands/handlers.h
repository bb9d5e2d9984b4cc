#pragma once

#include <cstdint>

#include "bridge/state.h"
#include "bridge/command_line.h"
#include "bridge/xml_reply.h"

namespace vbench {

// Handlers of the command families. Each gets the parsed line (its target already checked to exist
// when the family needs one) and answers the reply element.

// "target=N config KIND pl=BUS ...".
XmlElement HandleConfig(BridgeState& state, uint16_t target, const CommandLine& line);
// "target=N power on|off ...", "target=N measure ...", "target=N asic reset ...".
XmlElement HandlePower(BridgeState& state, uint16_t target, const CommandLine& line);
XmlElement HandleMeasure(BridgeState& state, uint16_t target, const CommandLine& line);
XmlElement HandleAsic(BridgeState& state, uint16_t target, const CommandLine& line);
// "calibrate" and "reset" (no target).
XmlElement HandleCalibrate(BridgeState& state, const CommandLine& line);
XmlElement HandleBridgeReset(BridgeState& state, const CommandLine& line);
// "target=N gpio ..." and "set a=b" / "target=N set rmiBackdoor=...".
XmlElement HandleGpio(BridgeState& state, uint16_t target, const CommandLine& line);
XmlElement HandleSet(BridgeState& state, const CommandLine& line);
// "target=N mep|ps2|quad|acw tx=..." and "target=N ps2 inhibit=...".
XmlElement HandlePacket(BridgeState& state, uint16_t target, const CommandLine& line);
// "target=N rmi ..." register transactions.
XmlElement HandleRmi(BridgeState& state, uint16_t target, const CommandLine& line);
// "target=N mem ..." ASIC memory transactions.
XmlElement HandleMem(BridgeState& state, uint16_t target, const CommandLine& line);
// The ASIC debugger's lines: "target=N break|watch|clear|reset|step|stop|continue|printf ...".
bool IsDebugCommand(const std::string& word);
XmlElement HandleDebug(BridgeState& state, uint16_t target, const CommandLine& line);

}  // namespace vbench
