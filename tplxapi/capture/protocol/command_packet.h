#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// Commands of the second generation and the Q7740: one 6-byte packet.
enum CaptureCommand : int {
    kCaptureCommandInformation = 0,
    kCaptureCommandRead = 1,
    kCaptureCommandWrite = 2,
    kCaptureCommandXor = 3,
};

using CommandPacket = std::array<uint8_t, 6>;

// The packet without its parity bit. Register commands carry the address
// (bits 7-10 of address + 256 in byte 1); the information request carries the
// wire id in the value and no address.
CommandPacket EncodeCommandPacket(int command, uint16_t address, uint16_t value);
// Sets bit 0 of byte 0 so the covered bits are even.
void SetCommandParity(CommandPacket& packet);
// The text naming a command in error texts ("ReadRegister", ...).
const char* CommandName(int command);

// Information values: the public id of the interface, the id on the wire, its name.
struct InformationId {
    int publicId;
    int wireId;
    const char* name;
};
// Null for an id the adapter does not have; the frame block address (public 9) only
// on the Q7740.
const InformationId* FindInformationId(int publicId, bool q7740);

// First generation: a command is a sequence of 4-bit items.
namespace version1 {
enum Command : uint8_t { kRead = 2, kWrite = 3, kXor = 5, kVersion = 6, kMoraineId = 7 };
// The command, the register's high and low nibbles, the value's nibbles 1, 0, 3, 2.
std::vector<uint8_t> CommandItems(uint8_t command, bool hasRegister, uint8_t reg, bool hasValue, uint16_t value);
// Item i as its two bytes.
std::array<uint8_t, 2> EncodeItem(size_t index, uint8_t item);
std::vector<uint8_t> EncodeItems(std::span<const uint8_t> items);
}  // namespace version1

inline constexpr std::array<uint8_t, 2> kVersion1WakeUp = {0xC0, 0x80};
inline constexpr std::array<uint8_t, 3> kVersion2WakeUp = {0xE0, 0xE0, 0xC0};
