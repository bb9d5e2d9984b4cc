/*
 * Looks up bridges among the devices a replaceable source reports as present, by interface class
 * and serial number. FindDeviceByInterfaceGuid formats a match into a device path and fills a
 * descriptor from it, while LookUpStreamDriver goes through GetDriverDescriptionAndVersion to the
 * match's driver fields. Both searches ask the current source anew on each call, through one
 * shared pointer guarded by a mutex.
 */
#include "tplxapi/enum/driver_lookup.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/enum/controller_descriptor.h"

namespace {

// Takes the place of a null source, so Source() always holds an object and callers need no null
// check.
class NoBridgeDevices final : public IBridgeDeviceSource {
  public:
    std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid&) override { return {}; }
};

std::mutex& SourceMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<IBridgeDeviceSource>& Source() {
    static std::shared_ptr<IBridgeDeviceSource> source = std::make_shared<NoBridgeDevices>();
    return source;
}

// Hands out a copy of the pointer: the lock is free again before the source is queried, and a
// concurrent replacement cannot destroy a source still in use.
std::shared_ptr<IBridgeDeviceSource> CurrentSource() {
    std::lock_guard lock(SourceMutex());
    return Source();
}

std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid& interfaceClass) {
    try {
        return CurrentSource()->PresentDevices(interfaceClass);
    } catch (const std::bad_alloc&) {
        // Running out of memory reads as no devices present; other exceptions reach the caller.
        return {};
    }
}

}  // namespace

std::shared_ptr<IBridgeDeviceSource> SetBridgeDeviceSource(std::shared_ptr<IBridgeDeviceSource> source) {
    if (!source) source = std::make_shared<NoBridgeDevices>();
    std::lock_guard lock(SourceMutex());
    // After the swap the parameter holds the previous source, which the caller gets back.
    Source().swap(source);
    return source;
}

std::string FormatInterfaceGuid(const TplxGuid& guid) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1, guid.data2,
                  guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4],
                  guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

std::string FormatBridgeDevicePath(const PresentBridgeDevice& device, const TplxGuid& interfaceClass) {
    // '#' separates the fields of the path, so a serial number containing one would split wrongly.
    // With vendor 0x1234, product 0xab and serial A1 the path starts "usb#vid_1234&pid_00ab#A1#".
    if (device.serialNumber.empty() || device.serialNumber.find('#') != std::string::npos) return {};
    char head[32];
    std::snprintf(head, sizeof(head), "usb#vid_%04x&pid_%04x#", device.vendorId, device.productId);
    return head + device.serialNumber + "#" + FormatInterfaceGuid(interfaceClass);
}

// A null serial number accepts the first device whose path can be formed.
bool FindDeviceByInterfaceGuid(const TplxGuid& interfaceClass, const char* serialNumber,
                               TplxControllerDescriptor* descriptor) {
    if (!descriptor) return false;
    for (const PresentBridgeDevice& device : PresentDevices(interfaceClass)) {
        // Comparisons are exact; a device that reports no serial number can
        // never be the one asked for.
        if (serialNumber && (device.serialNumber.empty() || device.serialNumber != serialNumber)) continue;
        const std::string path = FormatBridgeDevicePath(device, interfaceClass);
        if (path.empty()) {
            DebugPrint("Got device %s but could not be opened err=%d", device.serialNumber.c_str(), EINVAL);
            continue;
        }
        // Clearing waits until a path exists, so a failed search leaves the descriptor as it was.
        DescriptorClearStrings(descriptor);
        DescriptorSetDevicePath(descriptor, path);
        DescriptorSetSerialNumberFromDevicePath(descriptor, path);
        DescriptorParseProductId(descriptor, path);
        return true;
    }
    return false;
}

EError GetDriverDescriptionAndVersion(const TplxGuid& interfaceClass, const char* serialNumber,
                                      std::string* description, uint32_t version[4]) {
    if (!serialNumber || !description || !version) return EErrorDriver;
    for (const PresentBridgeDevice& device : PresentDevices(interfaceClass)) {
        if (device.serialNumber.empty() || device.serialNumber != serialNumber) continue;
        if (device.driverKnown) {
            *description = device.driverDescription;
            std::memcpy(version, device.driverVersion, sizeof(device.driverVersion));
        } else {
            // A present device with no known driver still gives ESuccess, with empty text and a
            // zero version.
            description->clear();
            std::memset(version, 0, 4 * sizeof(uint32_t));
        }
        return ESuccess;
    }
    return EErrorDriver;
}

bool LookUpStreamDriver(const TplxGuid& interfaceGuid, const char* serialNumber, std::string* description,
                        uint32_t version[4]) {
    // Results land in locals first, so the caller's values stay unchanged on failure.
    std::string text;
    uint32_t parts[4] = {0, 0, 0, 0};
    if (GetDriverDescriptionAndVersion(interfaceGuid, serialNumber, &text, parts) != ESuccess) return false;
    *description = text;
    std::memcpy(version, parts, sizeof(parts));
    return true;
}
