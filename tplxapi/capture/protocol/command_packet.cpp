/*
 * Builds the bytes of commands in two layouts: a packed 6-byte packet, whose parity
 * SetCommandParity fills in last, and in version1 a list of 4-bit items that EncodeItems turns
 * into two bytes each. FindInformationId maps public information ids to the wire ids that go into
 * the value field.
 */
#include "tplxapi/capture/protocol/command_packet.h"

#include <bit>

namespace {

constexpr InformationId kInformation[] = {
    {2, 0, "GetInfomation::Version"},
    {4, 1, "GetInfomation::MoraineIDHigh"},
    {5, 2, "GetInfomation::MoraineIDLow"},
    {6, 3, "GetInfomation::UserBlockAddress"},
    {7, 4, "GetInfomation::SyncClockModulationBlockAddress"},
    {8, 5, "GetInfomation::MaskRev"},
    {9, 6, "GetInfomation::FrameBlockAddress"},
};

}  // namespace

CommandPacket EncodeCommandPacket(int command, uint16_t address, uint16_t value) {
    const bool information = command == kCaptureCommandInformation;
    // Address 0x123 gives (0x123 + 0x100) >> 7 = 4 here and 0x23 in byte 2; addresses up to 0x6FF
    // fit the four bits kept.
    const unsigned field = information ? 0 : (address + 256u) >> 7;
    CommandPacket p{};
    p[0] = static_cast<uint8_t>(0xC0 | ((information || (value & 0x8000)) ? 0x02 : 0));
    p[1] = static_cast<uint8_t>(0x80 | (command & 0x03) << 4 | (field & 0x0F));
    p[2] = static_cast<uint8_t>(information ? 0 : address & 0x7F);
    // The value runs on from its bit 15 in byte 0: 0x8123 puts 0, 2 and 0x23 into the value bits
    // of bytes 3 to 5.
    p[3] = static_cast<uint8_t>(0xC4 | ((value >> 13) & 0x03));
    p[4] = static_cast<uint8_t>(0x80 | ((value >> 7) & 0x3F));
    p[5] = static_cast<uint8_t>(value & 0x7F);
    return p;
}

void SetCommandParity(CommandPacket& p) {
    // Clearing the parity bit first makes a repeated call give the same packet. The masks leave
    // out the fixed upper bits, and the final bit makes the number of counted ones even.
    p[0] &= 0xFE;
    const int ones = std::popcount(static_cast<unsigned>(p[0] & 0x07)) + std::popcount(static_cast<unsigned>(p[1] & 0x3F)) +
                     std::popcount(static_cast<unsigned>(p[2] & 0x7F)) + std::popcount(static_cast<unsigned>(p[3] & 0x07)) +
                     std::popcount(static_cast<unsigned>(p[4] & 0x3F)) + std::popcount(static_cast<unsigned>(p[5] & 0x7F));
    p[0] |= static_cast<uint8_t>(ones & 1);
}

const char* CommandName(int command) {
    switch (command) {
        case kCaptureCommandRead: return "ReadRegister";
        case kCaptureCommandWrite: return "WriteRegister";
        case kCaptureCommandXor: return "XorRegister";
        default: return "Information";
    }
}

const InformationId* FindInformationId(int publicId, bool q7740) {
    for (const auto& id : kInformation) {
        if (id.publicId != publicId) continue;
        // Wire id 6 is reported as unknown to a generation without frame blocks.
        if (id.wireId == 6 && !q7740) return nullptr;
        return &id;
    }
    return nullptr;
}

namespace version1 {

std::vector<uint8_t> CommandItems(uint8_t command, bool hasRegister, uint8_t reg, bool hasValue, uint16_t value) {
    std::vector<uint8_t> items{static_cast<uint8_t>(command & 0x0F)};
    if (hasRegister) {
        items.push_back(reg >> 4);
        items.push_back(reg & 0x0F);
    }
    if (hasValue) {
        // The low byte goes first, each byte high nibble first: 0x1234 becomes 3, 4, 1, 2.
        for (int nibble : {1, 0, 3, 2}) items.push_back(static_cast<uint8_t>((value >> (4 * nibble)) & 0x0F));
    }
    return items;
}

std::array<uint8_t, 2> EncodeItem(size_t index, uint8_t item) {
    // The item travels with its complement, and 0x300 marks items after the first: 5 at index 1
    // gives 0x3A5, sent as 0x87, 0x25.
    const unsigned w = ((~item & 0x0Fu) << 4) | (index > 0 ? 0x300u : 0u) | (item & 0x0Fu);
    return {static_cast<uint8_t>(0x80 | (w >> 7)), static_cast<uint8_t>(w & 0x7F)};
}

std::vector<uint8_t> EncodeItems(std::span<const uint8_t> items) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto pair = EncodeItem(i, items[i]);
        bytes.insert(bytes.end(), pair.begin(), pair.end());
    }
    return bytes;
}

}  // namespace version1
