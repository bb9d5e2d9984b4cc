/*
 * Builds the register map of function 0x55 from its query values. Queries 2, 3, 5 and 17 say which
 * later ones exist, so ParseQuery reads them in rising order. ParseControl takes both presence and
 * sizes from these values, and ParseData tests one bit, so ParseQuery must run before them.
 */
#include "tavrel/rmi4/functions/processors.h"

#include <algorithm>

namespace RMI4::Discovery {

using namespace Description;

void PDTF55Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadQ(reader, query, 0, address);
    ReadQ(reader, query, 1, address);
    ReadQ(reader, query, 2, address);
    if (Q(2) & 0x40) ReadQ(reader, query, 3, address);
    if (Q(3) & 0x02) ReadQ(reader, query, 4, address);
    if (Q(2) & 0x80) ReadQ(reader, query, 5, address);
    // Only both bits together bring queries 6 and 7, which give the two sizes of control 11.
    if ((Q(2) & 0x0C) == 0x0C) {
        ReadQ(reader, query, 6, address);
        ReadQ(reader, query, 7, address);
    }
    if (Q(3) & 0x01) ReadQ(reader, query, 8, address);
    if (Q(3) & 0x80) ReadQ(reader, query, 9, address);
    if (Q(5) & 0x40) {
        for (uint8_t number = 10; number <= 16; ++number) ReadQ(reader, query, number, address);
    }
    if (Q(5) & 0x80) ReadQ(reader, query, 17, address);
    if (Q(17) & 0x80) ReadQ(reader, query, 18, address);
}

void PDTF55Processor::ParseControl(ControlCollection& control, uint16_t address) {
    if (Q(2) & 0x01) {
        control.AddRegister(0, address);
        control.AddPacket(1, address, Q(0));
        control.AddPacket(2, address, Q(1));
    }
    if (Q(2) & 0x02) control.AddPacket(3, address, 8);
    // Bits 2 and 3 of query 2 select a layout: 0x04 makes one packet as large as the greater of
    // Q(0) and Q(1), 0x08 makes two packets, and 0x0C leads to control 11 below.
    if ((Q(2) & 0x0C) == 0x04) control.AddPacket(4, address, std::max(Q(0), Q(1)));
    if ((Q(2) & 0x0C) == 0x08) {
        control.AddPacket(4, address, Q(0));
        control.AddPacket(5, address, Q(1));
    }
    if (Q(2) & 0x10) control.AddRegister(6, address);
    // The query value is a total that includes the leading 1, so Q(1) = 20 gives {1, 19}. Controls
    // 8 and 9 split Q(8) and Q(4) the same way.
    if (Q(2) & 0x20) AddGroup(control, 7, address, {1, Q(1) - 1});
    if (Q(3) & 0x01) AddGroup(control, 8, address, {1, Q(8) - 1});
    if (Q(3) & 0x02) AddGroup(control, 9, address, {1, Q(4) - 1});
    if (Q(5) & 0x01) AddGroup(control, 10, address, {8});
    if ((Q(2) & 0x0C) == 0x0C) AddGroup(control, 11, address, {Q(6), Q(7)});
    if (Q(5) & 0x02) AddGroup(control, 12, address, {Q(0)});
    if (Q(5) & 0x08) control.AddRegister(13, address);
    if (Q(5) & 0x20) AddGroup(control, 14, address, {2, 4, 4});
    // Queries 10 to 16 are read under this same bit; 10 plays no part in the sizes.
    if (Q(5) & 0x40) AddGroup(control, 15, address, {6, Q(11), Q(12), Q(13), Q(14), Q(15), Q(16)});
    if (Q(17) & 0x02) AddGroup(control, 16, address, {12});
    if (Q(17) & 0x40) AddGroup(control, 22, address, {1});
    if (Q(18) & 0x01) AddGroup(control, 23, address, {12, 3, 1, 50});
    if (Q(18) & 0x02) AddGroup(control, 24, address, {2, 5});
}

void PDTF55Processor::ParseData(DataCollection& data, uint16_t address) {
    if (Q(3) & 0x08) data.AddPacket(0, address, 4);
}

void PDTF55Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegister(0, address);
}

}  // namespace RMI4::Discovery
