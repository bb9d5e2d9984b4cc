#include "quorin/property/value_text.h"

#include <cstdio>

namespace quorin {

std::string DecimalAndHex(int32_t value, int hexDigits) {
    char text[48];
    std::snprintf(text, sizeof text, "%d (0x%0*x)", value, hexDigits, static_cast<uint32_t>(value));
    return text;
}

std::string FormatUnsignedLong(unsigned long number) { return std::to_string(number); }

}  // namespace quorin
