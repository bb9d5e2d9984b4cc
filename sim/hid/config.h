#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "module/config.h"

namespace vbench {

enum class HidBus { kUsb, kI2c };
// How the module lays out register transfers in its vendor reports: the RMI form, or the SPB form of
// HID over I2C.
enum class HidDialect { kRmi, kSpb };
// A plain touch module, or the bridge-lite adapter that adds the 0x0E configuration feature report.
enum class HidKind { kModule, kBridgeLite };

// What the device reports on the attention line after a reset through F01's
// command register: by level changes alone (the default), one attention report
// at once or `delay_ms` late whatever the level did, or none at all.
struct ResetAttention {
    enum class Mode { kLevel, kAtOnce, kLate, kNever };
    Mode mode = Mode::kLevel;
    uint32_t delay_ms = 0;
};

// What a reset through F01's command register does to the device on the bus: nothing, leave
// and come back under a new location (as a USB device re-enumerating on another path), or
// leave for good.
enum class ResetReplug { kOff, kNewLocation, kGone };

// One HID touch device of a scenario: what enumeration shows, the report lengths its descriptor
// declares, and the RMI4 module behind its vendor reports.
struct HidConfig {
    uint16_t vendor_id = 0x1209;
    uint16_t product_id = 0x0001;
    uint16_t version = 0x0100;
    HidBus bus = HidBus::kUsb;
    std::optional<HidDialect> dialect;  // default: RMI on USB, SPB on I2C
    HidKind kind = HidKind::kModule;
    std::string location;  // empty: "hid-<index>"
    std::optional<std::string> manufacturer = "Vbench";
    std::optional<std::string> product = "Vbench HID touch";
    std::optional<std::string> serial_number;
    // Report byte lengths of the vendor collection, each counting the report ID byte.
    uint16_t input_length = 64;
    uint16_t output_length = 64;
    uint16_t feature_length = 5;
    bool finger = true;  // a touch-screen collection with input report 0x01
    bool pen = true;     // a pen collection with input report 0x05
    bool plugged = true;
    // The mode feature report: the mode at power-up and the identity bits it may announce.
    uint8_t mode = 0;
    bool extended_feature = false;
    bool touch_pad = false;   // product type bit clear (touch pad) instead of set (touch screen)
    bool bootloader = false;  // firmware state bit clear (bootloader) instead of set (UI mode)
    bool refuse_first_mode_set = false;
    // Every read-data report says 0 in its count byte (the SPB form's "the expected chunk").
    bool count_zero = false;
    ResetAttention reset_attention;
    ResetReplug reset_replug = ResetReplug::kOff;
    ModuleConfig module;

    HidDialect EffectiveDialect() const {
        return dialect.value_or(bus == HidBus::kI2c ? HidDialect::kSpb : HidDialect::kRmi);
    }
};

}  // namespace vbench
