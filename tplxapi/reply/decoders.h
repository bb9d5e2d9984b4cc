#pragma once

// Decoders of the data texts in reply attributes. Pure functions over the
// text; every character of any value is accepted and the output length is
// bounded by the input length.

#include <cstdint>
#include <string_view>
#include <vector>

// Two characters per byte, first in the high nibble. A character that is not a
// hexadecimal digit counts as 0; an odd last character gives a byte with that
// digit in the high nibble ("ABC" gives AB C0).
std::vector<uint8_t> DecodeHexData(std::string_view text);

// Standard base64 alphabet. Any other character (padding '=' included) counts
// as 0 and '=' is not stripped, so "QUI=" gives three bytes 41 42 00. A trailing
// group of two or three characters gives one or two bytes; a single leftover
// character gives none.
std::vector<uint8_t> DecodeBase64Data(std::string_view text);

// ASIC programming read data: one u32 per pair of hexadecimal digits; an
// unpaired last character is ignored.
std::vector<uint32_t> DecodeAsicData(std::string_view text);

// Firmware printf stream: one byte per pair of hexadecimal digits; an unpaired
// last character is ignored.
std::vector<uint8_t> DecodePrintfData(std::string_view text);
