/*
 * Turns the "usb..." lines of a bridge into its UsbConfig and then settles where the devices sit
 * on the bus. SetUsbKey handles one line at a time and the keys may come in any order.
 * FinishUsbScenario has to run after the last of them, because it fills in missing locations and
 * compares the results. The default location comes from one function that the USB front uses too,
 * so both derive the same place from the same index.
 */
#include "scenario/usb.h"

#include "byte_text.h"
#include "scenario/file.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// The refusal text in `printable` spells this number out, so the two must change together.
constexpr size_t kMaxUsbText = 1024;

}  // namespace

// Indexes count from 0 and ports from 1: index 0 gives "1-1".
std::string DefaultUsbLocation(size_t index) {
    return "1-" + std::to_string(index + 1);
}

// Unlike the [module] key functions, it fills `why` on every refusal, an unknown key included.
bool SetUsbKey(UsbConfig& usb, std::string_view key, std::string_view value, std::string* why) {
    auto u16 = [&](uint16_t* field) {
        uint64_t number = 0;
        if (!ParseNumber(value, 0xFFFF, &number)) {
            *why = "expects a number up to 65535";
            return false;
        }
        *field = static_cast<uint16_t>(number);
        return true;
    };
    auto printable = [&] {
        // Printable refuses control characters but lets bytes from 0x80 up pass, so UTF-8 text is
        // accepted. The limit counts bytes.
        if (value.size() > kMaxUsbText || !Printable(value)) {
            *why = "expects printable text of at most 1024 characters";
            return false;
        }
        return true;
    };
    // An empty value means the device has no such string.
    auto text = [&](std::optional<std::string>* field) {
        if (!printable()) return false;
        if (value.empty()) {
            field->reset();
        } else {
            *field = std::string(value);
        }
        return true;
    };
    if (key == "usb" || key == "usb_plugged") {
        if (!ParseOnOff(value, key == "usb" ? &usb.enabled : &usb.plugged)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    if (key == "usb_driver") {
        if (value != "winusb" && value != "kernel") {
            *why = "expects winusb or kernel";
            return false;
        }
        usb.kernel_driver = value == "kernel";
        return true;
    }
    if (key == "usb_vendor_id") return u16(&usb.vendor_id);
    if (key == "usb_product_id") return u16(&usb.product_id);
    if (key == "usb_bcd_device") {
        // Read into a plain number first, as the field is an optional that must stay unset when
        // the line is refused.
        uint16_t bcd = 0;
        if (!u16(&bcd)) return false;
        usb.bcd_device = bcd;
        return true;
    }
    if (key == "usb_location") {
        if (!printable()) return false;
        // An empty location means "not set" to FinishUsbScenario, which would quietly replace it
        // with the default.
        if (value.empty()) {
            *why = "expects a non-empty location";
            return false;
        }
        usb.location = std::string(value);
        return true;
    }
    if (key == "usb_manufacturer") return text(&usb.manufacturer);
    if (key == "usb_product") return text(&usb.product);
    if (key == "usb_serial_number") {
        std::optional<std::string> serial;
        if (!text(&serial)) return false;
        // Sets the outer optional even when `serial` itself is empty. That keeps "no serial
        // number" apart from an absent key, which leaves the outer one unset.
        usb.serial_number = serial;
        return true;
    }
    *why = "unknown key";
    return false;
}

bool FinishUsbScenario(Scenario& scenario, std::string* error) {
    // Defaults are filled in before any comparison, since one can collide with a written location:
    // if bridge 1 asks for "1-2" and bridge 2 names none, bridge 2 also gets "1-2" and is refused.
    for (size_t b = 0; b < scenario.bridges.size(); ++b) {
        UsbConfig& usb = scenario.bridges[b].usb;
        if (usb.location.empty()) usb.location = DefaultUsbLocation(b);
    }
    // Two bridges may share a place when only one is plugged at a time (a board swapped on a port).
    for (size_t b = 0; b < scenario.bridges.size(); ++b) {
        const UsbConfig& usb = scenario.bridges[b].usb;
        if (!usb.enabled || !usb.plugged) continue;
        // Looking back at earlier bridges tests each pair once and names the later one in the
        // error.
        for (size_t n = 0; n < b; ++n) {
            const UsbConfig& other = scenario.bridges[n].usb;
            if (other.enabled && other.plugged && other.location == usb.location) {
                *error = "bridge " + std::to_string(b + 1) + ": usb location " + usb.location +
                         " is taken by a plugged bridge";
                return false;
            }
        }
    }
    return true;
}

}  // namespace vbench
