#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "byte_text.h"
#include "text_parsing.h"

// The "MODE [ARG]" / "once MODE [ARG]" / "count N MODE [ARG]" fault text shared by the
// device fronts, over each front's own table of modes.
namespace vbench {

template <typename Kind>
struct FaultMode {
    Kind kind;
    const char* name;
    bool takes_arg;
    uint64_t min;
    uint64_t max;
    uint32_t default_arg;
};

// `Setting` has `fault.kind`, `fault.arg` and `count`; the table's first kind is "none".
template <typename Setting, typename Kind, size_t N>
std::optional<Setting> ParseFaultSetting(std::string_view text, const FaultMode<Kind> (&modes)[N],
                                         std::string_view family, std::string* error) {
    auto words = SplitWords(text);
    Setting setting;
    size_t at = 0;
    if (!TakeRepeatPrefix(words, &at, &setting.count)) {
        *error = "count takes 1-1000000";
        return std::nullopt;
    }
    if (at >= words.size()) {
        *error = "missing fault mode";
        return std::nullopt;
    }
    for (const auto& mode : modes) {
        if (words[at] != mode.name) continue;
        setting.fault.kind = mode.kind;
        setting.fault.arg = mode.default_arg;
        if (at + 1 < words.size()) {
            uint64_t arg = 0;
            if (!mode.takes_arg || at + 2 != words.size() || !ParseNumber(words[at + 1], mode.max, &arg) ||
                arg < mode.min) {
                *error = std::string("bad argument for ") + mode.name;
                return std::nullopt;
            }
            setting.fault.arg = static_cast<uint32_t>(arg);
        }
        if (mode.kind == Kind::kNone) setting.count = 0;
        return setting;
    }
    *error = "unknown " + std::string(family) + " fault " + std::string(words[at]);
    return std::nullopt;
}

template <typename Setting, typename Kind, size_t N>
std::string DescribeFaultSetting(const Setting& setting, const FaultMode<Kind> (&modes)[N]) {
    std::string text;
    if (setting.count == 1) text = "once ";
    if (setting.count > 1) text = "count " + std::to_string(setting.count) + " ";
    for (const auto& mode : modes) {
        if (mode.kind != setting.fault.kind) continue;
        text += mode.name;
        if (mode.takes_arg) text += " " + std::to_string(setting.fault.arg);
    }
    return text;
}

// The active fault when it is of `kind`, using up one firing; nullopt otherwise.
template <typename Setting, typename Kind>
auto TakeFault(Setting& setting, Kind kind) -> std::optional<decltype(setting.fault)> {
    if (setting.fault.kind != kind || kind == Kind::kNone) return std::nullopt;
    const auto fault = setting.fault;
    if (setting.count > 0 && --setting.count == 0) setting = Setting{};
    return fault;
}

// The active fault when it is of `kind`, without using it up.
template <typename Setting, typename Kind>
auto PeekFault(const Setting& setting, Kind kind) -> std::optional<decltype(setting.fault)> {
    if (setting.fault.kind != kind || kind == Kind::kNone) return std::nullopt;
    return setting.fault;
}

}  // namespace vbench
