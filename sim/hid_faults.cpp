/*
 * Parses fault commands into a setting, writes a setting back as text, and decides when a stored
 * fault fires. One table of modes drives both text directions, so a described setting can be
 * parsed again. The count lives in the setting: zero means the fault stays, and any other value is
 * used up by Take until the state falls back to no fault.
 */
#include "hid_faults.h"

#include <vector>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

struct ModeName {
    HidFaultKind kind;
    const char* name;
    bool takes_arg;
    uint64_t min;
    uint64_t max;
    uint32_t default_arg;
};

constexpr ModeName kModes[] = {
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
};

}  // namespace

std::optional<HidFaultSetting> ParseHidFault(std::string_view text, std::string* error) {
    auto words = SplitWords(text);
    HidFaultSetting setting;
    size_t at = 0;
    // For "count 3 short 10" the count becomes 3 and at moves to "short", so the mode is looked up
    // after the prefix.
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
            // The argument must be the last word and lie within both limits: "short 2 3" fails on
            // the extra word, "unplug-mid 0" on the minimum.
            if (!mode.takes_arg || at + 2 != words.size() || !ParseNumber(words[at + 1], mode.max, &arg) ||
                arg < mode.min) {
                *error = std::string("bad argument for ") + mode.name;
                return std::nullopt;
            }
            setting.fault.arg = static_cast<uint32_t>(arg);
        }
        // No fault has nothing to count, so "once none" is stored and described as plain "none".
        if (mode.kind == HidFaultKind::kNone) setting.count = 0;
        return setting;
    }
    *error = "unknown hid fault " + std::string(words[at]);
    return std::nullopt;
}

std::string DescribeHidFault(const HidFaultSetting& setting) {
    std::string text;
    if (setting.count == 1) text = "once ";
    if (setting.count > 1) text = "count " + std::to_string(setting.count) + " ";
    for (const auto& mode : kModes) {
        if (mode.kind != setting.fault.kind) continue;
        text += mode.name;
        // The argument is written even when it came from the default: "once short" reads back as
        // "once short 2".
        if (mode.takes_arg) text += " " + std::to_string(setting.fault.arg);
    }
    return text;
}

std::optional<HidFault> HidFaultState::Take(HidFaultKind kind) {
    // An idle state holds kNone, so without the second test asking for kNone would count as a
    // firing.
    if (setting_.fault.kind != kind || kind == HidFaultKind::kNone) return std::nullopt;
    HidFault fault = setting_.fault;
    // With a count of 2, the first call leaves 1 and the second clears the setting, which is why
    // the fault was copied beforehand. A count of 0 is never lowered.
    if (setting_.count > 0 && --setting_.count == 0) setting_ = HidFaultSetting{};
    return fault;
}

std::optional<HidFault> HidFaultState::Peek(HidFaultKind kind) const {
    if (setting_.fault.kind != kind || kind == HidFaultKind::kNone) return std::nullopt;
    return setting_.fault;
}

}  // namespace vbench
