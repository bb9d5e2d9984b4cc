/*
 * Turns text into lower-case text, pieces, numbers, flags and bytes. The functions keep no state
 * of their own, and unusable input comes back as an ordinary value instead of an exception. A 0
 * from integerOf may therefore be a real zero or unreadable text, while hexToBytes reports failure
 * apart from its output.
 */
#include "quorin/commonlib/utility/text.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace commonlib::utility {

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        // The plain range test does not depend on the locale and, unlike std::tolower, accepts
        // negative char values.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string result(text);
    // An empty `from` is found at every position, so the loop would never end.
    if (from.empty()) return result;
    size_t position = 0;
    while ((position = result.find(from, position)) != std::string::npos) {
        result.replace(position, from.size(), to);
        // Stepping over the inserted text ends the loop even when `to` contains `from`: "a" to
        // "aa" in "ba" gives "baa" and resumes at 3.
        position += to.size();
    }
    return result;
}

std::vector<std::string> splitAtMinus(std::string_view text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // For "a-" start becomes 2, the size of the text, so no empty last piece is added.
    while (start < text.size()) {
        const size_t minus = text.find('-', start);
        if (minus == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            break;
        }
        pieces.emplace_back(text.substr(start, minus - start));
        start = minus + 1;
    }
    return pieces;
}

int32_t integerOf(std::string_view text) {
    if (text.empty()) return 0;
    // strtol needs a terminated copy; an embedded NUL simply ends the number.
    const std::string copy(text);
    // Only a prefix at the very start selects base 16: "0x1F" gives 31, but "-0x1F" is read in
    // base 10, stops at the x and gives 0.
    const int base = copy.rfind("0x", 0) == 0 ? 16 : 10;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an ERANGE left from earlier would turn
    // a good number into 0.
    errno = 0;
    const long value = std::strtol(copy.c_str(), &end, base);
    if (end == copy.c_str() || errno == ERANGE) return 0;
    // long is 64 bits here, so the 32-bit range is checked by hand.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return 0;
    return static_cast<int32_t>(value);
}

bool booleanOf(std::string_view text) {
    const std::string lower = toLower(text);
    size_t start = 0;
    while (start < lower.size() && (lower[start] == ' ' || (lower[start] >= '\t' && lower[start] <= '\r'))) ++start;
    return lower.compare(start, 4, "true") == 0;
}

namespace {

int nibbleOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool hexToBytes(std::string_view text, uint8_t* buffer, size_t* count) {
    if (buffer == nullptr || count == nullptr) return false;
    if (text.empty() || text.size() % 2 != 0 || *count < text.size() / 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = nibbleOf(text[i]);
        const int low = nibbleOf(text[i + 1]);
        if (high < 0 || low < 0) return false;
        buffer[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    *count = text.size() / 2;
    return true;
}

}  // namespace commonlib::utility
