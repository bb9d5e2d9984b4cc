#pragma once

#include <cstdint>

// The touch controller behind a board as a flat space of 16-bit RMI4 register
// addresses (page in the high byte). Results are program result codes; time
// limits and poll periods are seconds, time-outs milliseconds.
class ISensorDevice {
  public:
    virtual ~ISensorDevice() = default;
    virtual int32_t WriteRegister(uint16_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs) = 0;
    virtual int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) = 0;
    // Writes the command byte, then waits until the device clears its bits.
    virtual int32_t WriteCommandAndWait(uint16_t address, uint8_t command, double timeLimit, double pollPeriod) = 0;
    // Polls one byte until the masked bits read 0; 4099 when the time runs out.
    virtual int32_t WaitForBitsClear(uint16_t address, uint8_t mask, double timeLimit, double pollPeriod) = 0;
    // After the device was reset: the next access sets the library's target
    // option again (HID kinds) and selects its page again.
    virtual void ResetTargetOption() = 0;
    // Once a test that reset the device is over: a device whose target option
    // is to be set again is opened again now (HID kinds), so a module back at
    // another path is claimed there while no access needs it. Nothing for
    // other kinds.
    virtual void FollowAfterReset() {}
};
