/*
 * Makes the kernel driver's bridges visible to device lookup and hotplug listeners by chaining in
 * front of an earlier source. Lookups for the driver's own interface class enumerate a freshly
 * made backend; other classes go down the chain. For hotplug, Start records the device path of
 * each bridge already present, then OnEvent turns backend events into sink calls using that
 * record. The record, the backend and the watch share one mutex.
 */
#include "tplxapi/streams/kernel_driver/sources.h"

std::vector<platform::DriverDeviceInfo> PresentDriverDevices() {
    std::unique_ptr<platform::DriverBackend> backend = platform::MakeDriverBackend();
    std::vector<platform::DriverDeviceInfo> devices;
    if (!backend || !backend->Enumerate(devices).Ok()) return {};
    return devices;
}

std::string DriverBridgeDevicePath(const platform::DriverDeviceInfo& device, const TplxGuid& interfaceClass) {
    if (!device.serialNumber) return {};
    PresentBridgeDevice bridge;
    bridge.vendorId = device.vendorId;
    bridge.productId = device.productId;
    bridge.serialNumber = *device.serialNumber;
    return FormatBridgeDevicePath(bridge, interfaceClass);
}

std::vector<PresentBridgeDevice> DriverBridgeDeviceSource::PresentDevices(const TplxGuid& interfaceClass) {
    // The chain is asked only about foreign classes, so its bridges are never merged into this
    // class's list.
    if (!(interfaceClass == class_)) return next_ ? next_->PresentDevices(interfaceClass) : std::vector<PresentBridgeDevice>{};
    std::vector<PresentBridgeDevice> present;
    for (const auto& device : PresentDriverDevices()) {
        PresentBridgeDevice bridge;
        bridge.vendorId = device.vendorId;
        bridge.productId = device.productId;
        // A bridge without a serial number is still listed, with an empty one, although
        // DriverBridgeDevicePath gives it no path.
        bridge.serialNumber = device.serialNumber.value_or("");
        present.push_back(std::move(bridge));
    }
    return present;
}

// After an explicit Stop this finds no watch left, but next_ is stopped a second time.
DriverHotplugSource::~DriverHotplugSource() {
    Stop();
}

bool DriverHotplugSource::Start(IHotplugSink* sink) {
    const bool started = next_ ? next_->Start(sink) : true;
    // A null sink has reached next_ by now, but gets no driver watch, since OnEvent dereferences
    // the sink.
    if (!sink) return started;
    std::unique_ptr<platform::DriverBackend> backend = platform::MakeDriverBackend();
    if (!backend) return started;
    // Held to the end, so an event from another thread waits until the record is filled.
    std::lock_guard lock(mutex_);
    paths_.clear();
    std::vector<platform::DriverDeviceInfo> devices;
    if (backend->Enumerate(devices).Ok()) {
        for (const auto& device : devices) {
            std::string path = DriverBridgeDevicePath(device, class_);
            if (!path.empty()) paths_[device.path] = std::move(path);
        }
    }
    watch_ = backend->WatchHotplug([this, sink](platform::DriverHotplugEvent event,
                                                const platform::DriverDeviceInfo& info) { OnEvent(sink, event, info); });
    backend_ = std::move(backend);
    return started;
}

void DriverHotplugSource::Stop() {
    std::unique_ptr<platform::DriverHotplugWatch> watch;
    {
        std::lock_guard lock(mutex_);
        watch.swap(watch_);
        backend_.reset();
    }
    // Outside the lock: the watch waits for a callback in flight, which takes it.
    watch.reset();
    if (next_) next_->Stop();
}

void DriverHotplugSource::OnEvent(IHotplugSink* sink, platform::DriverHotplugEvent event,
                                  const platform::DriverDeviceInfo& info) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        if (event == platform::DriverHotplugEvent::kArrival) {
            path = DriverBridgeDevicePath(info, class_);
            if (!path.empty()) paths_[info.path] = path;
        } else if (auto known = paths_.find(info.path); known != paths_.end()) {
            // Removal reports the path recorded earlier, so it matches the arrival even if info no
            // longer carries a serial number.
            path = known->second;
            paths_.erase(known);
        } else {
            path = DriverBridgeDevicePath(info, class_);
        }
    }
    if (path.empty()) return;
    // Runs after mutex_ is released, so the sink's handler does not block other users of the
    // record.
    sink->OnDeviceEvent(event == platform::DriverHotplugEvent::kArrival ? eDeviceArrival : eDeviceRemoval, class_,
                        path);
}
