#include "quorin/commonlib/device/interface.h"
#include "quorin/property/device/function_lookup.h"
#include "quorin/property/device/properties.h"
#include "quorin/property/value_text.h"

namespace quorin {

Result HidIdProperty::Read(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    if (!device) return commonlib::results::kNullPointer;
    if (!device->isHid()) {
        valueText = commonlib::results::kFirmwareNotSupported.message;
        return commonlib::results::kFirmwareNotSupported;
    }
    uint16_t vendor = 0, product = 0, revision = 0;
    Result result = device->getHidAttributes(vendor, product, revision);
    if (result.ok()) {
        value = attribute_ == HidAttribute::Vendor ? vendor : attribute_ == HidAttribute::Product ? product : revision;
        valueText = DecimalAndHex(value);
        retrieved = true;
        return result;
    }
    // The transport could not tell: F01's vendor registers are the fallback.
    result = CheckDeviceAndFunction(device, functionMap, kF01);
    valueText = result.message;
    retrieved = false;
    return result;
}

}  // namespace quorin
