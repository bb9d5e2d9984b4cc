/*
 * Converts between text and booleans, numbers and hexadecimal bytes without throwing on malformed
 * input. The parsers share the small blank and digit helpers, and work on ASCII ranges rather than
 * the process locale. Floating-point text is first checked by hand and only then passed to strtod,
 * which accepts more forms than are wanted here.
 */
#include "tavrel/common/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

namespace {

bool IsBlank(char c) {
    return std::string_view(" \t\n\r\f\v").find(c) != std::string_view::npos;
}

// The value of one hexadecimal digit of either case, or -1.
int HexDigit(char c) {
    int value = -1;
    const auto [end, error] = std::from_chars(&c, &c + 1, value, 16);
    // A lone minus sign also ends here as -1, because from_chars finds no digit after it.
    return error == std::errc() && end == &c + 1 ? value : -1;
}

size_t SkipBlanks(std::string_view text, size_t at = 0) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    return at;
}

locale_t CLocale() {
    // Created once on first use and kept for the life of the process; it can be null, which
    // ParseLeadingDouble handles by falling back to plain strtod.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

}  // namespace

std::string ReplaceAll(std::string_view text, std::string_view searched, std::string_view replacement) {
    std::string result(text);
    if (searched.empty()) return result;
    size_t at = 0;
    while ((at = result.find(searched, at)) != std::string::npos) {
        result.replace(at, searched.size(), replacement);
        // Stepping past the inserted text keeps "a" replaced by "aa" from matching its own output
        // forever.
        at += replacement.size();
    }
    return result;
}

std::string ToLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool ParseBool(std::string_view text) {
    const std::string lower = ToLower(text);
    return std::string_view(lower).substr(SkipBlanks(lower)).starts_with("true");
}

int32_t ParseInt(std::string_view text) {
    constexpr int64_t kMin = std::numeric_limits<int32_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
    int64_t value = 0;
    bool digits = false;
    // The prefix must be lower case and come first: " 0x10" and "-0x10" take the decimal path,
    // which stops at the x and gives 0.
    if (text.starts_with("0x")) {
        for (size_t at = 2; at < text.size(); ++at) {
            const int digit = HexDigit(text[at]);
            if (digit < 0) break;
            digits = true;
            value = value * 16 + digit;
            // Testing after every digit keeps the 64-bit value from overflowing on long input.
            // 0x7FFFFFFF passes, 0x80000000 gives 0.
            if (value > kMax) return 0;
        }
        return digits ? static_cast<int32_t>(value) : 0;
    }
    size_t at = SkipBlanks(text);
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        digits = true;
        value = value * 10 + (text[at] - '0');
        // One above the maximum is let through because the sign is applied later: "-2147483648" is
        // valid, while "2147483648" is turned into 0 by the final range check.
        if (value > kMax + 1) return 0;
    }
    if (!digits) return 0;
    if (negative) value = -value;
    return value < kMin || value > kMax ? 0 : static_cast<int32_t>(value);
}

double ParseDouble(std::string_view text) {
    double value = 0;
    return ParseLeadingDouble(text, value) ? value : 0;
}

bool ParseLeadingDouble(std::string_view text, double& value) {
    const std::string lower = ToLower(text);
    const size_t at = SkipBlanks(lower);
    // Only a decimal number: no "inf", "nan" or hexadecimal forms.
    size_t first = at;
    if (first < lower.size() && (lower[first] == '+' || lower[first] == '-')) ++first;
    if (first >= lower.size() || !((lower[first] >= '0' && lower[first] <= '9') || lower[first] == '.')) {
        return false;
    }
    // A leading point needs a digit after it: ".5" is read, "." and ".e5" are not.
    if (lower[first] == '.' && !(first + 1 < lower.size() && lower[first + 1] >= '0' && lower[first + 1] <= '9')) {
        return false;
    }
    // strtod would take "0x..." as hexadecimal: the number read is the "0" before the x.
    std::string number = lower.substr(at);
    // Keeps the sign and the zero, so "-0x1F" is cut to "-0".
    if (lower.compare(first, 2, "0x") == 0) number.resize(first - at + 1);
    const char* begin = number.c_str();
    char* stop = nullptr;
    const locale_t c = CLocale();
    const double read = c != static_cast<locale_t>(nullptr) ? strtod_l(begin, &stop, c) : std::strtod(begin, &stop);
    // "1e999" becomes infinity and is refused here, before the caller's value is written.
    if (stop == begin || !std::isfinite(read)) return false;
    value = read;
    return true;
}

bool HexToBytes(std::string_view text, uint8_t* buffer, size_t& capacity) {
    if (text.empty() || text.size() % 2 != 0) return false;
    const size_t count = text.size() / 2;
    if (count > capacity || buffer == nullptr) return false;
    // All digits are checked before the first byte is stored, so a bad last digit cannot leave the
    // buffer half written.
    for (char c : text) {
        if (HexDigit(c) < 0) return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // "3F" gives 3 << 4 | 15, which is 63.
        buffer[i] = static_cast<uint8_t>(HexDigit(text[2 * i]) << 4 | HexDigit(text[2 * i + 1]));
    }
    capacity = count;
    return true;
}

std::string BytesToHex(const uint8_t* bytes, size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string result;
    if (bytes == nullptr) return result;
    result.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        result += kDigits[bytes[i] >> 4];
        result += kDigits[bytes[i] & 0x0F];
    }
    return result;
}
