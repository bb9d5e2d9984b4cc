#pragma once

#include <cstdint>
#include <memory>

#include "tavrel/device/access/page_tracker.h"
#include "tavrel/device/access/sensor_device.h"
#include "tavrel/device/tplx_wrapper.h"

class IProtocol;

namespace Tplx {

class TplxHbx;

// A sensor device over the device library. Each bus kind says which slave and
// register address a transfer passes and whether the device pages by itself
// (a page tracker) or takes full 16-bit addresses. Main thread only.
class TplxSensorDevice : public ISensorDevice {
  public:
    ~TplxSensorDevice() override = default;
    TplxSensorDevice(const TplxSensorDevice&) = delete;
    TplxSensorDevice& operator=(const TplxSensorDevice&) = delete;

    int32_t WriteRegister(uint16_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs) override;
    int32_t ReadRegister(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs) override;
    int32_t WriteCommandAndWait(uint16_t address, uint8_t command, double timeLimit, double pollPeriod) override;
    int32_t WaitForBitsClear(uint16_t address, uint8_t mask, double timeLimit, double pollPeriod) override;
    void ResetTargetOption() override;
    void FollowAfterReset() override;

    // One library transfer, no page handling.
    virtual int32_t WriteRegisterRaw(uint16_t address, const uint8_t* data, uint32_t length, uint32_t timeoutMs);
    virtual int32_t ReadRegisterRaw(uint16_t address, uint8_t* buffer, uint32_t length, uint32_t timeoutMs);

    // Null for the kinds that pass full addresses.
    PageTracker* GetPageTracker() { return pageTracker_.get(); }
    // The board's power changed or the module was reset: select the page again.
    void ForgetPage();
    bool TargetOptionSet() const { return targetOptionSet_; }
    // Once the run is over: a module not found again since its last reset is
    // looked for one last time (saying so when it is not found); the code the
    // module is lost with, kTavrelSuccess when it is not.
    int32_t ConfirmFollowed();

  protected:
    TplxSensorDevice(TplxHbx* board, bool paged, bool hidTargetOption);

    virtual uint16_t SlaveAddress() const { return 0; }
    virtual uint16_t WriteAddress(uint16_t address) const = 0;
    virtual uint16_t ReadAddress(uint16_t address) const = 0;

    TplxHbx* board_;

  private:
    // How long a reopen after a reset waits for the module to come back.
    static constexpr uint32_t kReopenAfterResetMs = 5000;

    // Opens the device on the module again (the HID library finds it wherever
    // it came back) and checks and claims it there. A module not back in time
    // is lost for good only on the `lastChance`.
    int32_t Reopen(uint32_t timeoutMs, bool lastChance);
    int32_t Transfer(bool write, uint16_t address, uint8_t* data, uint32_t length, uint32_t timeoutMs);

    TplxApiLibWrapper* wrapper_;
    std::unique_ptr<PageTracker> pageTracker_;
    const bool hidTargetOption_;
    bool targetOptionSet_ = false;
    // Set when a reopen did not come back to the module: every later transfer fails with it.
    int32_t lostModule_ = 0;
};

// Paged; the protocol's I2C address and the register's low byte.
class TplxI2CSensorDevice final : public TplxSensorDevice {
  public:
    explicit TplxI2CSensorDevice(TplxHbx* board) : TplxSensorDevice(board, true, false) {}

  protected:
    uint16_t SlaveAddress() const override;
    uint16_t WriteAddress(uint16_t address) const override { return address & 0xFF; }
    uint16_t ReadAddress(uint16_t address) const override { return address & 0xFF; }
};

// Paged; bit 15 of the address is the direction (set for reads).
class TplxSPISensorDevice final : public TplxSensorDevice {
  public:
    explicit TplxSPISensorDevice(TplxHbx* board) : TplxSensorDevice(board, true, false) {}

  protected:
    uint16_t WriteAddress(uint16_t address) const override { return address & 0x7FFF; }
    uint16_t ReadAddress(uint16_t address) const override { return address | 0x8000; }
};

// Paged; the register's low byte; sets the library's target option first.
class TplxHIDUSBSensorDevice final : public TplxSensorDevice {
  public:
    explicit TplxHIDUSBSensorDevice(TplxHbx* board) : TplxSensorDevice(board, true, true) {}

  protected:
    uint16_t WriteAddress(uint16_t address) const override { return address & 0xFF; }
    uint16_t ReadAddress(uint16_t address) const override { return address & 0xFF; }
};

// Full 16-bit addresses; sets the library's target option first.
class TplxHIDI2CSensorDevice final : public TplxSensorDevice {
  public:
    explicit TplxHIDI2CSensorDevice(TplxHbx* board) : TplxSensorDevice(board, false, true) {}

  protected:
    uint16_t WriteAddress(uint16_t address) const override { return address; }
    uint16_t ReadAddress(uint16_t address) const override { return address; }
};

// Full 16-bit addresses, for any other protocol (or none).
class TplxNativeSensorDevice final : public TplxSensorDevice {
  public:
    explicit TplxNativeSensorDevice(TplxHbx* board) : TplxSensorDevice(board, false, false) {}

  protected:
    uint16_t WriteAddress(uint16_t address) const override { return address; }
    uint16_t ReadAddress(uint16_t address) const override { return address; }
};

// The kind for the protocol, tested in the order I2C, SPI, HID over USB, HID over I2C.
std::unique_ptr<TplxSensorDevice> MakeSensorDevice(TplxHbx* board, const IProtocol* protocol);

// A time limit in seconds as whole milliseconds, rounded (0 for none or less).
uint32_t SecondsToMilliseconds(double seconds);

}  // namespace Tplx
