#include "tplxapi/reply/values.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads digits of the base from text (at most maxDigits), saturating at
// 0xFFFFFFFF. Answers the number of digits read.
size_t ReadDigits(const char*& text, unsigned base, size_t maxDigits, uint32_t& value) {
    uint64_t v = 0;
    size_t digits = 0;
    while (digits < maxDigits) {
        const int d = base == 10 ? ((*text >= '0' && *text <= '9') ? *text - '0' : -1) : HexDigit(*text);
        if (d < 0) break;
        v = v * base + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // stays saturated, never overflows
        ++text;
        ++digits;
    }
    value = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    return digits;
}

// Shared by the decimal and hexadecimal forms: white space, sign, digits.
bool ParseUnsigned(const char* text, unsigned base, size_t width, bool prefix, uint32_t& out) {
    if (text == nullptr) return false;
    while (IsSpace(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text == '-';
        ++text;
        if (width != SIZE_MAX) --width;
    }
    if (prefix && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && HexDigit(text[2]) >= 0) text += 2;
    uint32_t value = 0;
    if (width == 0 || ReadDigits(text, base, width, value) == 0) return false;
    out = negative && value != 0xFFFFFFFFu ? 0u - value : value;
    return true;
}

}  // namespace

bool ParseReplyDecimal(const char* text, uint32_t& out) {
    return ParseUnsigned(text, 10, SIZE_MAX, false, out);
}

bool ParseReplyHex(const char* text, uint32_t& out) {
    return ParseUnsigned(text, 16, SIZE_MAX, true, out);
}

bool ParseReplyHex2(const char* text, uint32_t& out) {
    return ParseUnsigned(text, 16, 2, false, out);
}

float ParseReplyFloat(const char* text) {
    if (text == nullptr) return 0.0f;
    while (IsSpace(*text)) ++text;
    if (*text == '+' && text[1] != '-') ++text;
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: keep the sign, as strtod does.
        const bool negative = *text == '-';
        // Tiny values underflow to zero; from_chars does not tell which, so read the exponent sign.
        const char* e = std::strpbrk(text, "eE");
        const bool tiny = e != nullptr && e < result.ptr && e[1] == '-';
        if (tiny) return negative ? -0.0f : 0.0f;
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (result.ec != std::errc()) return 0.0f;
    // Converting an out-of-range double to float is undefined: clamp to infinity.
    if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max()) {
        return value < 0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(value);
}

void ParseReplyDotted(const char* text, uint32_t* const* results, size_t count) {
    if (text == nullptr) return;
    size_t index = 0;
    uint64_t part = 0;
    bool have = false;
    auto flush = [&] {
        if (have && index < count) *results[index] = static_cast<uint32_t>(part);
        ++index;
        part = 0;
        have = false;
    };
    for (; *text != '\0' && index < count; ++text) {
        if (*text >= '0' && *text <= '9') {
            part = part * 10 + static_cast<unsigned>(*text - '0');
            if (part > 0xFFFFFFFFull) part = 0xFFFFFFFFull;
            have = true;
        } else if (*text == '.') {
            flush();
        }
    }
    if (index < count) flush();
}

std::string_view CutReplyText(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t end = maxBytes;
    // Back off over continuation bytes to the start of the cut sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void CopyReplyFixedText(const char* text, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) return;
    const std::string_view cut = CutReplyText(text == nullptr ? "" : text, size - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}
