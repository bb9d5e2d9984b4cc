#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vbench {

// How a bridge shows itself as a USB device on the virtual-hardware socket.
struct UsbConfig {
    bool enabled = true;  // served as a USB device when the bench has a --virtual-hw socket
    uint16_t vendor_id = 0x1209;
    uint16_t product_id = 0x0001;
    std::optional<uint16_t> bcd_device;  // default: the firmware version in BCD (1.25 -> 0x0125)
    std::string location;                // empty: "1-<position of the bridge, from 1>"
    std::optional<std::string> manufacturer = "Vbench";
    std::optional<std::string> product = "Vbench Hbx bridge";
    // nullopt: the bridge's serial number in decimal; an empty text in the scenario: no serial.
    std::optional<std::optional<std::string>> serial_number;
    bool plugged = true;
    // Bound to the bridge maker's own driver: served as a kernel-driver device (kind 4) instead.
    bool kernel_driver = false;
};

}  // namespace vbench
