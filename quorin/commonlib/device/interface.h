#pragma once

#include <cstdint>

#include "quorin/commonlib/device/register_request.h"
#include "quorin/commonlib/result.h"

namespace commonlib {

struct Protocol;

// One touch controller, whatever the connection. Every operation answers a
// Result and throws nothing.
class Device {
  public:
    // Closes the device and releases its library.
    virtual ~Device() = default;

    virtual Result open() = 0;
    virtual Result close() = 0;
    virtual Result read(RegisterRequest* request, uint32_t timeoutMs) = 0;
    virtual Result write(RegisterRequest* request, uint32_t timeoutMs) = 0;

    // Milliseconds to wait after asking the controller to enter bootloader
    // mode, and after resetting it (callers wait them with platform::Sleep).
    virtual uint32_t bootloaderEntryDelay() const = 0;
    virtual uint32_t resetDelay() const = 0;
    // The controller sits behind a HID transport: after a reset its HID side
    // must be re-opened with reopen().
    virtual bool isHid() const = 0;
    // The RMI mode last set through reopen() or setRmiMode(); true for devices
    // without a HID side.
    virtual bool isRmiModeOn() const = 0;
    // Re-opens the HID side after a reset and switches RMI mode on.
    virtual Result reopen() = 0;
    virtual Result setRmiMode(bool on) = 0;
    virtual Result getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) = 0;
    // The connection record; for the bridge devices it carries the address
    // that detection found.
    virtual Protocol& getProtocol() = 0;

    // Call after resetting the controller or switching it into bootloader mode:
    // its page register is back at 0, so a remembered page no longer holds.
    virtual void forgetPage() {}
};

}  // namespace commonlib
