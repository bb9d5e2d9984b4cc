#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorin {

// value in signed decimal, then " (0x", the same 32 bits in lower-case
// hexadecimal padded with '0' to at least hexDigits digits, then ")".
std::string DecimalAndHex(int32_t value, int hexDigits = 4);

// The value in unsigned decimal; used for indexes and error numbers in messages.
std::string FormatUnsignedLong(unsigned long number);

// The value in signed decimal.
std::string Decimal(int32_t value);

// "0x" and the value in lower-case hexadecimal, at least four digits.
std::string Hex4(uint32_t value);

// "0x" and each byte as two lower-case hexadecimal digits; with groupSize a
// blank follows every groupSize-th byte.
std::string ByteRun(const uint8_t* bytes, size_t count, size_t groupSize = 0);

}  // namespace quorin
