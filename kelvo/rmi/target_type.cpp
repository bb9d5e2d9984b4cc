/*
 * Sorts HID devices into target types and answers what follows from the type. DeclaresRmiReports
 * checks a collection's declared capabilities through DeclaresReportId, while ClassifyTargetType
 * works only on facts its caller has already gathered in TargetTypeInputs. The number it returns
 * can go to TargetTypeName for a text and to ReportsCarryTheirCount for reading reports. The
 * functions share no state, so they can be called in any order.
 */
#include "kelvo/rmi/target_type.h"

#include <string>

#include "platform/settings/maker_vendor_id.h"

namespace kelvo {

const char* TargetTypeName(uint32_t targetType) {
    switch (targetType) {
        case kTargetRmiCompatible:
            return "HID Device (RMI compatible)";
        case kTargetUsbSpc:
            return "HID/USB (SPC)";
        case kTargetI2cSpb:
            return "HID/I2C (SPB)";
        case kTargetUsb:
            return "HID/USB";
        case kTargetFinger:
            return "HID Finger Device";
        case kTargetPen:
            return "HID Pen Device";
        case kTargetVirtual:
            return "HID Virtual Device";
        // kTargetHidDevice (240) has no case of its own and gets this text too.
        default:
            return "HID Device.";
    }
}

bool ReportsCarryTheirCount(uint32_t targetType) {
    return targetType != kTargetI2cSpb && targetType != kTargetVirtual;
}

uint16_t MakerVendorId() { return platform::MakerVendorId(); }

bool DeclaresReportId(const platform::HidCollectionCaps& caps, platform::HidReportKind kind,
                      uint8_t reportId) {
    const size_t k = static_cast<size_t>(kind);
    for (const auto& button : caps.buttonCaps[k]) {
        if (button.reportId == reportId) return true;
    }
    for (const auto& value : caps.valueCaps[k]) {
        if (value.reportId == reportId) return true;
    }
    return false;
}

bool DeclaresRmiReports(const platform::HidCollectionCaps& caps) {
    using platform::HidReportKind;
    for (size_t k = 0; k < platform::kHidReportKinds; ++k) {
        // One kind without value caps fails the whole collection, even if its button caps declare
        // the IDs below.
        if (caps.valueCaps[k].empty()) return false;
    }
    return DeclaresReportId(caps, HidReportKind::kOutput, 0x09) &&
           DeclaresReportId(caps, HidReportKind::kOutput, 0x0A) &&
           DeclaresReportId(caps, HidReportKind::kInput, 0x0B) &&
           DeclaresReportId(caps, HidReportKind::kInput, 0x0C) &&
           DeclaresReportId(caps, HidReportKind::kFeature, 0x0F);
}

uint32_t ClassifyTargetType(const TargetTypeInputs& in) {
    if (!in.rmiCapable) {
        if (in.declaresInput01) return kTargetFinger;
        if (in.declaresInput05) return kTargetPen;
        return kTargetHidDevice;
    }
    // A stated protocol of 1 or 2 outranks the hints below. With another value, such as 0, the
    // search goes on: without feature 0E, a product name containing "I2C" still gives
    // kTargetI2cSpb.
    if (in.extendedFeature) {
        if (in.physicalProtocol == 1) return kTargetI2cSpb;
        if (in.physicalProtocol == 2) return kTargetUsb;
    }
    if (in.declaresFeature0E) return kTargetUsbSpc;
    if (in.onI2cBus || in.devicePath.find("hid#msft") != std::string_view::npos ||
        in.product.find("I2C") != std::string_view::npos) {
        return kTargetI2cSpb;
    }
    return kTargetRmiCompatible;
}

}  // namespace kelvo
