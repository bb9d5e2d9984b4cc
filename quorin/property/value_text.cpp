/*
 * Formats numbers and byte buffers as the text that property values and messages show.
 */
#include "quorin/property/value_text.h"

#include <cstdio>

namespace quorin {

std::string DecimalAndHex(int32_t value, int hexDigits) {
    char text[48];
    // The cast makes a negative value print as its 32-bit pattern: -1 gives "-1 (0xffffffff)".
    std::snprintf(text, sizeof text, "%d (0x%0*x)", value, hexDigits, static_cast<uint32_t>(value));
    return text;
}

std::string FormatUnsignedLong(unsigned long number) { return std::to_string(number); }

std::string Decimal(int32_t value) { return std::to_string(value); }

std::string Hex4(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

std::string ByteRun(const uint8_t* bytes, size_t count, size_t groupSize) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "0x";
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
        // The blank also follows a complete last group: 12 ab with groupSize 2 gives "0x12ab "
        // with a trailing blank.
        if (groupSize != 0 && (i + 1) % groupSize == 0) text += ' ';
    }
    return text;
}

}  // namespace quorin
