/*
 * Puts the kernel-driver stream into the library: its stream class, a source of bridge devices, a
 * hotplug source, an enumerator and the interface notification. Both sources are wrappers that
 * keep the one installed before them as next(), so registering adds a layer and unregistering
 * takes it off. Unregistering undoes the steps in the opposite order, starting with the
 * notification.
 */
#include "tplxapi/streams/kernel_driver/registration.h"

#include <new>

#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/kernel_driver/sources.h"
#include "tplxapi/streams/kernel_driver/stream.h"

namespace {

CTplxStreamInterface* MakeKernelDriverStream(const TplxControllerDescriptor* descriptor) {
    return new (std::nothrow) CUsb(descriptor);
}

class KernelDriverEnumerator final : public IBridgeEnumerator {
  public:
    void EnumerateDevices(CTplxControllerList& list) override { CUsb::EnumerateDevices(list); }
};

bool IsKernelDriverEnumerator(const std::shared_ptr<IBridgeEnumerator>& enumerator) {
    return dynamic_cast<KernelDriverEnumerator*>(enumerator.get()) != nullptr;
}

}  // namespace

void RegisterKernelDriverTransport() {
    SetKernelDriverStreamClass(UsbStreamClass{CUsb::kInterfaceGuid, &MakeKernelDriverStream});
    std::shared_ptr<IBridgeDeviceSource> devices = SetBridgeDeviceSource(nullptr);
    // Takes off a layer left by an earlier registration before adding a new one. If the installed
    // source is ours around X, the result is a new one around X, not ours around ours around X.
    if (auto* mine = dynamic_cast<DriverBridgeDeviceSource*>(devices.get())) devices = mine->next();
    SetBridgeDeviceSource(std::make_shared<DriverBridgeDeviceSource>(CUsb::kInterfaceGuid, devices));
    CTplxControllerManager& manager = CTplxControllerManager::Instance();
    std::shared_ptr<IHotplugSource> hotplug = manager.SetHotplugSource(nullptr);
    if (auto* mine = dynamic_cast<DriverHotplugSource*>(hotplug.get())) hotplug = mine->next();
    manager.SetHotplugSource(std::make_shared<DriverHotplugSource>(CUsb::kInterfaceGuid, hotplug));
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    // The old enumerator goes first, so repeated registration keeps a single one, now at the end
    // of the list.
    std::erase_if(enumerators, IsKernelDriverEnumerator);
    enumerators.push_back(std::make_shared<KernelDriverEnumerator>());
    SetBridgeEnumerators(std::move(enumerators));
    TplxRegisterInterfaceNotification(CUsb::kInterfaceGuid, eTplxConnectionUsb, CUsb::kTypeName);
}

void UnregisterKernelDriverTransport() {
    TplxUnregisterInterfaceNotification(CUsb::kInterfaceGuid);
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    std::erase_if(enumerators, IsKernelDriverEnumerator);
    SetBridgeEnumerators(std::move(enumerators));
    CTplxControllerManager& manager = CTplxControllerManager::Instance();
    std::shared_ptr<IHotplugSource> hotplug = manager.SetHotplugSource(nullptr);
    // Only an outermost source of our own is unwrapped; with any other on top, the next line puts
    // it back as it was found.
    if (auto* mine = dynamic_cast<DriverHotplugSource*>(hotplug.get())) hotplug = mine->next();
    manager.SetHotplugSource(hotplug);
    std::shared_ptr<IBridgeDeviceSource> devices = SetBridgeDeviceSource(nullptr);
    if (auto* mine = dynamic_cast<DriverBridgeDeviceSource*>(devices.get())) devices = mine->next();
    SetBridgeDeviceSource(devices);
    // An empty class takes the place of the registered one, so the maker above is no longer on
    // record.
    SetKernelDriverStreamClass(UsbStreamClass{});
}
