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

namespace {

bool SameProduct(const CHIDDeviceRecord& a, const CHIDDeviceRecord& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.usagePage == b.usagePage &&
           a.usage == b.usage;
}

}  // namespace

bool SerialIdentifies(const CHIDDeviceRecord& bound, const std::vector<const CHIDDeviceRecord*>& present) {
    if (!HasSerialString(bound)) return false;
    const std::string location = PhysicalPath(bound.devicePath);
    for (const CHIDDeviceRecord* other : present) {
        if (other == nullptr || !SameProduct(bound, *other) || other->serialNumber != bound.serialNumber) continue;
        if (PhysicalPath(other->devicePath) != location) return false;
    }
    return true;
}

bool SameModule(const CHIDDeviceRecord& bound, const CHIDDeviceRecord& candidate, bool bySerial) {
    if (!SameProduct(bound, candidate)) return false;
    if (bySerial && HasSerialString(bound)) return candidate.serialNumber == bound.serialNumber;
    return PhysicalPath(candidate.devicePath) == PhysicalPath(bound.devicePath);
}

std::string IdentityText(const CHIDDeviceRecord& record, bool bySerial) {
    char ids[32];
    std::snprintf(ids, sizeof ids, "vid=%04X pid=%04X ", record.vendorId & 0xFFFFu, record.productId & 0xFFFFu);
    if (bySerial && HasSerialString(record)) return ids + ("serial=" + record.serialNumber);
    return ids + ("location=" + PhysicalPath(record.devicePath));
}

std::string NameText(const CHIDDeviceRecord& record) {
    return HasSerialString(record) ? IdentityText(record, true) : std::string();
}

}  // namespace kelvo
