/*
 * Converts bytes to and from hexadecimal and base64 text, and reads unsigned numbers. The parsers
 * take a text as a whole or not at all: one foreign character gives nullopt or false instead of a
 * partial result. The number parsers share ParseIn and differ in base and prefix.
 */
#include "byte_text.h"

#include <charconv>

namespace vbench {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// For an unsigned value from_chars takes no sign or leading space, and it reports overflow through
// `ec`. Comparing the end pointer rejects trailing characters, so `12a` fails in base 10. `out` is
// written only on success.
bool ParseIn(std::string_view text, int base, uint64_t max, uint64_t* out) {
    uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value > max) return false;
    *out = value;
    return true;
}

}  // namespace

std::string ToHex(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        out += kHexDigits[byte >> 4];
        out += kHexDigits[byte & 0xF];
    }
    return out;
}

std::optional<std::vector<uint8_t>> ParseHex(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = HexValue(text[i]);
        int low = HexValue(text[i + 1]);
        // The -1 must be caught before the digits are joined; `A7` gives 10 and 7, hence 167.
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::string ToBase64(const std::vector<uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t left = bytes.size() - i;
        // Missing bytes stay zero in the 24-bit group: 0x4D alone makes 0x4D0000, whose top
        // six-bit values 19 and 16 give `TQ`, then two padding signs.
        uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
        if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
        if (left > 2) group |= bytes[i + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += left > 1 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
        out += left > 2 ? kBase64Alphabet[group & 0x3F] : '=';
    }
    return out;
}

std::optional<std::vector<uint8_t>> ParseBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        size_t padding = 0;
        // Padding counts only at the end of the last group; elsewhere `=` has no Base64Value and
        // fails the parse, as does `A===`.
        if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
        uint32_t group = 0;
        for (size_t j = 0; j < 4; ++j) {
            int value = j < 4 - padding ? Base64Value(text[i + j]) : 0;
            if (value < 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        // With two padding signs only the top byte is kept, so `TQ==` gives back 0x4D.
        if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

bool ParseDecimal(std::string_view text, uint64_t max, uint64_t* out) {
    return ParseIn(text, 10, max, out);
}

// A prefix is refused here: `0x10` stops at the x.
bool ParseHexNumber(std::string_view text, uint64_t max, uint64_t* out) {
    return ParseIn(text, 16, max, out);
}

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* out) {
    // A bare `0x` falls through to decimal and fails; `010` is decimal 10.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        return ParseIn(text.substr(2), 16, max, out);
    }
    return ParseIn(text, 10, max, out);
}

}  // namespace vbench
