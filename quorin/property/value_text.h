#pragma once

#include <cstdint>
#include <string>

namespace quorin {

// value in signed decimal, then " (0x", the same 32 bits in lower-case
// hexadecimal padded with '0' to at least hexDigits digits, then ")".
std::string DecimalAndHex(int32_t value, int hexDigits = 4);

// The value in unsigned decimal; used for indexes and error numbers in messages.
std::string FormatUnsignedLong(unsigned long number);

}  // namespace quorin
