#include "quorin/commonlib/device/table.h"

#include <algorithm>
#include <utility>

namespace commonlib {

DeviceTable& DeviceTable::instance() {
    static DeviceTable table;
    return table;
}

Device* DeviceTable::add(std::unique_ptr<Device> device) {
    if (!device) return nullptr;
    devices_.push_back(std::move(device));
    return devices_.back().get();
}

bool DeviceTable::remove(Device* device) {
    const auto found =
        std::find_if(devices_.begin(), devices_.end(), [&](const auto& held) { return held.get() == device; });
    if (found == devices_.end()) return false;
    // Out of the table before it is deleted, so a device's close never sees itself listed.
    std::unique_ptr<Device> removed = std::move(*found);
    devices_.erase(found);
    return true;
}

void DeviceTable::clear() {
    while (!devices_.empty()) {
        std::unique_ptr<Device> last = std::move(devices_.back());
        devices_.pop_back();
    }
}

}  // namespace commonlib
