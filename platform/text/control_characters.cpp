/*
 * Copies the text in one pass, asking at each position whether a valid UTF-8 character of two or
 * more bytes starts there. Such a character is copied whole unless it is a C1 control, and
 * anything else is handled as a single byte. Malformed input cannot stall the pass, since each
 * step consumes at least one byte.
 */
#include "platform/text/control_characters.h"

#include <cstdint>

#include "platform/text/hex_digits.h"

namespace platform {

namespace {

void AppendEscape(std::string& out, const char* prefix, uint8_t value) {
    out += prefix;
    out += kLowerHexDigits[value >> 4];
    out += kLowerHexDigits[value & 0xF];
}

// The length of the valid UTF-8 character of two or more bytes at `at`; 0 when
// none starts there.
size_t Utf8Length(std::string_view text, size_t at) {
    const auto lead = static_cast<uint8_t>(text[at]);
    size_t length = 0;
    // E0, ED, F0 and F4 narrow this range to refuse overlong forms, surrogates and values above
    // U+10FFFF: ED A0 80 would be U+D800 and fails because A0 > 9F.
    uint8_t low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // Keeps the loop below from reading past the end of a text cut inside a character.
    if (text.size() - at < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<uint8_t>(text[i]);
        const size_t length = Utf8Length(text, i);
        if (length == 2 && byte == 0xC2 && static_cast<uint8_t>(text[i + 1]) <= 0x9F) {
            // U+0080-U+009F: C2 followed by the code point's own byte.
            AppendEscape(out, "\\u00", static_cast<uint8_t>(text[i + 1]));
            i += 2;
        } else if (length > 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // A lone 0x9B becomes \x9b, while a stray 0xE9 is copied as it is.
            if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && byte <= 0x9F)) {
                AppendEscape(out, "\\x", byte);
            } else {
                out += text[i];
            }
            ++i;
        }
    }
    return out;
}

}  // namespace platform
