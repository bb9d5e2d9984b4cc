#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tplxapi/streams/interface.h"

// Where bridge arrival and removal events come from: the platform's device
// monitor, or a test that injects them.
class IHotplugSink {
  public:
    virtual ~IHotplugSink() = default;
    // event: eDeviceArrival or eDeviceRemoval; the device name is its path.
    virtual void OnDeviceEvent(int32_t event, const TplxGuid& interfaceClass, const std::string& deviceName) = 0;
};

class IHotplugSource {
  public:
    virtual ~IHotplugSource() = default;
    // Starts delivering events to the sink (from any thread). False when the
    // monitor cannot be set up.
    virtual bool Start(IHotplugSink* sink) = 0;
    // After Stop returns the sink is never called again.
    virtual void Stop() = 0;
};

// The default until the USB backend brings its monitor: starts, reports nothing.
class SilentHotplugSource final : public IHotplugSource {
  public:
    bool Start(IHotplugSink*) override { return true; }
    void Stop() override {}
};
