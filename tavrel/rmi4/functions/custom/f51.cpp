/*
 * Describes the registers of F51 in one of two ways. Without the proximity setting, registers are
 * numbered up to the counts in queries 0-3. With it, version 0 has a fixed layout, while versions
 * 1 and 2 let the bits of query 4 (and of query 5 in version 2) choose the groups. The query step
 * must run first, since the control, data and command steps use its values. The address moves on
 * with each register added, so the order of the calls is part of the map.
 */
#include "tavrel/rmi4/functions/custom/proximity_setting.h"
#include "tavrel/rmi4/functions/custom/processors.h"

namespace RMI4::Discovery {

using namespace Description;

// An empty function is replaced here because calling an empty std::function throws.
PDTF51ProcessorBase::PDTF51ProcessorBase(uint8_t revision, std::function<bool()> proximity)
    : CodeBaseFunctionProcessor("F51_CUSTOM", 0x51, revision),
      proximity_(proximity ? std::move(proximity) : std::function<bool()>(F51HasProximity)) {}

void PDTF51ProcessorBase::ReadCounts(DeviceReader& reader, QueryCollection& query, uint16_t& address) {
    for (uint8_t number = 0; number <= 3; ++number) ReadQ(reader, query, number, address);
}

// Starts at 4, after the counts that ReadCounts added; a count of 6 adds registers 4 and 5.
void PDTF51ProcessorBase::AddPlainQueries(QueryCollection& query, uint16_t& address) {
    query.AddRegisterRange(4, Q(0) - 1, address);
}

// The count in query 3 applies with or without the proximity setting; a count of 2 adds commands 0
// and 1.
void PDTF51ProcessorBase::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegisterRange(0, Q(3) - 1, address);
}

// Shared by versions 0 and 1 as the start of their proximity layout. The address is taken by
// reference, so the caller goes on with register 34 right after the last instance of 33.
void PDTF51ProcessorBase::AddProximityControls(ControlCollection& control, uint16_t& address) {
    auto times = [&](uint8_t number, int count) { control.AddReplicated(number, address, count); };
    times(0, 2);
    times(1, 10);
    for (uint8_t number = 2; number <= 10; ++number) times(number, 2);
    times(11, 10);
    for (uint8_t number = 12; number <= 20; ++number) times(number, 2);
    control.AddRegister(21, address);
    times(22, 2);
    times(23, 2);
    control.AddRegisterRange(24, 25, address);
    times(26, 2);
    times(27, 10);
    times(28, 2);
    times(29, 2);
    control.AddRegisterRange(30, 31, address);
    times(32, 2);
    times(33, 10);
}

// Both callers add control 38 just before this, so 39 takes the next address.
void PDTF51ProcessorBase::AddProximityGains(ControlCollection& control, uint16_t& address) {
    control.AddReplicated(39, address, 2);
    control.AddReplicated(40, address, 2);
    control.AddReplicated(41, address, 3);
    control.AddReplicated(42, address, 3);
    for (uint8_t number = 43; number <= 52; ++number) control.AddReplicated(number, address, 2);
}

// The plain queries are added whatever the setting is; versions 1 and 2 add them only without it.
void PDTF51Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadCounts(reader, query, address);
    AddPlainQueries(query, address);
}

void PDTF51Processor::ParseControl(ControlCollection& control, uint16_t address) {
    if (!Proximity()) {
        control.AddRegisterRange(0, Q(2) - 1, address);
        return;
    }
    AddProximityControls(control, address);
    control.AddRegisterRange(34, 38, address);
    AddProximityGains(control, address);
    control.AddRegisterRange(53, 54, address);
}

void PDTF51Processor::ParseData(DataCollection& data, uint16_t address) {
    if (!Proximity()) {
        data.AddRegisterRange(0, Q(1) - 1, address);
        return;
    }
    // The instance counts are constants, so the data count in query 1 has no say in this layout.
    data.AddReplicated(0, address, 10);
    data.AddReplicated(1, address, 5);
    data.AddReplicated(2, address, 1);
}

void PDTF51ProcessorRev1::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadCounts(reader, query, address);
    if (!Proximity()) {
        AddPlainQueries(query, address);
        return;
    }
    // Kept for ParseControl and ParseData, which take their layout from its bits.
    ReadQ(reader, query, 4, address);
    if (Q(4) & 0x80) ReadQ(reader, query, 5, address);
}

