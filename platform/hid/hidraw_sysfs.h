#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pure helpers of the hidraw backend over the texts sysfs and udev give, so they
// can be tested without devices.
namespace platform {

// The HID device's own uevent: HID_ID=BBBB:VVVVVVVV:PPPPPPPP, HID_NAME, HID_PHYS,
// HID_UNIQ (the same texts HIDIOCGRAWNAME / HIDIOCGRAWUNIQ give).
struct HidUevent {
    uint32_t busType = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string name;
    std::string phys;
    std::string uniq;
};

// Parses "HID_ID" text alone; false when malformed or out of range.
bool ParseHidId(std::string_view text, uint32_t& busType, uint16_t& vendorId, uint16_t& productId);

// Parses a whole uevent file (KEY=value lines). False without a valid HID_ID.
bool ParseHidUevent(std::string_view text, HidUevent& out);

// A sysfs attribute as text: a trailing newline (and carriage returns) removed.
std::string TrimSysfsAttribute(std::string_view text);

// A 16-bit hexadecimal sysfs attribute such as idVendor or bcdDevice ("0110\n").
std::optional<uint16_t> ParseHexAttribute(std::string_view text);

// The stable physical part of a collection path for a HID device's sysfs path
// ("/sys/devices/.../1-2:1.0/0003:1209:0001.0004"): the instance number, which
// grows at every re-enumeration, is dropped, so the same device on the same port
// keeps its path. Virtual (uhid) devices share one parent, so they keep it.
std::string HidPhysicalPath(std::string_view hidSysPath);

}  // namespace platform
