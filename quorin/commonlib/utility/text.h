#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text routines the configuration reader and the main sequence share.
namespace commonlib::utility {

// Only A-Z change; other bytes pass through.
std::string toLower(std::string_view text);

// Every occurrence of `from`, searched left to right and never inside a
// replacement; an empty `from` leaves the text as it is.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The pieces between minus signs, empty ones included, but none after a final
// minus sign: "Reflash-3" -> {"Reflash", "3"}, "a--b" -> {"a", "", "b"},
// "a-" -> {"a"}, "" -> {}.
std::vector<std::string> splitAtMinus(std::string_view text);

// The reader's own integer rule: base 16 after a lower-case "0x", else base 10;
// leading blanks and a sign accepted, reading stops at the first unfit
// character. Empty text, no digit, or a value outside the signed 32-bit range
// gives 0.
int32_t integerOf(std::string_view text);

// True exactly when the text, lower-cased and after leading blanks, begins with
// the word "true" (so "TRUE" and " true" are true, "1" is false).
bool booleanOf(std::string_view text);

// Two hex digits per byte, high nibble first. Fails on empty or odd-length
// text, on a buffer smaller than half the length (*count on entry) and at the
// first non-hex character (bytes before it stay written). On success *count is
// the number of bytes.
bool hexToBytes(std::string_view text, uint8_t* buffer, size_t* count);

}  // namespace commonlib::utility
