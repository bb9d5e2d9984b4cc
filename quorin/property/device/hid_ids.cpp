/*
 * Reads one of three HID attributes, chosen when the property is constructed, through a single
 * Read. It asks the transport first and turns to the F01 vendor registers only if that call fails,
 * so a function map is needed only for the fallback. A device that is not HID is turned away
 * before either source is tried.
 */
#include "quorin/commonlib/device/interface.h"
#include "quorin/property/device/f01_query_layout.h"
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
    // One call delivers all three attributes, and the property keeps only its own.
    if (result.ok()) {
        value = attribute_ == HidAttribute::Vendor ? vendor : attribute_ == HidAttribute::Product ? product : revision;
        valueText = DecimalAndHex(value);
        retrieved = true;
        return result;
    }
    // The transport could not tell: F01's vendor registers are the fallback.
    result = CheckDeviceAndFunction(device, functionMap, kF01);
    if (!result.ok()) return Failed(*this, result);
    const F01QueryLayout* layout = nullptr;
    result = CurrentF01QueryLayout(device, functionMap, &layout);
    if (!result.ok()) return Failed(*this, result);
    if (!layout->hasVendorInfo) return Failed(*this, commonlib::results::kFirmwareNotSupported);
    uint8_t bytes[4] = {};
    if (attribute_ == HidAttribute::Vendor) {
        result = ReadRegisters(device, layout->vendorInfoQueryAddress, bytes, 2);
    } else {
        // Product and revision share one control address: the product is bytes 0 and 1, the
        // revision bytes 2 and 3, so a revision needs all four. Bytes 0x05, 0x00, 0x02, 0x01 give
        // product 5 and revision 258.
        result = ReadRegisters(device, layout->vendorInfoControlAddress, bytes,
                               attribute_ == HidAttribute::Product ? 2 : 4);
    }
    if (!result.ok()) return Failed(*this, result);
    const size_t at = attribute_ == HidAttribute::Revision ? 2 : 0;
    value = bytes[at] | bytes[at + 1] << 8;
    return Succeeded(*this, DecimalAndHex(value));
}

}  // namespace quorin
