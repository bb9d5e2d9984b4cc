/*
 * Turns the lines of an [ftdi] section into an FtdiConfig and then checks the converters against
 * the whole scenario. SetFtdiKey handles one key at a time: it parses the value, stores it and
 * returns true, or explains the refusal in `why` and returns false. FinishFtdiScenario has to run
 * once the bridges and converters are all in the scenario, because it compares indexes with the
 * final bridge list and derives defaults from each converter's position.
 */
#include "scenario/ftdi.h"

#include "byte_text.h"
#include "scenario/file.h"
#include "text_parsing.h"

namespace vbench {

bool SetFtdiKey(FtdiConfig& ftdi, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    auto printable = [&] {
        if (value.size() > 1024 || !Printable(value)) {
            *why = "expects printable text of at most 1024 characters";
            return false;
        }
        return true;
    };
    // An empty value clears the field. For serial_number that ends in a generated default, since
    // FinishFtdiScenario fills in an absent one.
    auto text = [&](std::optional<std::string>* field) {
        if (!printable()) return false;
        if (value.empty()) {
            field->reset();
        } else {
            *field = std::string(value);
        }
        return true;
    };
    if (key == "bridge") {
        if (value == "none") {
            ftdi.bridge.reset();
            return true;
        }
        if (!ParseDecimal(value, 0xFFFF, &number)) {
            *why = "expects a bridge index (from 0) or none";
            return false;
        }
        ftdi.bridge = static_cast<size_t>(number);
        return true;
    }
    if (key == "vendor_id" || key == "product_id") {
        if (!ParseNumber(value, 0xFFFF, &number)) {
            *why = "expects a number up to 65535";
            return false;
        }
        (key == "vendor_id" ? ftdi.vendor_id : ftdi.product_id) = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "location_id" || key == "baud") {
        // Zero is refused because FinishFtdiScenario reads a location_id of 0 as not set and would
        // replace it.
        if (!ParseNumber(value, 0xFFFFFFFF, &number) || number == 0) {
            *why = "expects a number from 1 to 4294967295";
            return false;
        }
        (key == "baud" ? ftdi.baud : ftdi.location_id) = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "location") {
        if (!printable()) return false;
        if (value.empty()) {
            *why = "expects a non-empty location";
            return false;
        }
        ftdi.location = std::string(value);
        return true;
    }
    if (IsCaptureKey(key)) return SetCaptureKey(ftdi.capture, key, value, why);
    if (key == "description") return text(&ftdi.description);
    if (key == "serial_number") return text(&ftdi.serial_number);
    if (key == "plugged") {
        if (!ParseOnOff(value, &ftdi.plugged)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    *why = "unknown key";
    return false;
}

bool FinishFtdiScenario(Scenario& scenario, std::string* error) {
    auto& all = scenario.ftdi_devices;
    for (size_t i = 0; i < all.size(); ++i) {
        auto& ftdi = all[i];
        const std::string which = "ftdi converter " + std::to_string(i);
        // Indexes count from 0, so with two bridges 0 and 1 pass and 2 is refused.
        if (ftdi.bridge && *ftdi.bridge >= scenario.bridges.size()) {
            *error = which + ": no bridge " + std::to_string(*ftdi.bridge);
            return false;
        }
        if (ftdi.bridge && ftdi.capture) {
            *error = which + ": has both a bridge and a capture adapter";
            return false;
        }
        // Defaults go in before the comparison below, so they can clash with explicit values too:
        // converter 1 without a location becomes ftdi-1, and is refused if converter 0 was given
        // that name.
        if (ftdi.location.empty()) ftdi.location = "ftdi-" + std::to_string(i);
        if (ftdi.location_id == 0) ftdi.location_id = 0x100 + static_cast<uint32_t>(i);
        if (!ftdi.serial_number) ftdi.serial_number = "FT" + std::to_string(i);
        // Looking back is enough: earlier converters already have their defaults, and each pair is
        // met once.
        for (size_t n = 0; n < i; ++n) {
            if (all[n].location == ftdi.location || all[n].location_id == ftdi.location_id) {
                *error = which + ": location " + ftdi.location + " is used twice";
                return false;
            }
        }
    }
    return true;
}

}  // namespace vbench
