/*
 * Each connection is a row of constant traits plus a choice of who owns the protocol record;
 * LibraryDevice does the work from these.
 */
#include "quorin/commonlib/tplx/devices.h"

#include <memory>

namespace commonlib::tplx {

namespace {

using Bus = DeviceTraits::Bus;

// bus, pages, bus address, detection, HID side, HID library, RMI mode, entry delay, reset delay
constexpr DeviceTraits kRmiI2c{Bus::RmiI2c, true, true, true, false, false, 0, 100, 100};
// reopen passes the I2C address instead of the mode number here; setRmiMode(true) sends the 2.
constexpr DeviceTraits kHidI2c{Bus::HidI2c, false, true, true, true, false, 2, 100, 1000};
// With pages selected, an access to 0x0130 needs page 1 and passes register 0x30.
constexpr DeviceTraits kHidUsb{Bus::HidUsb, true, false, false, true, true, 1, 3000, 6000};
constexpr DeviceTraits kHidI2cInsystem{Bus::HidI2cInsystem, false, false, false, true, true, 1, 1000, 3000};

}  // namespace

// The record is copied, so address detection changes the copy and not the caller's.
RmiI2cDevice::RmiI2cDevice(const RmiI2cProtocol& protocol, const char* libraryFile)
    : LibraryDevice(kRmiI2c, libraryFile, std::make_unique<RmiI2cProtocol>(protocol), nullptr) {}

HidI2cDevice::HidI2cDevice(const HidI2cProtocol& protocol, const char* libraryFile)
    : LibraryDevice(kHidI2c, libraryFile, std::make_unique<HidI2cProtocol>(protocol), nullptr) {}

// The record is borrowed and must outlive the device.
HidUsbDevice::HidUsbDevice(HidUsbProtocol& protocol, const char* libraryFile)
    : LibraryDevice(kHidUsb, libraryFile, nullptr, &protocol) {}

HidI2cInsystemDevice::HidI2cInsystemDevice(HidI2cInsystemProtocol& protocol, const char* libraryFile)
    : LibraryDevice(kHidI2cInsystem, libraryFile, nullptr, &protocol) {}

}  // namespace commonlib::tplx