void PDTF51ProcessorRev1::ParseControl(ControlCollection& control, uint16_t address) {
    if (!Proximity()) {
        control.AddRegisterRange(0, Q(2) - 1, address);
        return;
    }
    // The tests below follow the register numbers and not the bits, because a register takes the
    // address after the last one added. Merging the blocks of one bit would shift those behind
    // them. With query 4 at 0x04, the controls are 53, 54, 59, 74, 75 and 77.
    const uint8_t q4 = Q(4);
    auto plain = [&](uint8_t number) { control.AddRegister(number, address); };
    auto range = [&](uint8_t first, int last) { control.AddRegisterRange(first, last, address); };
    if (q4 & 0x01) {
        AddProximityControls(control, address);
        range(34, 37);
    }
    if (q4 & 0x02) {
        plain(38);
        AddProximityGains(control, address);
    }
    if (q4 & 0x04) plain(53);
    // 0x7F leaves out bit 7, which in this version only says that query 5 exists.
    if (q4 & 0x7F) plain(54);
    if (q4 & 0x01) plain(55);
    if (q4 & 0x08) range(56, 58);
    if (q4 & 0x04) plain(59);
    if (q4 & 0x10) range(60, 61);
    if (q4 & 0x20) range(62, 65);
    if (q4 & 0x40) range(66, 71);
    if (q4 & 0x01) range(72, 73);
    if (q4 & 0x04) range(74, 75);
    if (q4 & 0x01) plain(76);
    if (q4 & 0x7F) plain(77);
}

namespace {

// The proximity data of versions 1 and 2; `zero` and `three` say whether data 0 and 3 exist.
void AddProximityData(DataCollection& data, uint16_t address, uint8_t q4, bool zero, bool three) {
    if (zero) data.AddReplicated(0, address, 1);
    if (q4 & 0x01) data.AddReplicated(1, address, 4);
    if (q4 & 0x08) data.AddReplicated(2, address, 1);
    if (three) data.AddReplicated(3, address, 1);
    // Data 4 to 6 exist whatever the bits say.
    data.AddRegisterRange(4, 6, address);
    if (q4 & 0x10) data.AddRegisterRange(7, 15, address);
    if (q4 & 0x01) data.AddReplicated(16, address, 4);
}

}  // namespace

void PDTF51ProcessorRev1::ParseData(DataCollection& data, uint16_t address) {
    if (!Proximity()) {
        data.AddRegisterRange(0, Q(1) - 1, address);
        return;
    }
    // With query 4 at 0x04, data 0, 3, 4, 5 and 6 exist.
    AddProximityData(data, address, Q(4), Q(4) & 0x0F, Q(4) & 0x06);
}

void PDTF51ProcessorRev2::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    ReadCounts(reader, query, address);
    if (!Proximity()) {
        AddPlainQueries(query, address);
        return;
    }
    ReadQ(reader, query, 4, address);
    // Read without a test of query 4, unlike in version 1, because the control and data steps use
    // its bits.
    ReadQ(reader, query, 5, address);
}

void PDTF51ProcessorRev2::ParseControl(ControlCollection& control, uint16_t address) {
    if (!Proximity()) {
        control.AddRegisterRange(0, Q(2) - 1, address);
        return;
    }
    const uint8_t q4 = Q(4);
    const bool any = (q4 & 0x7F) || (Q(5) & 0x03);
    // Kept to work out how many addresses the layout takes.
    const uint16_t start = address;
    auto plain = [&](uint8_t number) { control.AddRegister(number, address); };
    auto range = [&](uint8_t first, int last) { control.AddRegisterRange(first, last, address); };
    auto times = [&](uint8_t number, int count) { control.AddReplicated(number, address, count); };
    if (any) range(0, 1);
    if (q4 & 0x01) {
        for (uint8_t number = 2; number <= 6; ++number) times(number, 2);
        plain(7);
        for (uint8_t number = 8; number <= 14; ++number) times(number, 2);
        plain(15);
        times(16, 2);
        times(17, 2);
        plain(18);
        times(19, 2);
        times(20, 2);
        range(21, 22);
        times(23, 2);
        range(24, 25);
        times(26, 2);
    }
    if (q4 & 0x40) range(27, 29);
    if (q4 & 0x80) range(30, 33);
    if (q4 & 0x02) {
        plain(34);
        times(35, 2);
        times(36, 2);
        range(37, 42);
    }
    if (q4 & 0x04) {
        range(43, 44);
        times(45, 2);
    }
    if (q4 & 0x08) {
        plain(46);
        times(47, 2);
    }
    if (q4 & 0x20) {
        times(48, 2);
        times(49, 2);
    }
    if (q4 & 0x10) plain(50);
    // The rest of the counted control registers, after the layout's.
    const int used = address - start;
    const int rest = Q(2) - used;
    // With query 4 at 0x10 and query 5 at 0, the layout adds controls 0, 1 and 50. At one address
    // each that is 3 used, so a count of 5 leaves 2, added as 51 and 52. A layout that reaches or
    // passes the count gets nothing more.
    if (rest > 0) {
        const uint8_t first = any ? 51 : 0;
        range(first, first + rest - 1);
    }
}

void PDTF51ProcessorRev2::ParseData(DataCollection& data, uint16_t address) {
    if (!Proximity()) {
        data.AddRegisterRange(0, Q(1) - 1, address);
        return;
    }
    const uint8_t q4 = Q(4), q5 = Q(5);
    // Query 5 can bring in data 0 and 3 by itself: with query 4 at 0 and query 5 at 0x02, both
    // exist, followed by 4 to 6.
    AddProximityData(data, address, q4, (q4 & 0x0F) || (q5 & 0x03), (q4 & 0x06) || (q5 & 0x02));
}

}  // namespace RMI4::Discovery
