#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// One to `maxDigits` (at most 8) hexadecimal digits, either case, nothing else.
bool ParseHexDigits(std::string_view text, size_t maxDigits, uint32_t& value);

}  // namespace platform
