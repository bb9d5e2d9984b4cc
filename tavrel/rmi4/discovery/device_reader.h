#pragma once

#include <cstdint>

#include "tavrel/device/access/sensor_device.h"
#include "tavrel/rmi4/description/collection.h"

namespace RMI4::Discovery {

// Discovery's only way to the device: reads, never writes.
class DeviceReader {
  public:
    static constexpr uint32_t kTimeoutMs = 2000;

    explicit DeviceReader(ISensorDevice& device) : device_(device) {}

    // A failed read throws Exception("Device exception (error code $<hex>): Can't read")
    // with the device's code; a range past 0xFFFF throws the discovery exception.
    void Read(uint16_t address, uint8_t* buffer, uint32_t count);
    // Adds plain register `number` at `address` (which advances) and answers
    // the byte there, read on its own.
    uint8_t ReadQueryRegister(Description::RegisterCollection& collection, uint8_t number, uint16_t& address);

  private:
    ISensorDevice& device_;
};

}  // namespace RMI4::Discovery
