// The settings file's text: any bytes read into keys and values without fault,
// and a value written into any text reads back as written, every other value kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings/registry_text.h"

namespace {

using namespace platform::registry_text;

// The input is "key\0name\0value\0file text"; missing parts are empty.
std::string_view TakePart(std::string_view& rest) {
    const size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    // The whole input as a file first, then split as described.
    volatile size_t keys = ParseRegistryText(rest).size();
    (void)keys;
    const std::string_view key = TakePart(rest);
    const std::string_view name = TakePart(rest);
    const std::string_view value = TakePart(rest);
    const std::string_view text = rest;
    if (!ValidKey(key) || !ValidName(name)) return 0;

    const KeyMap before = ParseRegistryText(text);
    const bool dword = !value.empty() && (value[0] & 1) != 0;
    uint32_t number = 0;
    for (char c : value) number = number * 31 + static_cast<uint8_t>(c);
    if (!dword && HasLineBreakOrNul(value)) return 0;
    const std::string encoded = dword ? FormatDword(number) : FormatText(value);
    const KeyMap after = ParseRegistryText(WithValue(text, key, name, encoded));

    const std::string section = NormaliseKey(key);
    const std::string lowerName = LowerCase(name);
    auto found = after.find(section);
    if (found == after.end()) __builtin_trap();
    auto written = found->second.find(lowerName);
    if (written == found->second.end() || written->second.isDword != dword) __builtin_trap();
    if (dword ? written->second.dword != number : written->second.text != value) __builtin_trap();

    // Every other value reads as before.
    for (const auto& [beforeKey, values] : before) {
        auto now = after.find(beforeKey);
        if (now == after.end()) __builtin_trap();
        for (const auto& [beforeName, old] : values) {
            if (beforeKey == section && beforeName == lowerName) continue;
            auto kept = now->second.find(beforeName);
            if (kept == now->second.end() || kept->second.isDword != old.isDword ||
                kept->second.dword != old.dword || kept->second.text != old.text)
                __builtin_trap();
        }
    }
    return 0;
}
