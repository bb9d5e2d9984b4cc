#include "kelvo/rmi/device_factory.h"

#include <map>
#include <memory>
#include <vector>

#include "kelvo/rmi/hbx_lite.h"
#include "kelvo/rmi/device.h"
#include "kelvo/rmi/spb_device.h"
#include "kelvo/rmi/target_type.h"

namespace kelvo {

namespace {

using OwnedDevices = std::map<IRMIDevice*, std::unique_ptr<IRMIDevice>>;

// Never destroyed by static teardown: threads of still-open devices may run
// during it. The library's unload releases the devices explicitly.
OwnedDevices& DeviceRegistry() {
    static OwnedDevices* registry = new OwnedDevices();
    return *registry;
}

}  // namespace

std::recursive_mutex& DeviceRegistryLock() {
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
}

EHidStatus CreateRMIDevice(uint32_t targetType, IRMIDevice** device) {
    if (device == nullptr) return EHidStatus::kInvalidArgument;
    std::unique_ptr<IRMIDevice> created;
    switch (targetType) {
        case kTargetRmiCompatible:
        case kTargetUsb:
            created = std::make_unique<CRMIDevice>();
            break;
        case kTargetUsbSpc:
            created = std::make_unique<CHbxLite>();
            break;
        case kTargetI2cSpb:
        case kTargetVirtual:
            created = std::make_unique<CSpbDevice>();
            break;
        default:
            return EHidStatus::kInvalidArgument;
    }
    IRMIDevice* raw = created.get();
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
        DeviceRegistry().emplace(raw, std::move(created));
    }
    *device = raw;
    return EHidStatus::kSuccess;
}

void ReleaseRMIDevice(IRMIDevice* device) {
    if (device == nullptr) return;
    std::unique_ptr<IRMIDevice> owned;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
        auto it = DeviceRegistry().find(device);
        if (it == DeviceRegistry().end()) return;
        owned = std::move(it->second);
        DeviceRegistry().erase(it);
    }
    // Deleting closes the device and waits for its threads, so it happens outside
    // the lock: a callback being waited for may itself create or release devices.
    owned.reset();
}

void ReleaseAllRMIDevices() {
    std::vector<std::unique_ptr<IRMIDevice>> devices;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
        for (auto& [raw, owned] : DeviceRegistry()) devices.push_back(std::move(owned));
        DeviceRegistry().clear();
    }
    devices.clear();
}

size_t RegisteredRMIDeviceCount() {
    std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
    return DeviceRegistry().size();
}

}  // namespace kelvo
