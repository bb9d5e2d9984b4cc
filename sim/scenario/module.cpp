/*
 * Turns the lines of a [module] section into a ModuleConfig, one key per call to SetModuleKey.
 * Simple values are parsed and stored in place, while functions, register patches, packets and bus
 * devices add an entry to a list with each line. A key that SetModuleKey doesn't know itself is
 * offered to SetFlashKey, then SetModuleIdentityKey, then SetModuleSensorKey. A false from one of
 * these can mean a bad value or a key that isn't its own, and an empty `why` is what tells the two
 * apart.
 */
#include "scenario/module.h"

#include <algorithm>
#include <cstdlib>

#include "byte_text.h"
#include "module/descriptor_pdt.h"
#include "module/pdt.h"
#include "module/ps2_front.h"
#include "text_parsing.h"

namespace vbench {
namespace {

// Splits at runs of blanks and tabs, so " a  bb " gives "a" and "bb", and a blank text gives no
// words. The results are views into `text` and stay valid only as long as its characters do.
std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
        // After trailing blanks `pos` is already at the end, and without this test an empty word
        // would be added.
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool Byte(std::string_view text, uint8_t* out) {
    uint64_t value = 0;
    if (!ParseNumber(text, 0xFF, &value)) return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

// "NUMBER page=P query=Q command=C control=X data=D interrupts=N version=V" (all but NUMBER optional).
bool ParseFunction(std::string_view value, PdtFunction* out, std::string* why) {
    auto words = Words(value);
    // Filled in locally, so `*out` is written only once the whole line has passed. Optional fields
    // that the line doesn't name keep what PdtFunction starts with.
    PdtFunction function;
    if (words.empty() || !Byte(words[0], &function.number)) {
        *why =
            "expects a function number, then page=, query=, command=, control=, data=, interrupts=, version=";
        return false;
    }
    for (size_t i = 1; i < words.size(); ++i) {
        size_t equals = words[i].find('=');
        std::string_view name = words[i].substr(0, equals);
        uint8_t* field = nullptr;
        if (name == "page") field = &function.page;
        if (name == "query") field = &function.query;
        if (name == "command") field = &function.command;
        if (name == "control") field = &function.control;
        if (name == "data") field = &function.data;
        if (name == "interrupts") field = &function.interrupts;
        if (name == "version") field = &function.version;
        // The order matters: Byte needs a field to write to, and without '=' `equals + 1` wraps
        // round to 0, so the whole word would be taken for the value. For "page=2" `equals` is 4
        // and "2" is parsed into `function.page`.
        if (!field || equals == std::string_view::npos || !Byte(words[i].substr(equals + 1), field)) {
            *why = "bad function field '" + std::string(words[i]) + "'";
            return false;
        }
    }
    // Checks this function on its own; SetModuleKey repeats the check with the functions already
    // in the list.
    std::vector<PdtFunction> one{function};
    if (!CheckFunctions(one, why)) return false;
    *out = function;
    return true;
}

// "ADDRESS BYTES": the bytes as hexadecimal digit pairs, blanks allowed between them.
bool ParseRegisters(std::string_view value, RegisterPatch* out, std::string* why) {
    auto words = Words(value);
    uint64_t address = 0;
    std::string digits;
    // Joins the rest without blanks: "256 01 02 0A" gives the digits 01020A, three bytes for
    // address 256.
    for (size_t i = 1; i < words.size(); ++i) digits.append(words[i]);
    auto bytes = ParseHex(digits);
    // The word count is tested before words[0] is used, and `bytes` before it is dereferenced. The
    // sum may reach 0x10000, since it is the address after the last byte: 0xFFFF takes one byte,
    // but not two.
    if (words.size() < 2 || !ParseNumber(words[0], 0xFFFF, &address) || !bytes ||
        address + bytes->size() > 0x10000) {
        *why = "expects a register address and hexadecimal bytes that fit below 0x10000";
        return false;
    }
    out->address = static_cast<uint16_t>(address);
    out->bytes = std::move(*bytes);
    return true;
}

// The F34 keys; false with `why` empty for a key that is not one of them.
bool SetFlashKey(FlashConfig& flash, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    auto numeric = [&](uint64_t max) {
        if (!ParseNumber(value, max, &number)) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        return true;
    };
    auto on_off = [&](bool* field) {
        if (!ParseOnOff(value, field)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    };
    if (key == "bootloader_version") {
        if (!numeric(9)) return false;
        // The version is stored as its ASCII digit, so 5 becomes 0x35; numeric(9) keeps it to one
        // digit. The boot_id key writes this byte too, so the later line wins.
        flash.boot_id[1] = static_cast<uint8_t>('0' + number);
        return true;
    }
    if (key == "boot_id") {
        auto bytes = ParseHex(std::string(value));
        if (!bytes || bytes->size() != 2) {
            *why = "expects two hexadecimal bytes";
            return false;
        }
        flash.boot_id[0] = (*bytes)[0];
        flash.boot_id[1] = (*bytes)[1];
        return true;
    }
    // The pointer lets seven keys share one check; it stays null when the key is none of them, and
    // the search goes on below.
    uint16_t* count = nullptr;
    if (key == "block_size") count = &flash.block_size;
    if (key == "firmware_blocks") count = &flash.firmware_blocks;
    if (key == "config_blocks") count = &flash.config_blocks;
    if (key == "permanent_config_blocks") count = &flash.permanent_config_blocks;
    if (key == "bootloader_config_blocks") count = &flash.bootloader_config_blocks;
    if (key == "display_config_blocks") count = &flash.display_config_blocks;
    if (key == "guest_code_blocks") count = &flash.guest_code_blocks;
    if (count) {
        // The bench keeps every area in memory: at most 1 MiB each.
        if (!numeric(key == "block_size" ? 4096 : 0xFFFF)) return false;
        *count = static_cast<uint16_t>(number);
        // Runs for each of these keys with the values of the moment, so the limit holds whether
        // the size or a count comes last. A block size of 4096 allows 256 blocks, exactly 1 MiB,
        // and refuses 257. The product of two 16-bit values fits in 32 bits, so it can't wrap.
        if (static_cast<uint32_t>(flash.block_size) * std::max({flash.firmware_blocks, flash.config_blocks,
                                                                 flash.permanent_config_blocks,
                                                                 flash.bootloader_config_blocks,
                                                                 flash.display_config_blocks,
                                                                 flash.guest_code_blocks}) > (1u << 20)) {
            *why = "an area larger than 1 MiB";
            return false;
        }
        return true;
    }
    if (key == "sensor_id") {
        if (!numeric(0xFFFF)) return false;
        flash.sensor_id = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "sensor_id_floating") {
        if (!numeric(0xFFFF)) return false;
        flash.sensor_id_floating = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "bootloader_config") {
        // The area's size is known only once every key is read: the bytes past it are dropped.
        auto bytes = ParseHex(std::string(value));
        if (!bytes || bytes->size() > (1u << 20)) {
            *why = "expects hexadecimal bytes, at most 1 MiB";
            return false;
        }
        flash.bootloader_config = std::move(*bytes);
        return true;
    }
    if (key == "bootloader_build_id") {
        if (!numeric(0xFFFFFFFF)) return false;
        flash.build_id = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "config_id" || key == "thqa") {
        auto bytes = ParseHex(std::string(value));
        const size_t most = key == "thqa" ? 256 : 32;
        if (!bytes || bytes->empty() || bytes->size() > most) {
            *why = "expects 1 to " + std::to_string(most) + " hexadecimal bytes";
            return false;
        }
        (key == "thqa" ? flash.thqa : flash.config_id) = std::move(*bytes);
        return true;
    }
    if (key == "unlocked") return on_off(&flash.unlocked);
    if (key == "firmware_valid") return on_off(&flash.firmware_valid);
    if (key == "bootloader_pdt") {
        if (value != "firmware" && value != "own") {
            *why = "expects firmware or own";
            return false;
        }
        flash.bootloader_own_pdt = value == "own";
        return true;
    }
    if (key == "flash_fault") {
        auto words = Words(value);
        // Cleared first so that a status from an earlier flash_fault line doesn't linger beside
        // another kind of fault.
        flash.fault_status = 0;
        if (words.size() == 1 && words[0] == "none") {
            flash.fault = FlashFault::kNone;
        } else if (words.size() == 1 && words[0] == "stuck") {
            flash.fault = FlashFault::kStuck;
        } else if (words.size() == 1 && words[0] == "no-attention") {
            flash.fault = FlashFault::kNoAttention;
        } else if (words.size() == 2 && words[0] == "status" && Byte(words[1], &flash.fault_status) &&
                   flash.fault_status <= 63) {
            flash.fault = FlashFault::kStatus;
        } else {
            *why = "expects none, stuck, no-attention or status N (0-63)";
            return false;
        }
        return true;
    }
    // `why` is left as it was, which SetModuleKey, having cleared it, takes to mean that this
    // isn't a flash key.
    return false;
}

}  // namespace

// Tries the keys in turn and returns at the first match. Keys that fill a list may be repeated,
// and their entries keep the order of the lines; for the others handled directly here, a repeated
// line replaces the earlier value.
bool SetModuleKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    auto numeric = [&](uint64_t max) {
        if (!ParseNumber(value, max, &number)) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        return true;
    };
    if (key == "target") {
        if (!numeric(0xFFFF)) return false;
        module.target = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "function") {
        PdtFunction function;
        if (!ParseFunction(value, &function, why)) return false;
        module.functions.push_back(function);
        if (!CheckFunctions(module.functions, why)) return false;
        return true;
    }
    if (key == "descriptor_function") {
        DescriptorFunction function;
        if (!ParseDescriptorFunction(value, &function, why)) return false;
        module.descriptor_functions.push_back(std::move(function));
        return true;
    }
    if (key == "packet") {
        RegisterPatch packet;
        if (!ParseRegisters(value, &packet, why)) return false;
        module.packets.push_back(std::move(packet));
        return true;
    }
    if (key == "failing_read") {
        if (!numeric(0xFFFF)) return false;
        module.failing_read = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "registers") {
        RegisterPatch patch;
        if (!ParseRegisters(value, &patch, why)) return false;
        module.registers.push_back(std::move(patch));
        return true;
    }
    uint8_t* byte_field = nullptr;
    if (key == "manufacturer_id") byte_field = &module.manufacturer_id;
    if (key == "product_properties") byte_field = &module.product_properties;
    if (key == "customer_family") byte_field = &module.customer_family;
    if (key == "firmware_revision") byte_field = &module.firmware_revision;
    if (byte_field) {
        if (!numeric(0xFF)) return false;
        *byte_field = static_cast<uint8_t>(number);
        return true;
    }
    if (key == "product_id") {
        for (char c : value) {
            // One character outside 0x20 to 0x7E empties the view, and the length test below then
            // refuses it with the same message as an empty value. The loop can still run on,
            // because its range was fixed before the first pass and the text itself isn't changed.
            if (c < 0x20 || c > 0x7E) value = {};
        }
        if (value.size() > 10 || value.empty()) {
            *why = "expects 1-10 printable characters";
            return false;
        }
        module.product_id = std::string(value);
        return true;
    }
    if (key == "build_id") {
        if (!numeric(0xFFFFFF)) return false;
        module.build_id = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "address_bytes") {
        if (value != "1" && value != "2") {
            *why = "expects 1 or 2";
            return false;
        }
        // The check leaves a single digit, so subtracting '0' gives its number: '2' is 0x32, less
        // 0x30 is 2.
        module.address_bytes = static_cast<uint8_t>(value[0] - '0');
        return true;
    }
    if (key == "short_addresses") {
        if (value != "page0" && value != "selected-page") {
            *why = "expects page0 or selected-page";
            return false;
        }
        module.short_addresses_on_selected_page = value == "selected-page";
        return true;
    }
    if (key == "bus_device") {
        // ADDRESS [HEX]: a plain I2C device beside the module
        const std::string text(value);
        const size_t blank = text.find(' ');
        uint64_t address = 0;
        // Starts as an empty list rather than as no value, so that a bare address passes the test
        // below; ParseHex replaces it only when a blank follows the address. In "44 0102" the
        // blank is at 2, giving address 44 and the bytes 01 and 02.
        std::optional<std::vector<uint8_t>> bytes = std::vector<uint8_t>{};
        if (blank != std::string::npos) bytes = ParseHex(text.substr(text.find_first_not_of(' ', blank)));
        if (!ParseNumber(text.substr(0, blank), 0x7F, &address) || !bytes || bytes->size() > 256) {
            *why = "expects a bus address up to 0x7F and optionally up to 256 hexadecimal bytes";
            return false;
        }
        module.bus_devices.emplace_back(static_cast<uint16_t>(address), *bytes);
        return true;
    }
    if (key == "bus_address") {
        if (value == "any") {
            // "any" is stored as an absent value, which keeps it apart from every number, 0
            // included.
            module.bus_address.reset();
            return true;
        }
        if (!numeric(0xFFFF)) return false;
        module.bus_address = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "attention") {
        if (value != "low" && value != "high") {
            *why = "expects low or high (the asserted level)";
            return false;
        }
        module.attention_active_high = value == "high";
        return true;
    }
    if (key == "smbus") {
        if (!ParseOnOff(value, &module.smbus)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    if (key == "reset_interrupt") {
        if (!ParseOnOff(value, &module.reset_interrupt)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    if (key == "supply_current" || key == "led_current") {
        if (!numeric(1000000)) return false;
        (key == "supply_current" ? module.supply_current : module.led_current) =
            static_cast<uint32_t>(number);
        return true;
    }
    if (key == "attention_period") {
        char* end = nullptr;
        // strtod needs a terminated string, which a string_view doesn't promise.
        std::string text(value);
        double period = std::strtod(text.c_str(), &end);
        // `end` must reach the terminator, so "5ms" is refused. The range test is negated as a
        // whole because NaN fails every comparison: `period < 0 || period > 1e6` would let it
        // through.
        if (text.empty() || *end != '\0' || !(period >= 0 && period <= 1e6)) {
            *why = "expects milliseconds from 0 to 1000000";
            return false;
        }
        module.attention_period = period;
        return true;
    }
    if (key == "ps2_fault") {
        // Only tests that the text parses; the text itself is stored, so whoever needs the parsed
        // fault has to parse it again.
        if (!ParsePs2Fault(value)) {
            *why = "expects none, resend [N], late MS, over N or erase-late MS [N]";
            return false;
        }
        module.ps2_fault = std::string(value);
        return true;
    }
    if (key == "hid_over_i2c") {
        if (!ParseOnOff(value, &module.hid_over_i2c)) {
            *why = "expects on or off";
            return false;
        }
        return true;
    }
    uint16_t* hid_field = nullptr;
    // These bounds suit hid_vendor_id, and the other keys narrow them before the shared test.
    // hid_descriptor_length keeps the minimum of 0, so it takes 0 to 30, while the input and
    // output lengths take 8 to 4096.
    uint64_t hid_min = 0, hid_max = 0xFFFF;
    if (key == "hid_vendor_id") hid_field = &module.hid_vendor_id;
    if (key == "hid_input_length" || key == "hid_output_length") {
        hid_field = key == "hid_input_length" ? &module.hid_input_length : &module.hid_output_length;
        hid_min = 8;
        hid_max = 4096;
    }
    if (key == "hid_descriptor_length") {
        hid_field = &module.hid_descriptor_length;
        hid_max = 30;
    }
    if (hid_field) {
        if (!numeric(hid_max) || number < hid_min) {
            *why = "expects a number from " + std::to_string(hid_min) + " to " + std::to_string(hid_max);
            return false;
        }
        *hid_field = static_cast<uint16_t>(number);
        return true;
    }
    // Text left by the caller could otherwise be mistaken for a refusal by one of the setters
    // below.
    why->clear();
    if (SetFlashKey(module.flash, key, value, why)) return true;
    // The key was recognised but its value refused; going on would end in "unknown key" and lose
    // the real reason.
    if (!why->empty()) return false;
    if (SetModuleIdentityKey(module, key, value, why)) return true;
    if (!why->empty()) return false;
    if (SetModuleSensorKey(module, key, value, why)) return true;
    if (!why->empty()) return false;
    *why = "unknown key";
    return false;
}

}  // namespace vbench
