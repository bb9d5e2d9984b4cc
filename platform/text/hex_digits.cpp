/*
 * Turns a bounded run of hexadecimal digits into a 32-bit number, writing the caller's value only
 * once every character has been accepted.
 */
#include "platform/text/hex_digits.h"

namespace platform {

bool ParseHexDigits(std::string_view text, size_t maxDigits, uint32_t& value) {
    if (text.empty() || text.size() > maxDigits || text.size() > 8) return false;
    uint32_t result = 0;
    for (char c : text) {
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            return false;
        }
        // Eight digits fill the 32 bits exactly; "1F" gives 1, then 16 | 15 = 31.
        result = (result << 4) | digit;
    }
    value = result;
    return true;
}

}  // namespace platform
