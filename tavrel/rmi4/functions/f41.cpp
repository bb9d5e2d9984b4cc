/*
 * Builds the register map of function 0x41 from query registers 0 and 1, which ParseQuery must
 * read before ParseControl tests them.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF41Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    ReadQ(reader, query, 1, address);
}

void PDTF41Processor::ParseControl(ControlCollection& control, uint16_t address) {
    control.AddRegister(0, address);
    // Any of the low three bits is enough: 0x04 adds control 1, 0x08 does not.
    if (Q(1) & 0x07) control.AddRegister(1, address);
    control.AddRegisterRange(2, 5, address);
    if (Q(0) & 0x01) control.AddRegisterRange(6, 9, address);
    if (Q(0) & 0x80) control.AddRegister(10, address);
}

void PDTF41Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegisterRange(0, 14, address);
}

}  // namespace RMI4::Discovery
