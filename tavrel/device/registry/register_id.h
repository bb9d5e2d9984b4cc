#pragma once

#include <cstdint>

// Names one register of a device by its RMI4 coordinates. A packet part names
// bytes inside a packet register (byte mode: the part index is a byte number)
// or inside a packet group (sub-packet mode: the part index is a sub-packet and
// the byte offset counts inside it).
struct RegisterId {
    enum Kind : int32_t { kQuery = 0, kData = 1, kControl = 2, kCommand = 3 };

    uint8_t function = 0;
    int32_t kind = kQuery;
    uint8_t reg = 0;  // the n-th register of that kind in the function's description
    bool packetPart = false;
    int32_t partIndex = 0;
    int32_t byteOffset = 0;
    bool subpacketMode = false;
};

constexpr RegisterId PlainRegister(uint8_t function, int32_t kind, uint8_t reg) {
    return RegisterId{function, kind, reg, false, 0, 0, false};
}
constexpr RegisterId SubpacketPart(uint8_t function, int32_t kind, uint8_t reg, int32_t part, int32_t offset) {
    return RegisterId{function, kind, reg, true, part, offset, true};
}
constexpr RegisterId BytePart(uint8_t function, int32_t kind, uint8_t reg, int32_t byte) {
    return RegisterId{function, kind, reg, true, byte, 0, false};
}

// The registers the program's tests name.
namespace Registers {

constexpr RegisterId kF01Command0 = PlainRegister(0x01, RegisterId::kCommand, 0);
constexpr RegisterId kF01Control0 = PlainRegister(0x01, RegisterId::kControl, 0);
constexpr RegisterId kF01Control1 = PlainRegister(0x01, RegisterId::kControl, 1);
// The device status: bit 6 set while the module runs its bootloader.
constexpr RegisterId kF01Data0 = PlainRegister(0x01, RegisterId::kData, 0);
// Sub-packet 3 of F12 control 8 holds the receiver and transmitter counts.
constexpr RegisterId kF12Control8Part3Byte0 = SubpacketPart(0x12, RegisterId::kControl, 8, 3, 0);
constexpr RegisterId kF12Control8Part3Byte1 = SubpacketPart(0x12, RegisterId::kControl, 8, 3, 1);
constexpr RegisterId kF1AQuery0 = PlainRegister(0x1A, RegisterId::kQuery, 0);
constexpr RegisterId kF1AControl3 = PlainRegister(0x1A, RegisterId::kControl, 3);
constexpr RegisterId kF34Query1 = PlainRegister(0x34, RegisterId::kQuery, 1);
constexpr RegisterId kF34Control0 = PlainRegister(0x34, RegisterId::kControl, 0);
constexpr RegisterId kF34Control1 = PlainRegister(0x34, RegisterId::kControl, 1);
constexpr RegisterId kF54Query4 = PlainRegister(0x54, RegisterId::kQuery, 4);
constexpr RegisterId kF54Query9 = PlainRegister(0x54, RegisterId::kQuery, 9);
constexpr RegisterId kF54Query10 = PlainRegister(0x54, RegisterId::kQuery, 10);
constexpr RegisterId kF54Query11 = PlainRegister(0x54, RegisterId::kQuery, 11);
constexpr RegisterId kF54Control7 = PlainRegister(0x54, RegisterId::kControl, 7);
constexpr RegisterId kF54Control41 = PlainRegister(0x54, RegisterId::kControl, 41);
constexpr RegisterId kF54Control57 = PlainRegister(0x54, RegisterId::kControl, 57);
constexpr RegisterId kF54Control88 = PlainRegister(0x54, RegisterId::kControl, 88);
constexpr RegisterId kF54Command0 = PlainRegister(0x54, RegisterId::kCommand, 0);
constexpr RegisterId kF54Data0 = PlainRegister(0x54, RegisterId::kData, 0);
constexpr RegisterId kF54Data1 = PlainRegister(0x54, RegisterId::kData, 1);
constexpr RegisterId kF54Data3 = PlainRegister(0x54, RegisterId::kData, 3);
constexpr RegisterId kF55Control1 = PlainRegister(0x55, RegisterId::kControl, 1);
constexpr RegisterId kF55Control2 = PlainRegister(0x55, RegisterId::kControl, 2);
constexpr RegisterId kF55Control3Byte0 = BytePart(0x55, RegisterId::kControl, 3, 0);
constexpr RegisterId kF55Control3Byte2 = BytePart(0x55, RegisterId::kControl, 3, 2);
constexpr RegisterId kF55Control3Byte4 = BytePart(0x55, RegisterId::kControl, 3, 4);
constexpr RegisterId kF55Control3Byte6 = BytePart(0x55, RegisterId::kControl, 3, 6);

}  // namespace Registers
