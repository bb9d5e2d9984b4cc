#pragma once

#include "tavrel/rmi4/description/function.h"

namespace RMI4::Discovery {

// Gives F01's data and control register 1 one instance per 8 interrupt
// sources of the whole device (removes both when there are none). More than
// 64 sources throws "attention assertion register is too big".
void SizeF01InterruptRegisters(Description::Functions& root, int totalSources);

}  // namespace RMI4::Discovery
