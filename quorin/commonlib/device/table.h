#pragma once

#include <memory>
#include <vector>

#include "quorin/commonlib/device/interface.h"

namespace commonlib {

// The process-wide owner of the devices the run opens. Removing a device
// deletes it, which closes it and then frees its library. The program clears
// the table before it unloads anything else and before logging shuts down,
// so no device is left open at exit.
class DeviceTable {
  public:
    static DeviceTable& instance();

    // Takes the device; answers it (null stays out of the table).
    Device* add(std::unique_ptr<Device> device);
    // Deletes the device; false when the table does not hold it.
    bool remove(Device* device);
    // Deletes every device, last added first.
    void clear();
    bool empty() const { return devices_.empty(); }

    ~DeviceTable() { clear(); }

  private:
    DeviceTable() = default;

    std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace commonlib
