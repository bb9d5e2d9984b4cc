/*
 * Decides whether two device records stand for the same module, working on the records alone and
 * keeping no state. SerialIdentifies judges a serial string against the devices present, and its
 * answer is meant to be passed on as bySerial. Given the same flag, SameModule and IdentityText
 * then choose alike between serial string and location.
 */
#include "kelvo/enumeration/identity.h"

#include <cstdio>

#include "platform/hid/device.h"

namespace kelvo {

std::string PhysicalPath(const std::string& path) {
    std::string physical;
    uint16_t collection = 0;
    // The collection number is dropped, so all collections of one device give the same path.
    if (platform::SplitHidCollectionPath(path, physical, collection)) return physical;
    return path;
}

bool HasSerialString(const CHIDDeviceRecord& record) {
    // By the flag, never by the text: the placeholder stored for a device without
    // one is a string a module may carry as its own.
    return record.hasSerialNumber && !record.serialNumber.empty();
}

namespace {

// Usage page and usage count too, so a finger and a pen collection of one module do not match.
bool SameProduct(const CHIDDeviceRecord& a, const CHIDDeviceRecord& b) {
    return a.vendorId == b.vendorId && a.productId == b.productId && a.usagePage == b.usagePage &&
           a.usage == b.usage;
}

}  // namespace

bool SerialIdentifies(const CHIDDeviceRecord& bound, const std::vector<const CHIDDeviceRecord*>& present) {
    if (!HasSerialString(bound)) return false;
    const std::string location = PhysicalPath(bound.devicePath);
    for (const CHIDDeviceRecord* other : present) {
        if (other == nullptr || !SameProduct(bound, *other) || !HasSerialString(*other) ||
            other->serialNumber != bound.serialNumber) {
            continue;
        }
        // The bound device's own record shares its location and passes; the same string elsewhere
        // makes it ambiguous.
        if (PhysicalPath(other->devicePath) != location) return false;
    }
    return true;
}

bool SameModule(const CHIDDeviceRecord& bound, const CHIDDeviceRecord& candidate, bool bySerial) {
    if (!SameProduct(bound, candidate)) return false;
    if (bySerial && HasSerialString(bound)) {
        // Location is ignored here, so a module that returns under another path still matches. A
        // candidate without a string is refused, with no fallback to location.
        return HasSerialString(candidate) && candidate.serialNumber == bound.serialNumber;
    }
    return PhysicalPath(candidate.devicePath) == PhysicalPath(bound.devicePath);
}

std::string IdentityText(const CHIDDeviceRecord& record, bool bySerial) {
    char ids[32];
    // The masks limit each number to four hex digits, so the text is 18 characters and fits.
    std::snprintf(ids, sizeof ids, "vid=%04X pid=%04X ", record.vendorId & 0xFFFFu, record.productId & 0xFFFFu);
    if (bySerial && HasSerialString(record)) return ids + ("serial=" + record.serialNumber);
    return ids + ("location=" + PhysicalPath(record.devicePath));
}

std::string NameText(const CHIDDeviceRecord& record, bool bySerial) {
    return bySerial && HasSerialString(record) ? IdentityText(record, true) : std::string();
}

}  // namespace kelvo
