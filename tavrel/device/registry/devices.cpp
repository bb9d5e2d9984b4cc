#include "tavrel/device/registry/devices.h"

DeviceRegistry& DeviceRegistry::Instance() {
    // Never destroyed: entries may be looked up during the process's exit.
    static DeviceRegistry* registry = new DeviceRegistry;
    return *registry;
}

DeviceEntry* DeviceRegistry::Find(const std::string& serialNumber) {
    const auto found = entries_.find(serialNumber);
    return found == entries_.end() ? nullptr : &found->second;
}

DeviceEntry& DeviceRegistry::Enter(const std::string& serialNumber, DeviceEntry entry) {
    DeviceEntry& slot = entries_[serialNumber];
    // The old helper goes before the description it reads.
    slot.addressHelper.reset();
    slot = std::move(entry);
    return slot;
}
