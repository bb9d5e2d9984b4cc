#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/config.h"

namespace vbench {

// One FTDI USB-serial converter on the virtual-hardware socket, with a bridge behind its serial
// line, a capture adapter, or nothing.
struct FtdiConfig {
    std::optional<size_t> bridge;  // scenario index of the bridge behind it
    uint16_t vendor_id = 0x0403;
    uint16_t product_id = 0x6001;
    std::string location;  // empty: "ftdi-<index>"
    uint32_t location_id = 0;  // 0: 0x100 + index
    std::optional<std::string> description = "Vexlo";
    std::optional<std::string> serial_number;  // default: "FT" and the index (FT0, FT1, ...)
    uint32_t baud = 921600;  // the bridge's line speed; other settings garble the bytes
    bool plugged = true;
    std::optional<CaptureConfig> capture;  // a capture adapter behind it (no bridge then)
};

}  // namespace vbench
