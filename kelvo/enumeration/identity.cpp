#include "kelvo/enumeration/identity.h"

#include <cstdio>

#include "platform/hid/device.h"

namespace kelvo {

namespace {
// What the connection stores when the device has no serial number string.
constexpr char kNoSerialString[] = "Unavailable from HID driver";
}  // namespace

std::string PhysicalPath(const std::string& path) {
    std::string physical;
    uint16_t collection = 0;
    if (platform::SplitHidCollectionPath(path, physical, collection)) return physical;
    return path;
}

bool HasSerialString(const CHIDDeviceRecord& record) {
    return !record.serialNumber.empty() && record.serialNumber != kNoSerialString;
}

bool SameModule(const CHIDDeviceRecord& bound, const CHIDDeviceRecord& candidate) {
    if (bound.vendorId != candidate.vendorId || bound.productId != candidate.productId ||
        bound.usagePage != candidate.usagePage || bound.usage != candidate.usage) {
        return false;
    }
    if (HasSerialString(bound)) return candidate.serialNumber == bound.serialNumber;
    return PhysicalPath(candidate.devicePath) == PhysicalPath(bound.devicePath);
}

std::string IdentityText(const CHIDDeviceRecord& record) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid=%04X pid=%04X ", record.vendorId & 0xFFFFu, record.productId & 0xFFFFu);
    if (HasSerialString(record)) return ids + ("serial=" + record.serialNumber);
    return ids + ("location=" + PhysicalPath(record.devicePath));
}

}  // namespace kelvo
