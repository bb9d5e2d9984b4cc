/*
 * Looks up a bridge's modules, HID fronts and ASICs by target, queues lines that go out later, and
 * works out from bridge type and firmware which configuration words apply. SendLater keeps the
 * queue in order of due time, and TakeDueLines relies on that order to stop at the first line that
 * is not yet due. Nothing here takes a lock, so the queue and the maps rely on the caller for
 * that.
 */
#include "bridge/state.h"

namespace vbench {

const char* BusKindName(BusKind kind) {
    switch (kind) {
        case BusKind::kNone:
            return "none";
        case BusKind::kRmiI2c:
            return "rmi-i2c";
        case BusKind::kRmiSpi:
            return "rmi-spi";
        case BusKind::kRmiSmbus:
            return "rmi-smbus";
        case BusKind::kRmiNative:
            return "rmi-native";
        case BusKind::kRmiPs2:
            return "rmi-ps2";
        case BusKind::kPs2:
            return "ps2";
        case BusKind::kMep:
            return "mep";
        case BusKind::kQuad:
            return "quad";
        case BusKind::kAcw:
            return "acw";
        case BusKind::kDebug:
            return "debug";
    }
    return "?";
}

bool CarriesRmi(BusKind kind) {
    return kind == BusKind::kRmiI2c || kind == BusKind::kRmiSpi || kind == BusKind::kRmiSmbus ||
           kind == BusKind::kRmiNative || kind == BusKind::kRmiPs2;
}

// The first match in list order wins. The module stays owned by the list, so the pointer is good
// only while its entry is there.
Rmi4Module* BridgeState::ModuleAt(uint16_t target) {
    for (auto& module : modules) {
        if (module->target() == target) return module.get();
    }
    return nullptr;
}

I2cHidFront* BridgeState::HidFrontAt(uint16_t target) {
    auto it = hid_fronts.find(target);
    return it == hid_fronts.end() ? nullptr : it->second.get();
}

AsicUnit& BridgeState::AsicAt(uint16_t target) {
    // Indexing adds an empty entry for a new target, filled just below, so even a mere query
    // creates an ASIC.
    auto& unit = asics[target];
    if (!unit) {
        unit = std::make_unique<AsicUnit>();
        unit->set_target(target);
    }
    return *unit;
}

void BridgeState::SendLater(std::chrono::steady_clock::time_point due, std::string line) {
    // With the last line due at 500 ms, a new one asked for at 300 ms is moved to 500 ms.
    if (!late_lines.empty() && due < late_lines.back().first) due = late_lines.back().first;
    late_lines.emplace_back(due, std::move(line));
    if (polls_changed) polls_changed();
}

std::vector<std::string> BridgeState::TakeDueLines(std::chrono::steady_clock::time_point now,
                                                   std::optional<std::chrono::steady_clock::time_point>* next) {
    std::vector<std::string> lines;
    size_t taken = 0;
    while (taken < late_lines.size() && late_lines[taken].first <= now) lines.push_back(std::move(late_lines[taken++].second));
    late_lines.erase(late_lines.begin(), late_lines.begin() + static_cast<ptrdiff_t>(taken));
    // An empty `next` counts as later than everything. The pointer itself must not be null.
    if (!late_lines.empty() && (!*next || late_lines.front().first < **next)) *next = late_lines.front().first;
    return lines;
}

// "1.25.3" gives 1 and 25, and "2.x" gives 2 and 0. A part that has reached 100000 takes no
// further digit, which keeps it from overflowing.
FirmwareVersion ParseFirmware(const std::string& text) {
    FirmwareVersion version;
    uint32_t* part = &version.major;
    for (char c : text) {
        if (c == '.') {
            if (part == &version.minor) break;
            part = &version.minor;
        } else if (c >= '0' && c <= '9' && *part < 100000) {
            *part = *part * 10 + static_cast<uint32_t>(c - '0');
        } else {
            break;
        }
    }
    return version;
}

bool KnowsBase64(const BridgeConfig& config) {
    FirmwareVersion version = ParseFirmware(config.firmware);
    // The parts are compared as numbers, so 1.9 is older than 1.25.
    return config.bridge_type == 18 && (version.major > 1 || (version.major == 1 && version.minor >= 25));
}

bool KnowsAttentionType(const BridgeConfig& config) {
    return config.bridge_type == 16 || config.bridge_type == 17;
}

// Text without a leading number parses as 0.0 and so counts as old.
bool UsesOldPullupsWord(const BridgeConfig& config) {
    FirmwareVersion version = ParseFirmware(config.firmware);
    return (config.bridge_type == 16 || config.bridge_type == 17) &&
           (version.major == 0 || (version.major == 1 && version.minor <= 22));
}

}  // namespace vbench
