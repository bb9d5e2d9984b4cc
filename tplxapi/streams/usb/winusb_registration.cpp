/*
 * Installs the WinUSB transport into the library's global hooks and takes it out again.
 * Registration sets the backend maker, stream class, device source, hot-plug source, enumerator
 * and interface notification; withdrawal undoes them in reverse order.
 */
#include "tplxapi/streams/usb/winusb_registration.h"

#include <new>

#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/usb/bridge_sources.h"
#include "tplxapi/streams/usb/winusb_stream.h"

namespace {

CTplxStreamInterface* MakeWinUsbStream(const TplxControllerDescriptor* descriptor) {
    // Gives null instead of throwing when memory runs out.
    return new (std::nothrow) CTplxOverWinUsb(descriptor);
}

class WinUsbEnumerator final : public IBridgeEnumerator {
  public:
    void EnumerateDevices(CTplxControllerList& list) override { CTplxOverWinUsb::EnumerateDevices(list); }
};

bool IsWinUsbEnumerator(const std::shared_ptr<IBridgeEnumerator>& enumerator) {
    // Recognises the enumerator by type, so no pointer to it has to be kept; a null entry does not
    // match.
    return dynamic_cast<WinUsbEnumerator*>(enumerator.get()) != nullptr;
}

}  // namespace

void RegisterWinUsbTransport(UsbBackendMaker maker) {
    // Comes first because the sources installed below reach their backend through the binding.
    UsbBackendBinding::Instance().SetMaker(maker);
    SetUsbStreamClasses(UsbStreamClass{CTplxOverWinUsb::kInterfaceGuid, &MakeWinUsbStream}, UsbStreamClass{});
    SetBridgeDeviceSource(std::make_shared<UsbBridgeDeviceSource>(CTplxOverWinUsb::kInterfaceGuid));
    CTplxControllerManager::Instance().SetHotplugSource(
        std::make_shared<UsbHotplugSource>(CTplxOverWinUsb::kInterfaceGuid));
    // WinUSB bridges come first in every enumeration.
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    // Keeps a repeated registration from listing the enumerator twice: a list of other, WinUSB
    // becomes new WinUSB, other.
    std::erase_if(enumerators, IsWinUsbEnumerator);
    enumerators.insert(enumerators.begin(), std::make_shared<WinUsbEnumerator>());
    SetBridgeEnumerators(std::move(enumerators));
    TplxRegisterInterfaceNotification(CTplxOverWinUsb::kInterfaceGuid, eTplxConnectionUsb,
                                      CTplxOverWinUsb::kTypeName);
}

void UnregisterWinUsbTransport() {
    TplxUnregisterInterfaceNotification(CTplxOverWinUsb::kInterfaceGuid);
    // Setting an empty list hands back the current one, which returns below without the WinUSB
    // entry.
    std::vector<std::shared_ptr<IBridgeEnumerator>> enumerators = SetBridgeEnumerators({});
    std::erase_if(enumerators, IsWinUsbEnumerator);
    SetBridgeEnumerators(std::move(enumerators));
    CTplxControllerManager::Instance().SetHotplugSource(nullptr);
    SetBridgeDeviceSource(nullptr);
    SetUsbStreamClasses(UsbStreamClass{}, UsbStreamClass{});
    // From here a first Acquire fails with EErrorStreamLibrary, while uses already held keep their
    // backend.
    UsbBackendBinding::Instance().SetMaker(UsbBackendMaker{});
}
