/*
 * Turns a comma-separated text of vendor and product ids into match entries, gives status codes
 * their names, and picks the backend that serves USB requests. The text comes from the registry;
 * when it is missing or yields no entry, the built-in default goes through the same parser. The
 * backend choice reads the environment on each call and keeps nothing, so a changed variable
 * affects the next call. The functions share no state and need no order of calls.
 */
#include "platform/usb/device.h"

#include <cstdlib>

#include "platform/text/hex_digits.h"
#include "platform/settings/registry.h"

namespace platform {

namespace {

constexpr char kSettingsKey[] = "Software\\Orvane\\Tplx";
constexpr char kIdsValue[] = "BridgeUsbIds";
constexpr char kDefaultIds[] = "1209:*";

// Carriage returns are cut at the end only; blanks and tabs are cut on both sides. The result is a
// view into the caller's text.
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// One to four hexadecimal digits.
bool ParseHex16(std::string_view text, uint16_t& out) {
    uint32_t value = 0;
    if (!ParseHexDigits(text, 4, value)) return false;
    out = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

const char* UsbStatusName(UsbStatus status) {
    switch (status) {
        case UsbStatus::kOk:
            return "ok";
        case UsbStatus::kTimedOut:
            return "timed out";
        case UsbStatus::kNotFound:
            return "not found";
        case UsbStatus::kAccessDenied:
            return "access denied";
        case UsbStatus::kBusy:
            return "busy";
        case UsbStatus::kDisconnected:
            return "disconnected";
        case UsbStatus::kInvalidArgument:
            return "invalid argument";
        case UsbStatus::kCancelled:
            return "cancelled";
        case UsbStatus::kIoError:
            return "I/O error";
        case UsbStatus::kNotSupported:
            return "not supported";
        case UsbStatus::kNoLibrary:
            return "USB library unavailable";
    }
    return "unknown";
}

std::vector<UsbDeviceId> ParseUsbDeviceIds(std::string_view text) {
    std::vector<UsbDeviceId> ids;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = TrimBlanks(text.substr(0, comma));
        // Moves past the comma, or empties the text after the last item, which ends the loop.
        // "1209:*,1209:00A1" gives "1209:*" first, then "1209:00A1".
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t colon = item.find(':');
        // An item without a colon, such as the empty one between two commas, is dropped and the
        // rest is still read.
        if (colon == std::string_view::npos) continue;
        UsbDeviceId id;
        const std::string_view product = TrimBlanks(item.substr(colon + 1));
        if (!ParseHex16(TrimBlanks(item.substr(0, colon)), id.vendorId)) continue;
        if (product == "*") {
            id.productId = UsbDeviceId::kAnyProduct;
        } else {
            // Parsed into 16 bits first, so a product from the text is at most 0xFFFF and cannot
            // equal kAnyProduct, which is 0x10000.
            uint16_t value = 0;
            if (!ParseHex16(product, value)) continue;
            id.productId = value;
        }
        ids.push_back(id);
    }
    return ids;
}

std::vector<UsbDeviceId> BridgeUsbIds() {
    const std::optional<std::string> text = RegistryReadText(kSettingsKey, kIdsValue);
    std::vector<UsbDeviceId> ids;
    if (text) ids = ParseUsbDeviceIds(*text);
    // An empty list would match every USB device on the machine (keyboards, disks), so a
    // setting of which nothing parses counts as unset.
    if (ids.empty()) ids = ParseUsbDeviceIds(kDefaultIds);
    return ids;
}

std::unique_ptr<UsbBackend> MakeUsbBackend() {
    const char* socketPath = std::getenv("ORVANE_VIRTUAL_HW");
    if (socketPath != nullptr && socketPath[0] != '\0') return MakeVirtualUsbBackend(socketPath);
    return MakeLibusbBackend();
}

}  // namespace platform
