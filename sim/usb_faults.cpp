/*
 * Turns a fault command into a USB fault setting, prints a setting back as text, and hands the
 * armed fault to the code that simulates it. Parser and printer read the same mode table, so a
 * mode added there works in both. Take uses up one repetition of the armed fault, while Peek only
 * looks.
 */
#include "usb_faults.h"

#include <vector>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

struct ModeName {
    UsbFaultKind kind;
    const char* name;
    bool takes_arg;
    uint64_t min;
    uint64_t max;
    uint32_t default_arg;
};

constexpr ModeName kModes[] = {
    {UsbFaultKind::kNone, "none", false, 0, 0, 0},
    {UsbFaultKind::kOpenBusy, "open-busy", false, 0, 0, 0},
    {UsbFaultKind::kOpenDenied, "open-denied", false, 0, 0, 0},
    {UsbFaultKind::kStallOut, "stall-out", false, 0, 0, 0},
    {UsbFaultKind::kZeroLength, "zero-length", false, 0, 0, 0},
    {UsbFaultKind::kInterruptChunk, "interrupt-chunk", true, 1, 64, 8},
    {UsbFaultKind::kNoInterrupt, "no-interrupt", false, 0, 0, 0},
};

}  // namespace

std::optional<UsbFaultSetting> ParseUsbFault(std::string_view text, std::string* error) {
    auto words = SplitWords(text);
    UsbFaultSetting setting;
    size_t at = 0;
    if (!TakeRepeatPrefix(words, &at, &setting.count)) {
        *error = "count takes 1-1000000";
        return std::nullopt;
    }
    if (at >= words.size()) {
        *error = "missing fault mode";
        return std::nullopt;
    }
    for (const auto& mode : kModes) {
        if (words[at] != mode.name) continue;
        setting.fault.kind = mode.kind;
        setting.fault.arg = mode.default_arg;
        if (at + 1 < words.size()) {
            uint64_t arg = 0;
            // Exactly one word may follow the mode, and only if the mode takes one:
            // "interrupt-chunk 16" passes, "interrupt-chunk 0" falls below min, and
            // "interrupt-chunk 16 4" has a word too many.
            if (!mode.takes_arg || at + 2 != words.size() || !ParseNumber(words[at + 1], mode.max, &arg) ||
                arg < mode.min) {
                *error = std::string("bad argument for ") + mode.name;
                return std::nullopt;
            }
            setting.fault.arg = static_cast<uint32_t>(arg);
        }
        // Any repeat prefix is dropped here, so DescribeUsbFault prints a plain "none".
        if (mode.kind == UsbFaultKind::kNone) setting.count = 0;
        return setting;
    }
    *error = "unknown usb fault " + std::string(words[at]);
    return std::nullopt;
}

// A count of 0 prints no prefix; count 3 with chunk 8 gives "count 3 interrupt-chunk 8".
std::string DescribeUsbFault(const UsbFaultSetting& setting) {
    std::string text;
    if (setting.count == 1) text = "once ";
    if (setting.count > 1) text = "count " + std::to_string(setting.count) + " ";
    for (const auto& mode : kModes) {
        if (mode.kind != setting.fault.kind) continue;
        text += mode.name;
        if (mode.takes_arg) text += " " + std::to_string(setting.fault.arg);
    }
    return text;
}

std::optional<UsbFault> UsbFaultState::Take(UsbFaultKind kind) {
    if (setting_.fault.kind != kind || kind == UsbFaultKind::kNone) return std::nullopt;
    UsbFault fault = setting_.fault;
    // With count 2, the first Take leaves 1 and the second resets the whole setting, which is why
    // the fault is copied first. Count 0 skips the countdown, so the fault stays armed.
    if (setting_.count > 0 && --setting_.count == 0) setting_ = UsbFaultSetting{};
    return fault;
}

std::optional<UsbFault> UsbFaultState::Peek(UsbFaultKind kind) const {
    if (setting_.fault.kind != kind || kind == UsbFaultKind::kNone) return std::nullopt;
    return setting_.fault;
}

}  // namespace vbench
