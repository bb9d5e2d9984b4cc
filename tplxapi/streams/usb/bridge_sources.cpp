/*
 * Turns the backend's device listing and hot-plug events into the records and device paths the
 * enumeration code works with. Both sources borrow a backend through Peek, so neither takes a
 * counted use. The hot-plug source lists the present bridges, then watches, and OnEvent keeps the
 * path map current on the watch's callbacks. Its mutex guards the map, the watch and the backend
 * reference.
 */
#include "tplxapi/streams/usb/bridge_sources.h"

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/streams/usb/backend_binding.h"

std::string UsbBridgeDevicePath(const platform::UsbDeviceInfo& device, const TplxGuid& interfaceClass) {
    if (!device.serialNumber) return {};
    PresentBridgeDevice bridge;
    bridge.vendorId = device.vendorId;
    bridge.productId = device.productId;
    bridge.serialNumber = *device.serialNumber;
    return FormatBridgeDevicePath(bridge, interfaceClass);
}

std::vector<PresentBridgeDevice> UsbBridgeDeviceSource::PresentDevices(const TplxGuid& interfaceClass) {
    // The source answers for its own interface class only; another class gets an empty list.
    if (!(interfaceClass == class_)) return {};
    std::shared_ptr<platform::UsbBackend> backend = UsbBackendBinding::Instance().Peek();
    if (!backend) return {};
    std::vector<platform::UsbDeviceInfo> devices;
    if (!backend->Enumerate(UsbBackendBinding::Instance().BridgeIds(), devices).Ok()) return {};
    std::vector<PresentBridgeDevice> present;
    for (const auto& device : devices) {
        PresentBridgeDevice bridge;
        bridge.vendorId = device.vendorId;
        bridge.productId = device.productId;
        // A bridge without a serial number is still listed here, with an empty one, although
        // UsbBridgeDevicePath gives it no path.
        bridge.serialNumber = device.serialNumber.value_or("");
        bridge.driverKnown = false;  // the USB library is no installed driver with a version
        present.push_back(std::move(bridge));
    }
    return present;
}

UsbHotplugSource::~UsbHotplugSource() {
    // The watch's callback captures this, so it has to end before the members go.
    Stop();
}

bool UsbHotplugSource::Start(IHotplugSink* sink) {
    std::shared_ptr<platform::UsbBackend> backend = UsbBackendBinding::Instance().Peek();
    if (!backend || !sink) return false;
    const std::vector<platform::UsbDeviceId> ids = UsbBackendBinding::Instance().BridgeIds();
    // Held to the end of Start, so an event from another thread waits in OnEvent until the map is
    // filled.
    std::lock_guard lock(mutex_);
    // The bridges present now, so their later removal carries the right path.
    std::vector<platform::UsbDeviceInfo> devices;
    // A restart begins from the bridges present now, not from paths of an earlier watch.
    paths_.clear();
    if (backend->Enumerate(ids, devices).Ok()) {
        for (const auto& device : devices) {
            std::string path = UsbBridgeDevicePath(device, class_);
            if (!path.empty()) paths_[device.path] = std::move(path);
        }
    }
    platform::UsbResult result;
    watch_ = backend->WatchHotplug(
        ids,
        [this, sink](platform::UsbHotplugEvent event, const platform::UsbDeviceInfo& info) {
            OnEvent(sink, event, info);
        },
        &result);
    if (!watch_) DebugPrint("USB hot-plug cannot be watched (status %d)", static_cast<int>(result.status));
    backend_ = std::move(backend);
    return true;
}

void UsbHotplugSource::Stop() {
    std::unique_ptr<platform::UsbHotplugWatch> watch;
    std::shared_ptr<platform::UsbBackend> backend;
    {
        std::lock_guard lock(mutex_);
        watch.swap(watch_);
        backend.swap(backend_);
    }
    // Outside the lock: the watch waits for a callback in flight, which takes it.
    watch.reset();
    // The backend goes after the watch it made. A second Stop swaps out two null pointers and does
    // nothing.
    backend.reset();
}

void UsbHotplugSource::OnEvent(IHotplugSink* sink, platform::UsbHotplugEvent event,
                               const platform::UsbDeviceInfo& info) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        auto known = paths_.find(info.path);
        if (event == platform::UsbHotplugEvent::kArrival) {
            path = UsbBridgeDevicePath(info, class_);
            if (path.empty()) return;  // no serial number: cannot be opened by one
            paths_[info.path] = path;
        } else {
            if (known != paths_.end()) {
                // Copied before the erase, which destroys the stored string.
                path = known->second;
                paths_.erase(known);
            } else {
                // A bridge missing from the map can still be named if the removal itself carries a
                // serial number.
                path = UsbBridgeDevicePath(info, class_);
            }
            if (path.empty()) return;
        }
    }
    // Called without mutex_, so a slow sink does not block other users of the map.
    sink->OnDeviceEvent(event == platform::UsbHotplugEvent::kArrival ? eDeviceArrival : eDeviceRemoval,
                        class_, path);
}
