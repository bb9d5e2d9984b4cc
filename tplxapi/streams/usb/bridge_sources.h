#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/device.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/enum/hotplug_source.h"

// The USB backend seen through the seams of the enumeration code: the present
// bridges for the driver lookup, and their arrivals and removals for the
// controller manager. Device paths keep the shape driver_lookup.h documents,
// "usb#vid_XXXX&pid_YYYY#SERIAL#{class guid}", so a path names one bridge by its
// serial number wherever it is plugged in.

// The device path of a bridge the backend lists; empty when it has no usable
// serial number.
std::string UsbBridgeDevicePath(const platform::UsbDeviceInfo& device, const TplxGuid& interfaceClass);

class UsbBridgeDeviceSource final : public IBridgeDeviceSource {
  public:
    explicit UsbBridgeDeviceSource(const TplxGuid& interfaceClass) : class_(interfaceClass) {}
    std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid& interfaceClass) override;

  private:
    TplxGuid class_;
};

class UsbHotplugSource final : public IHotplugSource {
  public:
    explicit UsbHotplugSource(const TplxGuid& interfaceClass) : class_(interfaceClass) {}
    ~UsbHotplugSource() override;
    // True also when the backend cannot watch (the manager's listeners still work;
    // no event comes then), false only without a backend.
    bool Start(IHotplugSink* sink) override;
    void Stop() override;

  private:
    void OnEvent(IHotplugSink* sink, platform::UsbHotplugEvent event, const platform::UsbDeviceInfo& info);

    TplxGuid class_;
    std::mutex mutex_;
    std::shared_ptr<platform::UsbBackend> backend_;
    std::unique_ptr<platform::UsbHotplugWatch> watch_;
    // Backend path -> device path, so a removal that only knows the backend's
    // path is reported under the path its arrival had.
    std::map<std::string, std::string> paths_;
};
