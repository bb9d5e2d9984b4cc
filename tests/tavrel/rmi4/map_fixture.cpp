/*
 * Turns rows of literals into a register tree for the tests. AddRows finds or creates the row's
 * function, picks the collection by kind and adds a register according to the shape. BuildMap does
 * this on a new root that the caller then owns, while AddPlainRun adds a whole range to an
 * existing tree.
 */
#include "map_fixture.h"

#include <cstdio>
#include <string>

namespace rmi4_test {

using namespace RMI4::Discovery::Description;

namespace map_fixture_test {

Function& FunctionOf(Functions& root, uint8_t number) {
    if (Function* found = root.Find(number)) return *found;
    std::string name;
    switch (number) {
        case 0x01: name = "F01_RMI"; break;
        case 0x11: name = "F11_2D"; break;
        case 0x12: name = "F12_2D"; break;
        case 0x34: name = "F34_FLASH"; break;
        case 0x54: name = "F54_ANALOG"; break;
        default: {
            char text[8];
            // Any other number is named by its two upper-case hex digits, so 0x1A becomes "F1A".
            std::snprintf(text, sizeof text, "F%02X", number);
            name = text;
        }
    }
    return Function::Create(root, name, number, 0, 0, 1);
}

}  // namespace map_fixture_test
// The definitions below use this file's helpers.
using namespace map_fixture_test;

void AddRows(Functions& root, std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
        RegisterCollection& collection = *FunctionOf(root, row.function).Collection(row.kind);
        uint16_t address = row.address;
        switch (row.shape) {
            // at(0) throws std::out_of_range when a row of this shape lists no sizes.
            case 'x': collection.AddReplicated(row.number, address, row.sizes.at(0)); break;
            case 'p': collection.AddPacket(row.number, address, row.sizes.at(0)); break;
            case 'g': {
                PacketGroupRegister& group = collection.AddPacketGroup(row.number, address, row.sizes.at(0));
                // The first size was used to create the group, so the loop starts at 1: sizes {1,
                // 2} append one further sub-packet, of size 2.
                for (size_t i = 1; i < row.sizes.size(); ++i) group.AddSubpacket(row.sizes[i]);
                break;
            }
            default: collection.AddRegister(row.number, address); break;
        }
    }
}

std::unique_ptr<Functions> BuildMap(std::initializer_list<Row> rows) {
    auto root = std::make_unique<Functions>("Master");
    AddRows(*root, rows);
    return root;
}

void AddPlainRun(Functions& root, uint8_t function, uint8_t kind, int first, int last, uint16_t address) {
    FunctionOf(root, function).Collection(kind)->AddRegisterRange(static_cast<uint8_t>(first), last, address);
}

}  // namespace rmi4_test
