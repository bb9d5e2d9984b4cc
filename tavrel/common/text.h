#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text conversions of the configuration reader, the limit loader, the tests and
// the log writer. They never fail: bad text gives 0 or false. Numbers are read
// in the C locale, whatever the process locale is.

// The blanks that trimming removes: space, form feed, line feed, carriage
// return, horizontal and vertical tab.
inline constexpr std::wstring_view kBlankCharacters = L" \f\n\r\t\v";

// Every occurrence of searched replaced, left to right, never looking inside a
// replacement already made; an empty searched text changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view searched, std::string_view replacement);

// ASCII upper-case letters to lower case; other bytes unchanged.
std::string ToLower(std::string_view text);

// "true" (any case, after leading blanks) is true; everything else false.
bool ParseBool(std::string_view text);

// "0x" then hexadecimal digits, or decimal with leading blanks and a sign;
// reading stops at the first character that does not fit. No digit, or a value
// outside the signed 32-bit range, gives 0.
int32_t ParseInt(std::string_view text);

// One decimal floating-point number after leading blanks, letters in any case,
// whatever follows it ("-0.5 pF" is -0.5); 0 when none can be read or it
// overflows a double.
double ParseDouble(std::string_view text);
// The same reading, true with the value only when a number was read.
bool ParseLeadingDouble(std::string_view text, double& value);

// Pairs of hexadecimal digits, high digit first, into the buffer. capacity is
// the room on entry and the bytes written on success. False, with the buffer
// and capacity untouched, for an empty or odd-length text, a non-digit, or too
// little room.
bool HexToBytes(std::string_view text, uint8_t* buffer, size_t& capacity);

// Two upper-case digits per byte, no separators.
std::string BytesToHex(const uint8_t* bytes, size_t count);

// The local time as "%a %b %d %H:%M:%S %Y" (C locale); empty when it cannot be formatted.
std::string CurrentTimeText();
