#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr char kLowerHexDigits[] = "0123456789abcdef";

// The value of one hexadecimal digit, either case; -1 for any other character.
inline int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One to `maxDigits` (at most 8) hexadecimal digits, either case, nothing else.
bool ParseHexDigits(std::string_view text, size_t maxDigits, uint32_t& value);

}  // namespace platform
