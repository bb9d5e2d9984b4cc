/*
 * Turns the lines of a [hid] section into a HidConfig, one key per call. SetHidKey compares the
 * key with the known names in turn; the branch that matches checks the value, stores it and
 * returns, so reaching the end means the key is unknown. Small lambdas share the parsed number and
 * the wording of `why` between the branches. CheckHidModule looks at the module configuration and
 * belongs after the section's last line, when its keys have their final values.
 */
#include "scenario/hid.h"

#include <algorithm>

#include "byte_text.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// The refusal messages below spell out 1024, so they have to change together with this limit.
constexpr size_t kMaxText = 1024;
constexpr uint64_t kMaxReportLength = 4096;

}  // namespace

bool SetHidKey(HidConfig& hid, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    // Leaves the parsed value in `number` for the branch that called it; both bounds are
    // inclusive.
    auto numeric = [&](uint64_t min, uint64_t max) {
        if (!ParseNumber(value, max, &number) || number < min) {
            *why = "expects a number from " + std::to_string(min) + " to " + std::to_string(max);
            return false;
        }
        return true;
    };
    // The cast to 16 bits loses nothing as long as callers pass a `max` of at most 0xFFFF. The
    // field keeps its old value when the number is refused.
    auto u16 = [&](uint16_t* field, uint64_t min, uint64_t max) {
        if (!numeric(min, max)) return false;
        *field = static_cast<uint16_t>(number);
        return true;
    };
    auto flag = [&](bool* field) {
        if (!ParseOnOff(value, field)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    };
    // An empty value means the device has no such string.
    auto text = [&](std::optional<std::string>* field) {
        if (value.size() > kMaxText || !Printable(value)) {
            *why = "expects printable text of at most 1024 characters";
            return false;
        }
        if (value.empty()) {
            field->reset();
        } else {
            *field = std::string(value);
        }
        return true;
    };
    if (key == "vendor_id") return u16(&hid.vendor_id, 0, 0xFFFF);
    if (key == "product_id") return u16(&hid.product_id, 0, 0xFFFF);
    if (key == "version") return u16(&hid.version, 0, 0xFFFF);
    if (key == "input_length") return u16(&hid.input_length, 2, kMaxReportLength);
    if (key == "output_length") return u16(&hid.output_length, 2, kMaxReportLength);
    if (key == "feature_length") return u16(&hid.feature_length, 2, kMaxReportLength);
    if (key == "mode") {
        if (!numeric(0, 3)) return false;
        hid.mode = static_cast<uint8_t>(number);
        return true;
    }
    if (key == "bus") {
        if (value != "usb" && value != "i2c") {
            *why = "expects usb or i2c";
            return false;
        }
        // Only the two accepted words get this far, so anything but usb is i2c here. The dialect
        // and kind branches rely on the same kind of check before their choice.
        hid.bus = value == "usb" ? HidBus::kUsb : HidBus::kI2c;
        return true;
    }
    if (key == "dialect") {
        if (value != "rmi" && value != "spb") {
            *why = "expects rmi or spb";
            return false;
        }
        hid.dialect = value == "rmi" ? HidDialect::kRmi : HidDialect::kSpb;
        return true;
    }
    if (key == "kind") {
        if (value != "module" && value != "bridge-lite") {
            *why = "expects module or bridge-lite";
            return false;
        }
        hid.kind = value == "module" ? HidKind::kModule : HidKind::kBridgeLite;
        return true;
    }
    if (key == "location") {
        // Unlike manufacturer, product and serial_number, a location can't be cleared with an
        // empty value.
        if (value.empty() || value.size() > kMaxText || !Printable(value) ||
            value.find("&col") != std::string_view::npos) {
            *why = "expects printable text without \"&col\"";
            return false;
        }
        hid.location = std::string(value);
        return true;
    }
    if (key == "manufacturer") return text(&hid.manufacturer);
    if (key == "product") return text(&hid.product);
    if (key == "serial_number") return text(&hid.serial_number);
    if (key == "manufacturer_hex" || key == "product_hex" || key == "serial_number_hex") {
        // Any bytes but NUL, control characters included: what a device may
        // report that a scenario line cannot spell.
        const std::optional<std::vector<uint8_t>> bytes = ParseHex(value);
        // The tests run in this order because `bytes` holds nothing when the digits don't parse,
        // and the later tests dereference it.
        if (!bytes || bytes->empty() || bytes->size() > kMaxText ||
            std::find(bytes->begin(), bytes->end(), 0) != bytes->end()) {
            *why = "expects 1 to 1024 bytes in hexadecimal, none of them 00";
            return false;
        }
        // The hex keys write the same fields as the plain ones, so the later line wins when a
        // section has both.
        std::optional<std::string>& field = key == "manufacturer_hex" ? hid.manufacturer
                                            : key == "product_hex"    ? hid.product
                                                                      : hid.serial_number;
        field = std::string(bytes->begin(), bytes->end());
        return true;
    }
    if (key == "finger") return flag(&hid.finger);
    if (key == "pen") return flag(&hid.pen);
    if (key == "plugged") return flag(&hid.plugged);
    if (key == "extended_feature") return flag(&hid.extended_feature);
    if (key == "refuse_first_mode_set") return flag(&hid.refuse_first_mode_set);
    if (key == "count_zero") return flag(&hid.count_zero);
    if (key == "reset_replug") {
        if (value != "off" && value != "new-location" && value != "gone") {
            *why = "expects off, new-location or gone";
            return false;
        }
        hid.reset_replug = value == "off"            ? ResetReplug::kOff
                           : value == "new-location" ? ResetReplug::kNewLocation
                                                     : ResetReplug::kGone;
        return true;
    }
    if (key == "reset_attention") {
        if (value == "at-once" || value == "never") {
            hid.reset_attention.mode =
                value == "never" ? ResetAttention::Mode::kNever : ResetAttention::Mode::kAtOnce;
            return true;
        }
        constexpr std::string_view kLate = "late ";
        // For "late 250" the first five characters match and "250" is parsed, giving kLate with
        // 250 ms. A shorter value just yields a shorter prefix that doesn't match, so the second
        // substr is never reached with a start past the end.
        if (value.substr(0, kLate.size()) == kLate && ParseNumber(value.substr(kLate.size()), 600000, &number)) {
            hid.reset_attention = {ResetAttention::Mode::kLate, static_cast<uint32_t>(number)};
            return true;
        }
        *why = "expects at-once, late MS (0-600000) or never";
        return false;
    }
    if (key == "product_type") {
        if (value != "touch-screen" && value != "touch-pad") {
            *why = "expects touch-screen or touch-pad";
            return false;
        }
        // The check above leaves two words, so a single bool holds the choice: touch-screen is
        // stored as false.
        hid.touch_pad = value == "touch-pad";
        return true;
    }
    if (key == "firmware_state") {
        if (value != "ui" && value != "bootloader") {
            *why = "expects ui or bootloader";
            return false;
        }
        hid.bootloader = value == "bootloader";
        return true;
    }
    *why = "unknown key";
    return false;
}

bool CheckHidModule(const ModuleConfig& module, std::string* why) {
    // Register addresses in the vendor reports are always 16 bits with the page in the high byte.
    if (module.address_bytes != 2) {
        *why = "address_bytes must be 2 for a module behind HID";
        return false;
    }
    return true;
}

}  // namespace vbench
