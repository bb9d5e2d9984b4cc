#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel_driver/device.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/enum/hotplug_source.h"

// The kernel driver's bridges seen through the seams of the enumeration code, beside
// whatever source was there before (the WinUSB bridges): present devices of the
// driver's class for the driver lookup, and their arrivals and removals. Device
// paths keep the shape "usb#vid_XXXX&pid_YYYY#SERIAL#{class guid}".

// The driver's devices present now (none without a backend).
std::vector<platform::DriverDeviceInfo> PresentDriverDevices();
// The device path of a driver device; empty without a usable serial number.
std::string DriverBridgeDevicePath(const platform::DriverDeviceInfo& device, const TplxGuid& interfaceClass);

class DriverBridgeDeviceSource final : public IBridgeDeviceSource {
  public:
    DriverBridgeDeviceSource(const TplxGuid& interfaceClass, std::shared_ptr<IBridgeDeviceSource> next)
        : class_(interfaceClass), next_(std::move(next)) {}
    std::vector<PresentBridgeDevice> PresentDevices(const TplxGuid& interfaceClass) override;
    const std::shared_ptr<IBridgeDeviceSource>& next() const { return next_; }

  private:
    TplxGuid class_;
    std::shared_ptr<IBridgeDeviceSource> next_;
};

class DriverHotplugSource final : public IHotplugSource {
  public:
    DriverHotplugSource(const TplxGuid& interfaceClass, std::shared_ptr<IHotplugSource> next)
        : class_(interfaceClass), next_(std::move(next)) {}
    ~DriverHotplugSource() override;
    // The source before keeps its own answer; the driver's watch is added when a
    // backend can watch.
    bool Start(IHotplugSink* sink) override;
    void Stop() override;
    const std::shared_ptr<IHotplugSource>& next() const { return next_; }

  private:
    void OnEvent(IHotplugSink* sink, platform::DriverHotplugEvent event, const platform::DriverDeviceInfo& info);

    TplxGuid class_;
    std::shared_ptr<IHotplugSource> next_;
    std::mutex mutex_;
    std::unique_ptr<platform::DriverBackend> backend_;
    std::unique_ptr<platform::DriverHotplugWatch> watch_;
    std::map<std::string, std::string> paths_;  // backend path -> device path
};
