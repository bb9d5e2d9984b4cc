#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// The settings file's text, apart from the file: read into keys and values, and
// one value set in it with every other line kept. Works on bytes only, so what
// the file holds can be checked without a file.
namespace platform::registry_text {

struct Value {
    bool isDword = false;
    uint32_t dword = 0;
    std::string text;
};

using ValueMap = std::unordered_map<std::string, Value>;   // by lower-case name
using KeyMap = std::unordered_map<std::string, ValueMap>;  // by normalised key path

std::string LowerCase(std::string_view text);
// Without blanks (and line ends) at either end.
std::string_view Trim(std::string_view text);
// Key paths compare like the registry's: without case, a trailing backslash ignored.
std::string NormaliseKey(std::string_view key);

// Lines that are neither a section, a value nor a comment are skipped, as are
// values before the first section. A later value of the same name wins.
KeyMap ParseRegistryText(std::string_view text);

// "dword:0x0000000A".
std::string FormatDword(uint32_t value);
// The text as written after "name=": quoted when it would not read back as itself.
std::string FormatText(std::string_view value);
bool HasLineBreakOrNul(std::string_view text);
// What may be written as a section's key and a value's name.
bool ValidKey(std::string_view key);
bool ValidName(std::string_view name);
// Sets one value (its encoded text after "name=") in the file's text, keeping
// every other line as it was.
std::string WithValue(std::string_view text, std::string_view key, std::string_view name,
                      const std::string& encoded);

}  // namespace platform::registry_text
