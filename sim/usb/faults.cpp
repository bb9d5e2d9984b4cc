/*
 * Ties the USB fault kinds to their text names and hands parsing, describing and firing to the
 * shared fault-mode helpers. The same table serves both directions of the text.
 */
#include "usb/faults.h"

#include "fault_modes.h"

namespace vbench {
namespace {

// A new kind needs a row here to be named in a setting. The 8 that ends the interrupt-chunk row is
// its default argument.
constexpr FaultMode<UsbFaultKind> kUsbFaultModes[] = {
    {UsbFaultKind::kNone, "none", false, 0, 0, 0},
    {UsbFaultKind::kOpenBusy, "open-busy", false, 0, 0, 0},
    {UsbFaultKind::kOpenDenied, "open-denied", false, 0, 0, 0},
    {UsbFaultKind::kStallOut, "stall-out", false, 0, 0, 0},
    {UsbFaultKind::kZeroLength, "zero-length", false, 0, 0, 0},
    {UsbFaultKind::kInterruptChunk, "interrupt-chunk", true, 1, 64, 8},
    {UsbFaultKind::kNoInterrupt, "no-interrupt", false, 0, 0, 0},
    {UsbFaultKind::kPipeOpenFail, "pipe-open-fail", false, 0, 0, 0},
    {UsbFaultKind::kIdentifyMax, "identify-max", true, 120, 128, 128},
    {UsbFaultKind::kInterruptConnectRefused, "interrupt-connect-refused", false, 0, 0, 0},
};

}  // namespace

std::optional<UsbFaultSetting> ParseUsbFault(std::string_view text, std::string* error) {
    return ParseFaultSetting<UsbFaultSetting>(text, kUsbFaultModes, "usb", error);
}

std::string DescribeUsbFault(const UsbFaultSetting& setting) {
    return DescribeFaultSetting(setting, kUsbFaultModes);
}

std::optional<UsbFault> UsbFaultState::Take(UsbFaultKind kind) {
    return TakeFault(setting_, kind);
}

// For faults that describe a lasting state, such as a missing endpoint: asking about it must not
// use up a firing.
std::optional<UsbFault> UsbFaultState::Peek(UsbFaultKind kind) const {
    return PeekFault(setting_, kind);
}

}  // namespace vbench
