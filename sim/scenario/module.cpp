#include "scenario/module.h"

#include <cstdlib>

#include "byte_text.h"
#include "module/pdt.h"
#include "text_parsing.h"

namespace vbench {
namespace {

std::vector<std::string_view> Words(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t') ++end;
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
        if (!field || equals == std::string_view::npos || !Byte(words[i].substr(equals + 1), field)) {
            *why = "bad function field '" + std::string(words[i]) + "'";
            return false;
        }
    }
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
    for (size_t i = 1; i < words.size(); ++i) digits.append(words[i]);
    auto bytes = ParseHex(digits);
    if (words.size() < 2 || !ParseNumber(words[0], 0xFFFF, &address) || !bytes ||
        address + bytes->size() > 0x10000) {
        *why = "expects a register address and hexadecimal bytes that fit below 0x10000";
        return false;
    }
    out->address = static_cast<uint16_t>(address);
    out->bytes = std::move(*bytes);
    return true;
}

}  // namespace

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
        module.address_bytes = static_cast<uint8_t>(value[0] - '0');
        return true;
    }
    if (key == "bus_address") {
        if (value == "any") {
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
        std::string text(value);
        double period = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != '\0' || !(period >= 0 && period <= 1e6)) {
            *why = "expects milliseconds from 0 to 1000000";
            return false;
        }
        module.attention_period = period;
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
    *why = "unknown key";
    return false;
}

}  // namespace vbench
