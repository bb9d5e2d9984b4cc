/*
 * Converts argument texts to numbers, giving either the exact value or nothing. The public readers
 * deal with sign, prefix and range, then leave the digits to ReadDigits, which applies the limit
 * they pass. No reader skips blanks, so " 5" fails.
 */
#include "reflash/cli/numbers.h"

#include <cctype>
#include <limits>

namespace reflash {

namespace {

// Digits of `base` only, at least one, no greater than `limit`.
std::optional<uint64_t> ReadDigits(std::string_view text, unsigned base, uint64_t limit) {
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        unsigned digit;
        if (std::isdigit(u)) {
            digit = static_cast<unsigned>(u - '0');
        } else if (base == 16 && std::isxdigit(u)) {
            digit = static_cast<unsigned>(std::tolower(u) - 'a' + 10);
        } else {
            return std::nullopt;
        }
        if (digit >= base) return std::nullopt;
        // Testing the limit after each digit keeps the product small: the largest limit passed
        // here is below 2^32, so one more step in base 16 cannot overflow 64 bits. "2C" gives 2,
        // then 2 * 16 + 12 = 44.
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<int32_t> ReadDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The negative side reaches one further: "-2147483648" is read, "2147483648" is not. The
    // negation below runs in 64 bits because that magnitude does not fit in int32_t.
    const uint64_t limit = negative ? uint64_t{1} << 31 : uint64_t{std::numeric_limits<int32_t>::max()};
    const std::optional<uint64_t> magnitude = ReadDigits(text, 10, limit);
    if (!magnitude) return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(*magnitude) : static_cast<int64_t>(*magnitude));
}

std::optional<uint32_t> ReadBoundedUnsigned(std::string_view text, uint32_t limit) {
    const std::optional<uint64_t> value = ReadDigits(text, 10, limit);
    if (!value) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

// A bare "0x" passes here; ReadAddress and ReadMask then fail on the empty rest in ReadDigits.
bool HasHexPrefix(std::string_view text) {
    return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

std::optional<Address> ReadAddress(std::string_view text) {
    if (HasHexPrefix(text)) {
        const std::optional<uint64_t> value = ReadDigits(text.substr(2), 16, std::numeric_limits<uint32_t>::max());
        if (!value) return std::nullopt;
        return Address{true, static_cast<int64_t>(*value)};
    }
    const std::optional<int32_t> value = ReadDecimal(text);
    if (!value) return std::nullopt;
    return Address{false, *value};
}

std::optional<uint16_t> ReadMask(std::string_view text) {
    if (!HasHexPrefix(text)) return std::nullopt;
    const std::optional<uint64_t> value = ReadDigits(text.substr(2), 16, 0xFFFE);
    if (!value) return std::nullopt;
    return static_cast<uint16_t>(*value);
}

}  // namespace reflash
