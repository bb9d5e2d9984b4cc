/*
 * Turns the text form of a converter fault into a setting, turns a setting back into text, and
 * spends its firings. ParseFtdiFault reads an optional count, then the mode, then an optional
 * argument, and rejects leftover words. DescribeFtdiFault writes the same grammar back. The state
 * object holds one setting, and Take both tests it and uses it up.
 */
#include "ftdi/faults.h"

#include <array>
#include <vector>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// The position is the setting number a SET request carries, so the order matters. Index 0 stays
// blank because an arg of 0 means that no setting was named.
constexpr std::array<std::string_view, 7> kSettingNames = {"", "baud", "line", "flow", "timeouts", "latency",
                                                             "purge"};

}  // namespace

std::optional<FtdiFaultSetting> ParseFtdiFault(std::string_view text, std::string* error) {
    auto words = SplitWords(text);
    FtdiFaultSetting setting;
    size_t at = 0;
    if (at < words.size() && words[at] == "once") {
        setting.count = 1;
        ++at;
    } else if (at < words.size() && words[at] == "count") {
        uint64_t n = 0;
        // A count of 0 is refused because in the stored setting 0 means the fault fires until it
        // is changed.
        if (at + 1 >= words.size() || !ParseDecimal(words[at + 1], 1000000, &n) || n == 0) {
            *error = "count takes a number from 1 to 1000000";
            return std::nullopt;
        }
        setting.count = static_cast<uint32_t>(n);
        at += 2;
    }
    if (at >= words.size()) {
        *error = "missing fault mode";
        return std::nullopt;
    }
    const std::string_view mode = words[at++];
    if (mode == "none") {
        // Resets the whole setting, so a count read before it is dropped as well: "count 5 none"
        // ends up the same as "none".
        setting = {};
    } else if (mode == "open-busy") {
        setting.kind = FtdiFaultKind::kOpenBusy;
    } else if (mode == "open-denied") {
        setting.kind = FtdiFaultKind::kOpenDenied;
    } else if (mode == "list-fail") {
        setting.kind = FtdiFaultKind::kListFail;
    } else if (mode == "fail") {
        setting.kind = FtdiFaultKind::kFailSet;
        for (uint32_t i = 1; i < kSettingNames.size() && at < words.size(); ++i) {
            if (words[at] == kSettingNames[i]) setting.arg = i;
        }
        // Still 0 when the word after "fail" is missing or is not one of the names.
        if (setting.arg == 0) {
            *error = "fail takes baud, line, flow, timeouts, latency or purge";
            return std::nullopt;
        }
        ++at;
    } else {
        *error = "unknown ftdi fault " + std::string(mode);
        return std::nullopt;
    }
    if (at != words.size()) {
        *error = "unexpected words after the fault";
        return std::nullopt;
    }
    return setting;
}

std::string DescribeFtdiFault(const FtdiFaultSetting& setting) {
    std::string prefix = setting.count == 1 ? "once " : setting.count > 1 ? "count " + std::to_string(setting.count) + " " : "";
    switch (setting.kind) {
        case FtdiFaultKind::kNone: return "none";
        case FtdiFaultKind::kOpenBusy: return prefix + "open-busy";
        case FtdiFaultKind::kOpenDenied: return prefix + "open-denied";
        case FtdiFaultKind::kListFail: return prefix + "list-fail";
        case FtdiFaultKind::kFailSet: return prefix + "fail " + std::string(kSettingNames[setting.arg % 7]);
    }
    return "none";
}

bool FtdiFaultState::Take(FtdiFaultKind kind, std::optional<uint32_t> arg) {
    if (setting_.kind != kind || (arg && *arg != setting_.arg)) return false;
    // A counted fault resets to none on its last firing: with count 2 the first Take leaves 1 and
    // the second clears the setting. A count of 0 is not decremented, so that fault keeps firing.
    if (setting_.count > 0 && --setting_.count == 0) setting_ = {};
    return true;
}

}  // namespace vbench
