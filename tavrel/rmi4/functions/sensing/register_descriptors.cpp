/*
 * Reads and decodes the descriptors by which a function lists its own registers. Read fetches up
 * to three consecutive query registers, where each one gives the size of the next, and passes the
 * raw bytes to Parse. Parse first turns the presence bitmap into a list ordered by register
 * number, then walks the structure bytes in that same order to fill in sizes and sub-packets. Find
 * and List serve from that list until the next Read, Parse or Clear.
 */
#include "tavrel/rmi4/functions/sensing/register_descriptors.h"

#include "tavrel/rmi4/description/function.h"

namespace RMI4::Discovery {

using namespace Description;

namespace {

// An index past the end yields 0, so callers can inspect a short or empty presence register
// without checking its length first.
uint8_t ByteAt(std::span<const uint8_t> bytes, size_t index) {
    return index < bytes.size() ? bytes[index] : 0;
}

// Where the presence bitmap starts: after a one-byte size, or after the zero
// byte and a 16-bit size.
size_t BitmapStart(std::span<const uint8_t> presence) {
    return ByteAt(presence, 0) != 0 ? 1 : 3;
}

void AddGroupOf(RegisterCollection& collection, uint8_t number, uint16_t& address, int size) {
    collection.AddPacketGroup(number, address, size);
}

}  // namespace

uint16_t RegisterDescriptors::StructureSize(std::span<const uint8_t> presence) {
    const uint8_t first = ByteAt(presence, 0);
    if (first != 0) return first;
    // Low byte first: the bytes 0, 0x2C, 0x01 give 0x012C, a size of 300.
    return static_cast<uint16_t>(ByteAt(presence, 1) | ByteAt(presence, 2) << 8);
}

// The pointer refers into the list, so a later Read, Parse or Clear leaves it dangling. Null means
// the bitmap did not announce the number.
const RegisterDescriptor* RegisterDescriptors::Find(uint8_t number) const {
    for (const RegisterDescriptor& descriptor : list_) {
        if (descriptor.number == number) return &descriptor;
    }
    return nullptr;
}

void RegisterDescriptors::Read(DeviceReader& reader, RegisterCollection& query, uint16_t& address, uint8_t a) {
    uint8_t sizeOfPresence = 0;
    // Kept aside because address goes by reference into the call that adds the register, while the
    // read needs the register's own start.
    const uint16_t at = address;
    AddGroupOf(query, a, address, 1);
    reader.Read(at, &sizeOfPresence, 1);

    std::vector<uint8_t> presence(sizeOfPresence);
    const uint16_t presenceAt = address;
    AddGroupOf(query, static_cast<uint8_t>(a + 1), address, sizeOfPresence);
    if (!presence.empty()) reader.Read(presenceAt, presence.data(), static_cast<uint32_t>(presence.size()));

    std::vector<uint8_t> structure(StructureSize(presence));
    if (structure.empty()) {
        query.Parent().Root().AddError("Register descriptor structure is empty");
    } else {
        const uint16_t structureAt = address;
        AddGroupOf(query, static_cast<uint8_t>(a + 2), address, static_cast<int>(structure.size()));
        reader.Read(structureAt, structure.data(), static_cast<uint32_t>(structure.size()));
    }
    Parse(presence, structure);
}

// Example: presence {5, 0x05} lists registers 0 and 2. Structure {2, 0x83, 0x01, 1, 0x01} then
// gives register 0 size 2 with sub-packets 0, 1 and 7, and register 2 size 1 with sub-packet 0.
void RegisterDescriptors::Parse(std::span<const uint8_t> presence, std::span<const uint8_t> structure) {
    list_.clear();
    for (size_t j = BitmapStart(presence); j < presence.size(); ++j) {
        for (int k = 0; k < 8; ++k) {
            const size_t number = 8 * (j - BitmapStart(presence)) + k;
            if (number > 0xFF) return;
            if (presence[j] & (1 << k)) list_.push_back({static_cast<uint8_t>(number), 0, {}});
        }
    }
    size_t at = 0;
    for (RegisterDescriptor& descriptor : list_) {
        // When the structure bytes run out, the remaining registers stay listed with size 0 and no
        // sub-packets.
        if (at >= structure.size()) return;
        descriptor.size = structure[at++];
        // Each byte carries seven presence bits, so byte m covers sub-packets 7m to 7m + 6. A set
        // top bit says another byte follows for the same register.
        for (int m = 0; at < structure.size(); ++m) {
            const uint8_t bits = structure[at++];
            for (int bit = 0; bit < 7; ++bit) {
                if (bits & (1 << bit)) descriptor.subpackets.push_back(7 * m + bit);
            }
            if (!(bits & 0x80)) break;
        }
    }
}

}  // namespace RMI4::Discovery
