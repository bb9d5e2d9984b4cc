/*
 * Builds the register map of F01, where flags in early queries decide which later registers exist.
 * ParseQuery keeps query 1, query 42 and up to three further instances of query 43; ParseControl
 * and ParseData then test those bits. A register whose flag is not set takes no address, so those
 * behind it move up.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

void PDTF01Processor::ClearQueryValues() {
    CodeBaseFunctionProcessor::ClearQueryValues();
    // The base clears only its own array; without this line, flags from the function before could
    // add registers to the next one.
    b1_ = b2_ = b3_ = 0;
}

void PDTF01Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    query.AddRegister(0, address);
    ReadQ(reader, query, 1, address);
    query.AddRegisterRange(2, 20, address);
    // The sensor id follows the basic queries when query 1 says so; query 42
    // comes next, where every reader of this module looks for it.
    if (Q(1) & 0x08) query.AddRegister(22, address);
    // Leaving here keeps Q(42) and b1_ to b3_ at 0, so the controls and data that hang on them are
    // left out too.
    if (!(Q(1) & 0x80)) return;
    ReadQ(reader, query, 42, address);
    if (Q(42) & 0x01) ParseQuery43(reader, query, address);
    if (b1_ & 0x04) query.AddRegister(44, address);
    if (b3_ & 0x01) query.AddPacket(45, address, 16);
    if (b3_ & 0x02) query.AddPacket(46, address, 16);
    if (Q(42) & 0x10) query.AddRegister(47, address);
    if (b2_ & 0x08) query.AddPacket(48, address, 2);
    if (b1_ & 0x10) {
        const uint8_t size = ReadQ(reader, query, 49, address);
        // The size is the value of query 49, so 49 must be read first.
        query.AddPacket(50, address, size);
    }
}

// Query register 43 is read instance by instance; its first instance says how
// many follow, of which only the first three are read.
void PDTF01Processor::ParseQuery43(DeviceReader& reader, QueryCollection& query, uint16_t& address) {
    ReplicatedRegister* last = nullptr;
    auto instance = [&](bool read) -> uint8_t {
        // Saved first, because AddNextInstance moves the address on.
        const uint16_t at = address;
        query.AddNextInstance(last, 43, address);
        uint8_t value = 0;
        if (read) reader.Read(at, &value, 1);
        return value;
    };
    const int n = instance(true) & 0x0F;
    if (n >= 1) b1_ = instance(true);
    if (n >= 2) b2_ = instance(true);
    if (n >= 3) b3_ = instance(true);
    // With a first instance of 0x05, n is 5: three more are read, and the last two are only added.
    for (int i = 4; i <= n; ++i) instance(false);
}

void PDTF01Processor::ParseControl(ControlCollection& control, uint16_t address) {
    control.AddRegister(0, address);
    control.AddReplicated(1, address, 1);
    if (Q(1) & 0x20) control.AddRegisterRange(2, 3, address);
    if (Q(1) & 0x04) control.AddRegister(4, address);
    control.AddRegister(5, address);
    if (b2_ & 0x01) control.AddRegister(6, address);
    if (b2_ & 0x02) control.AddRegister(7, address);
    if (b2_ & 0x04) control.AddRegister(8, address);
    if (Q(42) & 0x20) control.AddRegister(9, address);
    if (b2_ & 0x08) control.AddPacket(10, address, 4);
}

void PDTF01Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegister(0, address);
    data.AddReplicated(1, address, 1);
    if (b2_ & 0x10) data.AddPacket(3, address, 2);
}

void PDTF01Processor::ParseCommand(CommandCollection& command, uint16_t address) {
    command.AddRegister(0, address);
}

}  // namespace RMI4::Discovery
