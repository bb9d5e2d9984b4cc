/*
 * Decides whether the configuration keeps a device out of the enumeration. IsFilteredOut tests the
 * product name itself and hands the numeric filters to two helpers, which return true to drop the
 * device. A missing key or a value that does not parse makes a helper return false, so the next
 * filter gets its turn. Nothing is stored between calls; the log lines are the only side effect.
 */
#include "kelvo/hid/filters.h"

#include <optional>
#include <string>

#include "kelvo/log/line.h"

namespace kelvo {

namespace {

// Include/exclude by product ID. A value that is not an integer is logged and
// the filter is skipped.
bool DropsByProductId(const CConfiguration& configuration, const char* key, bool include,
                      const HidFilterSubject& device) {
    auto entry = configuration.GetEntry(key);
    if (entry == nullptr) return false;
    std::optional<int32_t> wanted = ParseConfigInt(entry->value);
    if (!wanted) {
        WriteLogLine("[CHIDDeviceInfoList::isFilterOut] The property value of '%s=%s' is not a valid integer",
                     key, entry->value.c_str());
        return false;
    }
    // Both sides are widened to 64 bits so that a negative setting matches no device: -1 stays -1
    // and does not turn into product ID 0xFFFFFFFF.
    const bool equal = static_cast<int64_t>(device.productId) == static_cast<int64_t>(*wanted);
    // One test serves both directions. With include true, a device whose ID equals the setting
    // passes and others drop; with include false, the equal one drops and others pass.
    if (equal == include) return false;
    WriteLogLine(
        "[CHIDDeviceInfoList::isFilterOut] This Kivra device with ProductID=0x%04X is filtered out by "
        "'%s=%s'",
        device.productId, key, entry->value.c_str());
    return true;
}

// Include by one of the identity values of the extended mode report. Devices
// without that report pass (with a log line).
bool DropsByIdentity(const CConfiguration& configuration, const char* key, uint32_t actual,
                     const char* actualName, const HidFilterSubject& device) {
    auto entry = configuration.GetEntry(key);
    if (entry == nullptr) return false;
    std::optional<int32_t> wanted = ParseConfigInt(entry->value);
    if (!wanted) {
        WriteLogLine("[CHIDDeviceInfoList::isFilterOut] The property value of '%s=%s' is not a valid integer",
                     key, entry->value.c_str());
        return false;
    }
    // The identity values mean nothing without the extended report, so this check must come before
    // the comparison; otherwise such a device would be dropped for a value it never gave.
    if (!device.extendedFeature) {
        WriteLogLine(
            "[CHIDDeviceInfoList::isFilterOut] This Kivra device doesn't support extended feature "
            "report, '%s=%s' is ignored",
            key, entry->value.c_str());
        return false;
    }
    // Compares the number only; actualName serves the log line. A setting of 1 keeps a device
    // whose value is 1 and drops one whose value is 2.
    if (static_cast<int64_t>(actual) == static_cast<int64_t>(*wanted)) return false;
    WriteLogLine(
        "[CHIDDeviceInfoList::isFilterOut] This Kivra device of ProductType=%s is filtered out by "
        "'%s=%s'",
        actualName, key, entry->value.c_str());
    return true;
}

}  // namespace

bool IsFilteredOut(const CConfiguration& configuration, const HidFilterSubject& device) {
    if (!configuration.IsLoaded()) return false;
    // The subject holds a string_view, which need not end in a null; the copy gives the %s log
    // lines a terminated string.
    const std::string product(device.product);

    if (auto entry = configuration.GetEntry(kKeyFilterProductNameInclude)) {
        // A case-sensitive substring match: "Pad" accepts "TouchPad" but not "Touchpad".
        if (product.find(entry->value) == std::string::npos) {
            WriteLogLine(
                "[CHIDDeviceInfoList::isFilterOut] This Kivra device with ProductName=\"%s\" is filtered "
                "out by 'FilterProductNameInclude=%s'",
                product.c_str(), entry->value.c_str());
            return true;
        }
    }
    if (auto entry = configuration.GetEntry(kKeyFilterProductNameExclude)) {
        // An empty value is contained in every name, so it drops every device.
        if (product.find(entry->value) != std::string::npos) {
            WriteLogLine(
                "[CHIDDeviceInfoList::isFilterOut] This Kivra device with ProductName=\"%s\" is filtered "
                "out by 'FilterProductNameExclude=%s'",
                product.c_str(), entry->value.c_str());
            return true;
        }
    }
    if (DropsByProductId(configuration, kKeyFilterProductIdInclude, true, device)) return true;
    if (DropsByProductId(configuration, kKeyFilterProductIdExclude, false, device)) return true;
    // Any product type other than 1 gets the name "TouchPad", even 0, but a device without the
    // extended report returns from the helper before that name is logged.
    if (DropsByIdentity(configuration, kKeyFilterProductTypeInclude, device.productType,
                        device.productType == 1 ? "TouchScreen" : "TouchPad", device)) {
        return true;
    }
    return DropsByIdentity(configuration, kKeyFilterPhysicalProtocolInclude, device.physicalProtocol,
                           device.physicalProtocol == 1 ? "HID/I2C" : "HID/USB", device);
}

}  // namespace kelvo
