// The [module] keys of the extended identity, the private pages and the flash's power failure.
#include <algorithm>
#include <string>
#include <string_view>

#include "byte_text.h"
#include "scenario/module.h"
#include "text_parsing.h"

namespace vbench {

// Tries the 16-bit keys, then the 8-bit ones, then those with a format of their own. A value is
// checked in full before it is stored, so a refused line leaves `module` as it was.
bool SetModuleIdentityKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    // Parses `value` into the shared `number`. The casts after a successful call lose no bits,
    // because each caller passes a maximum that fits its field.
    auto numeric = [&](uint64_t max) {
        if (!ParseNumber(value, max, &number)) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        return true;
    };
    ModuleIdentityConfig& identity = module.identity;
    // Stays null unless one of the three names below matches; they then share one range check and
    // one store.
    std::optional<uint16_t>* word = nullptr;
    if (key == "package_id") word = &identity.package_id;
    if (key == "package_revision") word = &identity.package_revision;
    if (key == "mask_revision") word = &identity.mask_revision;
    if (word) {
        if (!numeric(0xFFFF)) return false;
        *word = static_cast<uint16_t>(number);
        return true;
    }
    std::optional<uint8_t>* byte = nullptr;
    uint64_t most = 0xFF;
    if (key == "query42") byte = &identity.query42;
    if (key == "query44") byte = &identity.query44;
    if (key == "query43_length") {
        byte = &identity.query43_length;
        // The length is held to 0-15, unlike the two other byte keys: 16 is refused with "expects
        // a number up to 15".
        most = 15;
    }
    if (byte) {
        if (!numeric(most)) return false;
        *byte = static_cast<uint8_t>(number);
        return true;
    }
    if (key == "query43_bits") {
        auto bytes = ParseHex(std::string(value));
        // The count is tested before the copy, which writes as many bytes as were parsed and has
        // no bound of its own.
        if (!bytes || bytes->size() != 3) {
            *why = "expects three hexadecimal bytes";
            return false;
        }
        std::copy(bytes->begin(), bytes->end(), identity.query43_bits.begin());
        return true;
    }
    if (key == "tool_id" || key == "firmware_id") {
        for (char c : value) {
            // The loop took its begin and end before the first pass, so emptying `value` does not
            // disturb it; the empty test below then refuses the text. Bytes above 0x7E fail
            // whether char is signed or not.
            if (c < 0x20 || c > 0x7E) value = {};
        }
        if (value.empty() || value.size() > 16) {
            *why = "expects 1-16 printable characters";
            return false;
        }
        (key == "tool_id" ? identity.tool_id : identity.firmware_id) = std::string(value);
        return true;
    }
    if (key == "known_firmware") {
        // TAIL build=N [firmware_id=TEXT]
        KnownFirmware known;
        // Kept apart from the number because build=0 is a valid entry.
        bool has_build = false;
        const std::string text(value);
        size_t at = 0;
        for (size_t field = 0; at < text.size(); ++field) {
            // The last word has no blank after it, so find gives npos and min turns that into the
            // end of the text. In "01020304 build=7" the second word runs from 9 to 16, and `at`
            // then becomes 16, which ends the loop.
            const size_t end = std::min(text.find(' ', at), text.size());
            const std::string word = text.substr(at, end - at);
            at = text.find_first_not_of(' ', end);
            if (at == std::string::npos) at = text.size();
            uint64_t build = 0;
            if (field == 0) {
                auto tail = ParseHex(word);
                // Leaves the tail empty, which the test after the loop takes as a refusal.
                if (!tail || tail->size() != 4) break;
                known.tail = *tail;
            } else if (word.rfind("build=", 0) == 0 && ParseNumber(word.substr(6), 0xFFFFFF, &build)) {
                known.build = static_cast<uint32_t>(build);
                has_build = true;
            } else if (word.rfind("firmware_id=", 0) == 0 && word.size() > 12 && word.size() <= 12 + 16) {
                known.firmware_id = word.substr(12);
            } else {
                // Dropping a tail already read makes the whole line fail, even when a valid build
                // came before the bad word.
                known.tail.clear();
                break;
            }
        }
        if (known.tail.empty() || !has_build) {
            *why = "expects 4 hexadecimal bytes, build=N (24 bits) and optionally firmware_id=TEXT (1-16 characters)";
            return false;
        }
        // Adds to the list, so repeated lines collect entries where the other keys overwrite their
        // field.
        identity.known_firmware.push_back(known);
        return true;
    }
    if (key == "private_page_key") {
        auto bytes = ParseHex(std::string(value));
        if (!bytes || bytes->size() != 2) {
            *why = "expects two hexadecimal bytes";
            return false;
        }
        identity.private_page_key = {(*bytes)[0], (*bytes)[1]};
        return true;
    }
    if (key == "private_build") {
        if (!numeric(0xFFFFFF)) return false;
        identity.private_build = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "bootloader_minor") {
        if (!numeric(9)) return false;
        module.flash.bootloader_minor = static_cast<uint8_t>(number);
        return true;
    }
    if (key == "power_loss_after_blocks") {
        if (!numeric(0xFFFFFFFFu)) return false;
        module.flash.power_loss_after_blocks = static_cast<uint32_t>(number);
        return true;
    }
    // `why` is untouched here, which tells the caller that the key belongs elsewhere.
    return false;
}

}  // namespace vbench
