/*
 * Reads scenario text line by line into a scenario under construction, then checks what only the
 * finished whole can show. Section headers append a device or module and set where the following
 * keys go; each key is handed to the setter of its section, which explains a refusal in a short
 * reason that the parser prefixes with the line number. After the last line come defaults,
 * uniqueness checks and the USB and FTDI finishing steps. The caller's scenario is replaced only
 * if all of this succeeds.
 */
#include "scenario/file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "scenario/hid.h"
#include "scenario/module.h"
#include "scenario/ftdi.h"
#include "scenario/usb.h"
#include "text_parsing.h"

namespace vbench {
namespace {

constexpr size_t kMaxScenarioBytes = 1 << 20;
constexpr size_t kMaxTextValue = 1024;

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    // Also drops the carriage return, so files with CRLF line ends parse the same.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// Accepts decimal or 0x-prefixed hexadecimal: "0x10" is 16 and "010" is 10. The output is written
// only on success.
bool ParseU32(std::string_view text, uint32_t* out) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end pointer must reach the end of the text, so "12ms" fails; a value past 32 bits fails
    // through the error code. A bare "0x" is too short for the prefix test and fails at the x.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return false;
    *out = value;
    return true;
}

// Applies one key of a [bridge] section. On failure it returns false with the reason set, and the
// field keeps its old value, since the helpers check before they assign.
bool SetBridgeKey(BridgeConfig& bridge, std::string_view key, std::string_view value, std::string* why) {
    uint32_t number = 0;
    auto number_key = [&](uint32_t* field, uint32_t max) {
        if (!ParseU32(value, &number) || number > max) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        *field = number;
        return true;
    };
    auto text_key = [&](std::string* field, bool allow_empty) {
        // The limit counts bytes; the message spells it out, so it must change together with the
        // constant.
        if (value.size() > kMaxTextValue || !Printable(value) || (!allow_empty && value.empty())) {
            *why = "expects printable text of at most 1024 characters";
            return false;
        }
        *field = std::string(value);
        return true;
    };
    if (key == "serial_number") return number_key(&bridge.serial_number, 0xFFFFFFFFu);
    if (key == "bridge_type") return number_key(&bridge.bridge_type, 0xFFFFFFFFu);
    if (key == "board_revision") return number_key(&bridge.board_revision, 0xFFFFFFFFu);
    if (key == "build") {
        // Goes through a local because the helper writes a plain 32-bit number and the field is of
        // another type; the port and target count below do the same.
        uint32_t build = 0;
        if (!number_key(&build, 0xFFFFFFFFu)) return false;
        bridge.build = build;
        return true;
    }
    if (key == "tcp_port") {
        uint32_t port = 0;
        if (!number_key(&port, 65535)) return false;
        // The range check above makes this narrowing lossless.
        bridge.tcp_port = static_cast<uint16_t>(port);
        return true;
    }
    if (key == "targets") {
        uint32_t targets = 0;
        if (!number_key(&targets, 256)) return false;
        // Zero needs its own test because the helper only checks the upper limit.
        if (targets == 0) {
            *why = "expects 1-256 targets";
            return false;
        }
        bridge.targets = static_cast<uint16_t>(targets);
        return true;
    }
    if (key == "gpio_input") return number_key(&bridge.gpio_input, 0xFFFFFFFFu);
    if (key == "unknown_command_error") return number_key(&bridge.unknown_command_error, 0xFFFFFFFFu);
    if (key == "mep_tx_reply") {
        if (value != "ok" && value != "tx") {
            *why = "expects ok or tx";
            return false;
        }
        bridge.mep_tx_element = value == "tx";
        return true;
    }
    if (key == "firmware") return text_key(&bridge.firmware, false);
    if (key == "protocol") return text_key(&bridge.protocol, false);
    if (key == "info") return text_key(&bridge.info, true);
    if (key == "greeting_text") return text_key(&bridge.greeting_text, false);
    if (key == "greeting" || key == "tcp" || key == "gpio") {
        bool* field = key == "tcp" ? &bridge.tcp : key == "gpio" ? &bridge.gpio : &bridge.greeting;
        if (!ParseOnOff(value, field)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    // Tested after the exact names, so keys starting with "usb" get their verdict, unknown ones
    // included, from the USB setter.
    if (key.substr(0, 3) == "usb") return SetUsbKey(bridge.usb, key, value, why);
    *why = "unknown key";
    return false;
}

}  // namespace

bool ParseScenario(std::string_view text, Scenario* out, std::string* error) {
    Scenario scenario;
    enum class Section { kNone, kBridge, kModule, kHid, kHidModule, kFaults, kFtdi } section = Section::kNone;
    // A [module] belongs to the [bridge] or [hid] section above it.
    bool module_for_hid = false;
    // Runs parallel to the HID device list, one flag per device, so both must grow together.
    std::vector<bool> hid_has_module;
    size_t line_number = 0;
    size_t pos = 0;
    // Reads the line number when called, so it names the line being parsed. It always returns
    // false, which lets callers return its result directly.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(line_number) + ": " + why;
        return false;
    };
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // The last line may lack a newline; the position then moves past the end and the loop
        // stops.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        ++line_number;
        // Comments are recognised only at the start of a line; a # after a value is part of the
        // value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line == "[bridge]") {
                section = Section::kBridge;
                module_for_hid = false;
                scenario.bridges.emplace_back();
            } else if (line == "[hid]") {
                section = Section::kHid;
                module_for_hid = true;
                scenario.hid_devices.emplace_back();
                hid_has_module.push_back(false);
            } else if (line == "[module]" && module_for_hid) {
                if (hid_has_module.back()) return fail("a [hid] device has at most one [module]");
                hid_has_module.back() = true;
                section = Section::kHidModule;
            } else if (line == "[module]") {
                if (scenario.bridges.empty()) return fail("[module] must follow the [bridge] it belongs to");
                section = Section::kModule;
                scenario.bridges.back().modules.emplace_back();
            } else if (line == "[ftdi]") {
                section = Section::kFtdi;
                module_for_hid = false;
                scenario.ftdi_devices.emplace_back();
            } else if (line == "[faults]") {
                section = Section::kFaults;
            } else {
                return fail("unknown section " + std::string(line));
            }
            continue;
        }
        // Splits at the first equals sign, so a value may contain more of them.
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) return fail("expected key = value");
        std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = Trim(line.substr(equals + 1));
        std::string why;
        switch (section) {
            case Section::kNone:
                return fail("key outside a section");
            case Section::kBridge:
                if (!SetBridgeKey(scenario.bridges.back(), key, value, &why)) {
                    return fail(std::string(key) + ": " + why);
                }
                break;
            case Section::kModule:
                if (!SetModuleKey(scenario.bridges.back().modules.back(), key, value, &why)) {
                    return fail(std::string(key) + ": " + why);
                }
                break;
            case Section::kHid:
                if (!SetHidKey(scenario.hid_devices.back(), key, value, &why)) {
                    return fail(std::string(key) + ": " + why);
                }
                break;
            case Section::kHidModule:
                // The module is checked after each key, not at the end, so the error names the
                // line that made it unacceptable.
                if (!SetModuleKey(scenario.hid_devices.back().module, key, value, &why) ||
                    !CheckHidModule(scenario.hid_devices.back().module, &why)) {
                    return fail(std::string(key) + ": " + why);
                }
                break;
            case Section::kFtdi:
                if (!SetFtdiKey(scenario.ftdi_devices.back(), key, value, &why)) {
                    return fail(std::string(key) + ": " + why);
                }
                break;
            case Section::kFaults: {
                if (key != "fault") return fail(std::string(key) + ": unknown key");
                auto setting = ParseFaultSetting(value, &why);
                if (!setting) return fail("fault: " + why);
                // A later fault line replaces an earlier one; the scenario holds a single setting.
                scenario.fault = *setting;
                break;
            }
        }
    }
    if (scenario.bridges.empty() && scenario.hid_devices.empty() && scenario.ftdi_devices.empty()) {
        line_number = 0;
        *error = "the scenario names no device (add a [bridge] or [hid] section)";
        return false;
    }
    for (size_t h = 0; h < scenario.hid_devices.size(); ++h) {
        auto& hid = scenario.hid_devices[h];
        // Defaults count from zero and join the uniqueness check like written names: a first
        // device named "hid-1" clashes with an unnamed second one.
        if (hid.location.empty()) hid.location = "hid-" + std::to_string(h);
        for (size_t n = 0; n < h; ++n) {
            if (scenario.hid_devices[n].location == hid.location) {
                *error = "hid device " + std::to_string(h) + ": location " + hid.location + " is used twice";
                return false;
            }
        }
    }
    // Targets are checked only now because a bridge's target count may be set after its modules,
    // when its section is complete.
    for (size_t b = 0; b < scenario.bridges.size(); ++b) {
        auto& bridge = scenario.bridges[b];
        // A bridge without a [module] section gets one with default settings, which then passes
        // through the same checks.
        if (bridge.modules.empty()) bridge.modules.emplace_back();
        for (size_t m = 0; m < bridge.modules.size(); ++m) {
            const std::string which = "bridge " + std::to_string(b + 1) + ", module " + std::to_string(m + 1);
            // Targets count from zero: with two targets, 0 and 1 exist and 2 is refused. The
            // message numbers bridges and modules from one.
            if (bridge.modules[m].target >= bridge.targets) {
                *error = which + ": target " + std::to_string(bridge.modules[m].target) + " does not exist";
                return false;
            }
            for (size_t n = 0; n < m; ++n) {
                if (bridge.modules[n].target == bridge.modules[m].target) {
                    *error = which + ": target " + std::to_string(bridge.modules[m].target) +
                             " already has a module";
                    return false;
                }
            }
        }
    }
    // These take the whole scenario, so they run after the defaults are filled in and before the
    // result is handed out.
    if (!FinishUsbScenario(scenario, error)) return false;
    if (!FinishFtdiScenario(scenario, error)) return false;
    *out = std::move(scenario);
    return true;
}

bool LoadScenarioFile(const std::string& path, Scenario* out, std::string* error) {
    // Binary mode keeps the bytes as stored, so the size limit applies to the real file size.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot open scenario file " + path;
        return false;
    }
    std::ostringstream content;
    content << file.rdbuf();
    std::string text = content.str();
    if (text.size() > kMaxScenarioBytes) {
        *error = "scenario file " + path + " is larger than 1 MiB";
        return false;
    }
    if (!ParseScenario(text, out, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

}  // namespace vbench
