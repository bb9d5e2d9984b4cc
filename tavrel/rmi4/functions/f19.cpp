/*
 * Maps F19, where ParseQuery keeps queries 0 and 1 and the later steps size most registers by the
 * button count.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF19Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    ReadQ(reader, query, 1, address);
}

void PDTF19Processor::ParseControl(ControlCollection& control, uint16_t address) {
    // One bit per button, rounded up to whole bytes: 9 buttons need (9 + 7) / 8 = 2.
    const int bytes = (Buttons() + 7) / 8;
    control.AddRegister(0, address);
    control.AddReplicated(1, address, bytes);
    control.AddReplicated(2, address, bytes);
    // Controls 3 and 4 have one instance for each button instead of one bit.
    control.AddReplicated(3, address, Buttons());
    control.AddReplicated(4, address, Buttons());
    if (Q(0) & 0x02) control.AddRegister(5, address);
    if (Q(0) & 0x04) control.AddRegister(6, address);
}

void PDTF19Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddReplicated(0, address, (Buttons() + 7) / 8);
}

void PDTF19Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegister(0, address);
}

}  // namespace RMI4::Discovery
