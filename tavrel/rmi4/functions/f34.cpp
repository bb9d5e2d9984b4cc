/*
 * Maps the two revisions of F34, which differ in how queries and data are packed. In both,
 * ParseQuery keeps the flash properties and the block size for the control and data steps, so it
 * must run first. Revision 0 has a query register for each half of the block size; revision 1
 * reads both bytes from one packet register.
 */
#include "tavrel/rmi4/functions/processors.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

// Control is the same in both revisions; only the query register holding the
// flash properties differs.
void AddFlashControl(ControlCollection& control, uint16_t address, uint8_t properties) {
    control.AddReplicated(0, address, 4);
    if (properties & 0x40) control.AddPacket(1, address, 256);
}

}  // namespace

void PDTF34Processor::ClearQueryValues() {
    CodeBaseFunctionProcessor::ClearQueryValues();
    // Lies outside the base's array, so it has to be cleared here.
    blockSize_ = 0;
}

void PDTF34Processor::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    query.AddRegisterRange(0, 1, address);
    ReadQ(reader, query, 2, address);
    ReadQ(reader, query, 3, address);
    ReadQ(reader, query, 4, address);
    query.AddRegisterRange(5, 6, address);
    if (Q(2) & 0x38) {
        // An absent part keeps its place with size 0: properties of 0x18 give the sizes 2, 2, 2,
        // 0.
        AddGroup(query, 7, address,
                 {2, Q(2) & 0x08 ? 2 : 0, Q(2) & 0x10 ? 2 : 0, Q(2) & 0x20 ? 2 : 0});
    } else {
        AddGroup(query, 7, address, {1});
    }
    query.AddRegister(8, address);
    // Query 3 is the low byte: 0x10 and 0x01 make 0x0110, or 272.
    blockSize_ = static_cast<uint16_t>(Q(3) | Q(4) << 8);
}

void PDTF34Processor::ParseControl(ControlCollection& control, uint16_t address) {
    AddFlashControl(control, address, Q(2));
}

void PDTF34Processor::ParseData(DataCollection& data, uint16_t address) {
    data.AddRegisterRange(0, 1, address);
    // One instance for each unit of the block size; revision 1 has a single sub-packet of that
    // size instead.
    data.AddReplicated(2, address, blockSize_);
    data.AddRegister(3, address);
}

void PDTF34ProcessorRev1::ClearQueryValues() {
    CodeBaseFunctionProcessor::ClearQueryValues();
    blockSize_ = 0;
}

void PDTF34ProcessorRev1::ParseQuery(DeviceReader& reader, QueryCollection& query, uint16_t address) {
    AddGroup(query, 0, address, {2, 2, 4});
    ReadQ(reader, query, 1, address);
    // The block size is one two-byte packet, low byte first.
    const uint16_t sizeAt = address;
    // AddGroup moves the address on, hence the copy in sizeAt for the read below.
    AddGroup(query, 2, address, {2});
    uint8_t size[2] = {};
    reader.Read(sizeAt, size, 2);
    blockSize_ = static_cast<uint16_t>(size[0] | size[1] << 8);
    AddGroup(query, 3, address,
             {2, 2, Q(1) & 0x08 ? 2 : 0, Q(1) & 0x10 ? 2 : 0, Q(1) & 0x20 ? 2 : 0});
    if (Q(1) & 0x80) ReadQ(reader, query, 4, address);
    // If query 4 was not read, Q(4) is 0 and query 5 is left out.
    if (Q(4) & 0x01) AddGroup(query, 5, address, {2});
}

void PDTF34ProcessorRev1::ParseControl(ControlCollection& control, uint16_t address) {
    AddFlashControl(control, address, Q(1));
}

void PDTF34ProcessorRev1::ParseData(DataCollection& data, uint16_t address) {
    AddGroup(data, 0, address, {2});
    AddGroup(data, 1, address, {blockSize_});
    data.AddRegisterRange(2, 3, address);
}

}  // namespace RMI4::Discovery
