/*
 * Lays out a fixed register map for function 0x35: no query value is read, so the same registers
 * are added for any device, with 16 instances of control register 2.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF35Processor::ParseQuery(DeviceReader&, QueryCollection& query, uint16_t address) {
    query.AddRegister(0, address);
}

void PDTF35Processor::ParseControl(ControlCollection& control, uint16_t address) {
    control.AddRegisterRange(0, 1, address);
    control.AddReplicated(2, address, 16);
    control.AddRegisterRange(3, 6, address);
}

void PDTF35Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegisterRange(0, 4, address);
}

}  // namespace RMI4::Discovery
