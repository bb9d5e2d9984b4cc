#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vbench {

// A plain I2C device on the module's bus at another bus address (an EEPROM, a
// power controller): 256 byte registers. A write's first byte sets the register
// position and its further bytes go to consecutive registers; a read goes on
// from the position. It stays powered when the module is not.
class PlainI2cDevice {
  public:
    PlainI2cDevice(uint16_t bus_address, std::vector<uint8_t> registers);

    uint16_t bus_address() const { return bus_address_; }
    void Write(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Read(size_t count);

    const std::vector<uint8_t>& registers() const { return registers_; }
    uint64_t reads() const { return reads_; }
    // Writes that carried data past the register position.
    uint64_t data_writes() const { return data_writes_; }

  private:
    uint16_t bus_address_;
    std::vector<uint8_t> registers_;
    uint8_t position_ = 0;
    uint64_t reads_ = 0;
    uint64_t data_writes_ = 0;
};

}  // namespace vbench
