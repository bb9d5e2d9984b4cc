#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tavrel/rmi4/address_helper.h"
#include "tavrel/rmi4/description/function.h"

class IHbx;
class ISensorDevice;

// Every transfer of the registry's devices waits at most this long.
inline constexpr uint32_t kTransferTimeoutMs = 1000;

// One identified device: its discovered register map and the sensor device
// (and board) it is reached through, which the board owns.
struct DeviceEntry {
    std::unique_ptr<RMI4::Discovery::Description::Functions> description;
    // Over the description: declared after it, so it goes first.
    std::unique_ptr<RMI4::Discovery::IAddressHelper> addressHelper;
    ISensorDevice* sensorDevice = nullptr;
    IHbx* board = nullptr;
};

// The identified devices by serial number (compared as bytes). Used by the
// main thread only.
class DeviceRegistry {
  public:
    // Created on first use, for the whole process.
    static DeviceRegistry& Instance();

    // Null when the serial number was never set up.
    DeviceEntry* Find(const std::string& serialNumber);
    // Replaces an entry of the same serial number.
    DeviceEntry& Enter(const std::string& serialNumber, DeviceEntry entry);
    // Before the boards that own the sensor devices go.
    void Clear() { entries_.clear(); }
    size_t Size() const { return entries_.size(); }

  private:
    std::map<std::string, DeviceEntry> entries_;
};
