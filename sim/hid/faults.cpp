/*
 * Binds the HID fault names to the shared fault-mode helpers, so parsing, describing and firing
 * all work from one setting. ParseHidFault and DescribeHidFault read the same table, which keeps
 * the two directions in step. Take and Peek hand the stored setting to the helpers, and only Take
 * may change it.
 */
#include "hid/faults.h"

#include "fault_modes.h"

namespace vbench {
namespace {

// Each row ends with the smallest, largest and default argument: "short" accepts 0 to 4095 and
// cuts to 2 bytes when no number is given.
constexpr FaultMode<HidFaultKind> kHidFaultModes[] = {
    {HidFaultKind::kNone, "none", false, 0, 0, 0},
    {HidFaultKind::kWrongId, "wrong-id", true, 0, 0xFF, 0x0D},
    {HidFaultKind::kSilent, "silent", false, 0, 0, 0},
    {HidFaultKind::kShort, "short", true, 0, 4095, 2},
    {HidFaultKind::kCountOver, "count-over", true, 1, 255, 1},
    {HidFaultKind::kCountZero, "count-zero", false, 0, 0, 0},
    {HidFaultKind::kUnplugMid, "unplug-mid", true, 1, 65535, 1},
    {HidFaultKind::kOpenBusy, "open-busy", false, 0, 0, 0},
    {HidFaultKind::kOpenDenied, "open-denied", false, 0, 0, 0},
    {HidFaultKind::kLate, "late", true, 0, 600000, 0},
    {HidFaultKind::kShortWrite, "short-write", true, 0, 4095, 0},
    {HidFaultKind::kIoError, "io-error", false, 0, 0, 0},
    {HidFaultKind::kDuplicate, "duplicate", false, 0, 0, 0},
    {HidFaultKind::kStray, "stray", true, 1, 255, 1},
};

}  // namespace

std::optional<HidFaultSetting> ParseHidFault(std::string_view text, std::string* error) {
    return ParseFaultSetting<HidFaultSetting>(text, kHidFaultModes, "hid", error);
}

std::string DescribeHidFault(const HidFaultSetting& setting) {
    return DescribeFaultSetting(setting, kHidFaultModes);
}

std::optional<HidFault> HidFaultState::Take(HidFaultKind kind) {
    return TakeFault(setting_, kind);
}

std::optional<HidFault> HidFaultState::Peek(HidFaultKind kind) const {
    return PeekFault(setting_, kind);
}

}  // namespace vbench
