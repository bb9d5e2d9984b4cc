#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "hid/device.h"
#include "module/rmi4.h"

namespace vbench {

// Registers of the HID-over-I2C front (16-bit, sent low byte first on the bus).
constexpr uint16_t kI2cHidDescriptorRegister = 0x0020;
constexpr uint16_t kI2cHidReportDescriptorRegister = 0x0021;
constexpr uint16_t kI2cHidInputRegister = 0x0022;
constexpr uint16_t kI2cHidOutputRegister = 0x0023;
constexpr uint16_t kI2cHidCommandRegister = 0x0024;
constexpr uint16_t kI2cHidDataRegister = 0x0025;

// A module on a bridge target that speaks HID over I2C: the I2C HID register protocol (HID
// descriptor, report descriptor, input/output/command/data registers, SET_POWER, RESET, GET_REPORT,
// SET_REPORT) in front of the RMI-over-HID reports of HidDevice, over the bridge's own module. The
// interrupt (attention, asserted low) is held while an input report waits.
class I2cHidFront {
  public:
    I2cHidFront(const ModuleConfig& config, Rmi4Module& module);

    // A bus write: the register (two bytes, low first), then the command or report bytes.
    void Write(const std::vector<uint8_t>& bytes);
    // A bus read of `count` bytes: what the last register write selected, else the next input
    // report (length 0 when none waits), zero-padded or cut to `count`.
    std::vector<uint8_t> Read(size_t count);
    // Whether an input report waits (the attention line is asserted).
    bool InterruptAsserted();
    // Back to the state at bench start.
    void Restore();
    // "inputs=N mode=M power=on resets=R" for the control channel.
    std::string Describe() const;

  private:
    void Queue(const std::vector<HidInput>& inputs);
    void Command(const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Descriptor() const;

    ModuleConfig config_;
    Rmi4Module& module_;
    HidDevice device_;
    std::deque<std::vector<uint8_t>> inputs_;  // each with its 16-bit length first
    std::optional<std::vector<uint8_t>> selected_;
    bool power_on_ = false;
    uint32_t resets_ = 0;
};

}  // namespace vbench
