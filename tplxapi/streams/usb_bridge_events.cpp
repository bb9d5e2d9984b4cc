/*
 * Passes USB arrivals and removals from the process's controller manager to a stream's virtual
 * handlers, and adds USB bridges to controller lists. StartListening registers a static function
 * with the object as raw context; StopListening removes that same pair and must run before the
 * object is destroyed.
 */
#include "tplxapi/streams/usb_bridge_events.h"

#include <strings.h>

#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/controller_manager.h"

bool SameDevicePath(const std::string& a, const std::string& b) {
    // "USB#A1" matches "usb#a1", but two empty paths do not match.
    return !a.empty() && a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool AddUsbBridgeRecord(CTplxControllerList& list, const char* typeName, const std::optional<std::string>& serialNumber,
                        uint16_t productId) {
    if (!serialNumber || serialNumber->empty()) return true;
    TplxControllerDescriptor* record = list.AddDescriptor();
    if (!record) return false;
    // The count already includes the new record: a count of 3 gives index 2.
    record->Index = static_cast<int32_t>(list.RecordCount() - 1);
    record->ConnectionType = eTplxConnectionUsb;
    DescriptorSetTypeName(record, typeName);
    DescriptorSetSerialNumber(record, *serialNumber);
    record->UsbProductIdNumber = productId;
    return true;
}

void UsbBridgeEvents::StartListening() {
    CTplxControllerManager::Instance().AddListener(&UsbBridgeEvents::OnControllerEvent, this, kListenerOrderStreams);
}

void UsbBridgeEvents::StopListening() {
    CTplxControllerManager::Instance().RemoveListener(&UsbBridgeEvents::OnControllerEvent, this);
}

int UsbBridgeEvents::OnControllerEvent(void* context, int32_t event, TplxControllerDescriptor* descriptor) {
    auto* stream = static_cast<UsbBridgeEvents*>(context);
    if (!stream || !descriptor || descriptor->ConnectionType != eTplxConnectionUsb) return 0;
    // A null path becomes empty, which SameDevicePath matches to no bridge.
    const std::string path = descriptor->DevicePath ? descriptor->DevicePath : "";
    if (event == eDeviceArrival)
        stream->OnDeviceArrival(path);
    else if (event == eDeviceRemoval)
        stream->OnDeviceRemoval(path);
    return 0;
}
