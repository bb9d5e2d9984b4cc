#pragma once

#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/tplx/library_device.h"
#include "quorin/commonlib/tplx/library_files.h"

// The four library connections. The library file may be replaced (tests bind
// stand-in libraries); the reader always uses the default.
namespace commonlib::tplx {

// RMI over I2C through the bridge: pages selected by the device, the I2C
// address detected at open.
class RmiI2cDevice final : public LibraryDevice {
  public:
    explicit RmiI2cDevice(const RmiI2cProtocol& protocol, const char* libraryFile = kBridgeLibraryFile);
};

// HID over I2C through the bridge: full register addresses, the I2C address
// detected at open, then the HID side opened at that address.
class HidI2cDevice final : public LibraryDevice {
  public:
    explicit HidI2cDevice(const HidI2cProtocol& protocol, const char* libraryFile = kBridgeLibraryFile);
};

// HID over USB through the HID library: pages selected by the device.
class HidUsbDevice final : public LibraryDevice {
  public:
    explicit HidUsbDevice(HidUsbProtocol& protocol, const char* libraryFile = kHidLibraryFile);
};

// HID over I2C inside the host, through the HID library: full register addresses.
class HidI2cInsystemDevice final : public LibraryDevice {
  public:
    explicit HidI2cInsystemDevice(HidI2cInsystemProtocol& protocol, const char* libraryFile = kHidLibraryFile);
};

}  // namespace commonlib::tplx
