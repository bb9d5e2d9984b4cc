#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bridge/command_line.h"
#include "bridge/state.h"
#include "bridge/xml_reply.h"

namespace vbench {

// A line the programmer takes as a record: while programming, a line starting with ':' or 'S'.
bool IsProgramRecord(const BridgeState& state, const CommandLine& line);
// While programming the bridge answers only these lines (and records).
bool AllowedWhileProgramming(const CommandLine& line);
// "program controller" / "program end".
XmlElement HandleProgram(BridgeState& state, const CommandLine& line);
// One record of the firmware file.
XmlElement HandleProgramRecord(BridgeState& state, const CommandLine& line);
// After a line: drops the reply a fault silences and hands back the delay a fault asks for.
void ShapeProgramReply(BridgeState& state, std::optional<XmlElement>* reply, uint32_t* delay_ms);
// Back to the scenario's firmware, no session and no fault.
void RestoreProgrammer(BridgeState& state);
// "mode=idle records=0 updates=0 firmware=1.25.7" for the control channel.
std::string DescribeProgrammer(const BridgeState& state);

}  // namespace vbench
