#pragma once

#include <cstdint>
#include <mutex>

#include "kelvo/hid/status.h"
#include "kelvo/rmi/device_interface.h"

// Creates devices by target type; a process-wide registry owns every device.
namespace kelvo {

// 0, 3: RMI form; 1: bridge-lite adapter; 2, 255: SPB form; anything else 60012.
// The caller keeps a plain pointer; the registry owns the device.
EHidStatus CreateRMIDevice(uint32_t targetType, IRMIDevice** device);

// Removes the device from the registry and deletes it (closing it first). A
// pointer the registry does not hold is ignored, so a second release is harmless.
void ReleaseRMIDevice(IRMIDevice* device);

// Library teardown: releases every device still registered.
void ReleaseAllRMIDevices();

size_t RegisteredRMIDeviceCount();

// The registry lock, shared with the raw-input registry. Held only while an
// entry is added or removed, never while a device is deleted.
std::recursive_mutex& DeviceRegistryLock();

}  // namespace kelvo
