#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// The FTDI converter record and settings of the virtual-hardware socket (kind 3).
namespace platform::vhw {

enum class FtdiSetting : uint8_t {
    kBaudRate = 1,        // value: baud
    kLineProperties = 2,  // value: data bits | stop bits << 8 | parity << 16
    kFlowControl = 3,     // value: mode | xon << 8 | xoff << 16
    kTimeouts = 4,        // value: read ms, value2: write ms
    kLatencyTimer = 5,    // value: 1-255 ms
    kPurge = 6,           // value: 1 receive, 2 transmit
};

struct FtdiDeviceRecord {
    uint32_t deviceId = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint32_t locationId = 0;
    std::string location;
    std::optional<std::string> description;
    std::optional<std::string> serialNumber;
};

std::vector<uint8_t> EncodeFtdiDeviceRecord(const FtdiDeviceRecord& record);
// False for a short record or an empty location.
bool DecodeFtdiDeviceRecord(std::span<const uint8_t> payload, FtdiDeviceRecord& out);

}  // namespace platform::vhw
