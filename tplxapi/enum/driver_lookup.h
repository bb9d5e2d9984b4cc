#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tplx/tplx_descriptor.h"
#include "tplxapi/streams/interface.h"

// Finding a present bridge by its device interface class and serial number,
// and the driver bound to it.
//
// On Linux a bridge's device path keeps the Windows shape,
//   usb#vid_XXXX&pid_YYYY#SERIAL#{class guid}
// so the descriptor's path parsers read the serial number and product id from
// either; the transports open the device by the serial number.

// One present device of an interface class, as a platform backend sees it.
struct PresentBridgeDevice {
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;  // empty: the device reports none
    bool driverKnown = false;  // false: no driver could be identified
    std::string driverDescription;
    uint32_t driverVersion[4] = {0, 0, 0, 0};
};

// The platform's view of the present devices. The default backend finds
// nothing; the USB transport brings the libusb one.
class IBridgeDeviceSource {
  public:
    virtual ~IBridgeDeviceSource() = default;
    virtual std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid& interfaceClass) = 0;
};

// Replaces the backend (null restores the one that finds nothing) and returns
// the previous one.
std::shared_ptr<IBridgeDeviceSource> SetBridgeDeviceSource(std::shared_ptr<IBridgeDeviceSource> source);

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" in lower case.
std::string FormatInterfaceGuid(const TplxGuid& guid);
// The device path of a device; empty for a serial number that would not parse
// back (empty, or holding '#').
std::string FormatBridgeDevicePath(const PresentBridgeDevice& device, const TplxGuid& interfaceClass);

// The first present device of the class (with exactly that serial number when
// one is given; a device without one never matches) fills the descriptor's
// DevicePath, SerialNumber and UsbProductIdNumber: true. False leaves the
// descriptor as it was.
bool FindDeviceByInterfaceGuid(const TplxGuid& interfaceClass, const char* serialNumber,
                               TplxControllerDescriptor* descriptor);

// The driver of the device with that serial number: 0 with its description and
// version (empty and 0.0.0.0 when the driver cannot be identified), or 25
// EErrorDriver when no device matches (a null serial matches none).
EError GetDriverDescriptionAndVersion(const TplxGuid& interfaceClass, const char* serialNumber,
                                      std::string* description, uint32_t version[4]);

// The base stream's form of the above: false when nothing is found; the
// outputs are then left as they are.
bool LookUpStreamDriver(const TplxGuid& interfaceGuid, const char* serialNumber, std::string* description,
                        uint32_t version[4]);
