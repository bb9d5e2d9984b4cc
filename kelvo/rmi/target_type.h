#pragma once

#include <cstdint>
#include <string_view>

#include "platform/hid/report_descriptor.h"

// Recognising RMI-capable HID devices and classifying them into target types.
namespace kelvo {

enum TargetType : uint32_t {
    kTargetRmiCompatible = 0,
    kTargetUsbSpc = 1,  // bridge-lite adapter
    kTargetI2cSpb = 2,  // HID over I2C, SPB form of the reports
    kTargetUsb = 3,     // reports HID over USB in its mode report
    kTargetHidDevice = 240,
    kTargetFinger = 241,
    kTargetPen = 242,
    kTargetVirtual = 255,
};

// "HID Device (RMI compatible)", ... ; "HID Device." for any value not listed.
const char* TargetTypeName(uint32_t targetType);

// The maker's USB vendor ID: the registry value "MakerVendorId" under
// "Software\Orvane\Kelvo", else the placeholder 0x1209.
uint16_t MakerVendorId();

// The report IDs the RMI reports need are declared (as button or value caps) and
// each kind has at least one value capability. The vendor ID is checked apart.
bool DeclaresRmiReports(const platform::HidCollectionCaps& caps);

// True when any button or value caps of the kind carries the report ID.
bool DeclaresReportId(const platform::HidCollectionCaps& caps, platform::HidReportKind kind,
                      uint8_t reportId);

struct TargetTypeInputs {
    bool rmiCapable = false;
    bool extendedFeature = false;
    uint32_t physicalProtocol = 0;  // 1 HID over I2C, 2 HID over USB
    bool declaresFeature0E = false;
    bool declaresInput01 = false;
    bool declaresInput05 = false;
    bool onI2cBus = false;  // the Linux form of the "hid#msft" path test
    std::string_view devicePath;
    std::string_view product;
};

uint32_t ClassifyTargetType(const TargetTypeInputs& inputs);

// Whether a module of the target type says in every read-data report how many
// bytes it carries: every one but the SPB form's (2, and 255 that speaks it),
// whose 0 means "the expected chunk". On every other module a 0 means the
// report carries nothing, whatever report form a handle was configured to send.
bool ReportsCarryTheirCount(uint32_t targetType);

}  // namespace kelvo
