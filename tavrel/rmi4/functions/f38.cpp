/*
 * Builds the register map of function 0x38, where the bits of query register 0 decide which
 * optional registers exist. ParseQuery must run first, and calls stay in register order because
 * they share one running address.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF38Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    // Bit 2 also gates controls 8 to 23 and command 8, while the value of query 1 decides nothing
    // here.
    if (Q(0) & 0x04) ReadQ(reader, query, 1, address);
}

void PDTF38Processor::ParseControl(ControlCollection& control, uint16_t address) {
    if (Q(0) & 0x01) control.AddRegister(0, address);
    control.AddRegisterRange(1, 2, address);
    if (Q(0) & 0x02) control.AddRegisterRange(3, 7, address);
    if (Q(0) & 0x04) control.AddRegisterRange(8, 23, address);
    control.AddReplicated(24, address, 2);
}

void PDTF38Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegister(0, address);
    if (Q(0) & 0x01) data.AddRegisterRange(1, 17, address);
    if (Q(0) & 0x40) data.AddRegisterRange(18, 27, address);
}

void PDTF38Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegisterRange(0, 7, address);
    if (Q(0) & 0x04) command.AddRegister(8, address);
}

}  // namespace RMI4::Discovery
