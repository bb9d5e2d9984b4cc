/*
 * Checks and performs the device reads of discovery, turning a nonzero result into an exception
 * that carries the device's code.
 */
#include "tavrel/rmi4/discovery/device_reader.h"

#include <cstdio>

#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery {

void DeviceReader::Read(uint16_t address, uint8_t* buffer, uint32_t count) {
    // Added in 32 bits so the sum can't wrap at 64 KiB: one byte at $ffff gives 0x10000 and
    // passes, two bytes throw.
    if (static_cast<uint32_t>(address) + count > 0x10000u) {
        char text[96];
        std::snprintf(text, sizeof text, "a read of %u bytes at $%04x passes $ffff", count, address);
        ThrowDiscoveryException(text);
    }
    const int32_t result = device_.ReadRegister(address, buffer, count, kTimeoutMs);
    if (result != 0) {
        char text[64];
        std::snprintf(text, sizeof text, "Device exception (error code $%x): ", static_cast<unsigned>(result));
        throw Exception(std::string(text) + "Can't read", result);
    }
}

uint8_t DeviceReader::ReadQueryRegister(Description::RegisterCollection& collection, uint8_t number,
                                        uint16_t& address) {
    // AddRegister moves address on, so the place to read is kept first.
    const uint16_t at = address;
    collection.AddRegister(number, address);
    uint8_t value = 0;
    Read(at, &value, 1);
    return value;
}

}  // namespace RMI4::Discovery
