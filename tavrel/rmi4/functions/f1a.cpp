/*
 * Maps F1A from bit flags: query 0 says which further queries exist, queries 1 and 2 say which
 * controls do, and query 3 decides on data 1.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF1AProcessor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    ReadQ(reader, query, 1, address);
    // When query 2 or 3 is not read, its kept value is 0, so controls 9 to 14 or data 1 are left
    // out.
    if (Q(0) & 0x80) ReadQ(reader, query, 2, address);
    if (Q(0) & 0x40) ReadQ(reader, query, 3, address);
}

void PDTF1AProcessor::ParseControl(ControlCollection& control, uint16_t address) {
    // The low three bits hold the count less one: 0 means 1 and 7 means 8.
    const int n = (Q(0) & 0x07) + 1;
    if (Q(1) & 0x01) control.AddRegister(0, address);
    if (Q(1) & 0x02) control.AddRegister(1, address);
    if (Q(1) & 0x04) control.AddRegister(2, address);
    if (Q(1) & 0x08) {
        ReplicatedRegister* three = nullptr;
        ReplicatedRegister* four = nullptr;
        // Registers 3 and 4 alternate: with n at 2 the order is 3, 4, 3, 4. Adding all of 3 before
        // 4 would change the addresses.
        for (int i = 0; i < n; ++i) {
            control.AddNextInstance(three, 3, address);
            control.AddNextInstance(four, 4, address);
        }
    }
    if (Q(1) & 0x10) control.AddReplicated(5, address, n);
    if (Q(1) & 0x20) control.AddRegister(6, address);
    if (Q(1) & 0x40) control.AddRegister(7, address);
    if (Q(1) & 0x80) control.AddRegister(8, address);
    if (Q(2) & 0x01) control.AddRegister(9, address);
    if (Q(2) & 0x02) control.AddReplicated(10, address, n);
    if (Q(2) & 0x04) {
        control.AddReplicated(11, address, n);
        control.AddRegister(12, address);
    }
    if (Q(2) & 0x08) control.AddRegister(13, address);
    if (Q(2) & 0x10) control.AddRegister(14, address);
}

void PDTF1AProcessor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegister(0, address);
    if (Q(3) & 0x01) data.AddRegister(1, address);
}

}  // namespace RMI4::Discovery
