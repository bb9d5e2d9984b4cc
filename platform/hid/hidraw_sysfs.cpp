/*
 * Turns the texts that sysfs and udev give into numbers, strings and stable paths, without
 * touching a device or keeping state. ParseHidUevent walks the lines and leaves the id triple to
 * ParseHidId; ParseHexAttribute trims its text before reading digits. HidPhysicalPath works on the
 * path text alone.
 */
#include "platform/hid/hidraw_sysfs.h"

#include "platform/text/hex_digits.h"

namespace platform {

bool ParseHidId(std::string_view text, uint32_t& busType, uint16_t& vendorId, uint16_t& productId) {
    const size_t first = text.find(':');
    if (first == std::string_view::npos) return false;
    const size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return false;
    uint32_t bus = 0, vendor = 0, product = 0;
    if (!ParseHexDigits(text.substr(0, first), 8, bus) ||
        !ParseHexDigits(text.substr(first + 1, second - first - 1), 8, vendor) ||
        !ParseHexDigits(text.substr(second + 1), 8, product))
        return false;
    // "0003:00001209:00000001" gives bus 3, vendor 0x1209, product 1. The fields are wider than
    // the ids, so larger values are refused rather than cut to 16 bits. Outputs stay untouched on
    // failure.
    if (bus > 0xFFFF || vendor > 0xFFFF || product > 0xFFFF) return false;
    busType = bus;
    vendorId = static_cast<uint16_t>(vendor);
    productId = static_cast<uint16_t>(product);
    return true;
}

bool ParseHidUevent(std::string_view text, HidUevent& out) {
    out = HidUevent{};
    bool haveId = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still handled: `line` takes the rest and `text` becomes
        // empty, which ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Only the first '=' separates, so a device name containing one stays whole.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, eq);
        const std::string_view value = line.substr(eq + 1);
        if (key == "HID_ID") {
            haveId = ParseHidId(value, out.busType, out.vendorId, out.productId);
        } else if (key == "HID_NAME") {
            out.name = value;
        } else if (key == "HID_PHYS") {
            out.phys = value;
        } else if (key == "HID_UNIQ") {
            out.uniq = value;
        }
    }
    return haveId;
}

std::string TrimSysfsAttribute(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return std::string(text);
}

std::optional<uint16_t> ParseHexAttribute(std::string_view text) {
    const std::string trimmed = TrimSysfsAttribute(text);
    uint32_t value = 0;
    if (!ParseHexDigits(trimmed, 4, value)) return std::nullopt;
    return static_cast<uint16_t>(value);
}

std::string HidPhysicalPath(std::string_view hidSysPath) {
    while (hidSysPath.size() > 1 && hidSysPath.back() == '/') hidSysPath.remove_suffix(1);
    if (hidSysPath.find("/virtual/") != std::string_view::npos) return std::string(hidSysPath);
    const size_t slash = hidSysPath.rfind('/');
    const size_t dot = hidSysPath.rfind('.');
    // The last dot counts only inside the final path component and with something after it. In
    // ".../1-2:1.0/0003:1209:0001.0004" the tail "0004" is all hexadecimal, so the result ends in
    // "0003:1209:0001"; otherwise the path is returned with its tail intact.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ||
        dot + 1 == hidSysPath.size())
        return std::string(hidSysPath);
    for (size_t i = dot + 1; i < hidSysPath.size(); ++i) {
        const char c = hidSysPath[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!hex) return std::string(hidSysPath);
    }
    return std::string(hidSysPath.substr(0, dot));
}

}  // namespace platform
