/*
 * Checks the text helpers against tables of literal inputs and expected results. Most tests loop
 * over a local Case array with non-fatal expectations that print the input, so one failing row
 * neither hides the others nor leaves its text unknown. The tests share no state and can run in
 * any order.
 */
#include "quorin/commonlib/utility/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace commonlib::utility {
namespace utility_text_test {

TEST(TextTest, LowerCaseChangesOnlyAsciiLetters) {
    // 0xC4 is a letter in Latin-1, so a lower-casing that followed such a locale would turn it
    // into 0xE4; the byte must come back as it was.
    EXPECT_EQ(toLower("AbC-Z_09\xC4"), "abc-z_09\xC4");
    EXPECT_EQ(toLower(""), "");
}

TEST(TextTest, ReplaceAll) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
    };
    const Case cases[] = {
        {"a-b-c", "-", "+", "a+b+c"},
        {"aaa", "a", "aa", "aaaaaa"},  // never searches inside what it inserted
        {"abcabc", "abc", "", ""},
        {"abc", "", "x", "abc"},       // empty pattern: unchanged
        {"abc", "d", "x", "abc"},
        {"", "a", "b", ""},
        {"%Y%%", "%", "?", "?Y??"},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceAll(c.text, c.from, c.to), c.expected) << c.text;
}

TEST(TextTest, SplitAtMinus) {
    struct Case {
        const char* text;
        std::vector<std::string> pieces;
    };
    // Each minus sign closes a piece, even an empty one, and what is left at the end counts only
    // if it isn't empty. So "a--" closes "a", then "", and drops the empty rest, while "" closes
    // nothing and gives no pieces.
    const Case cases[] = {
        {"Reflash-3", {"Reflash", "3"}},
        {"Reflash--3", {"Reflash", "", "3"}},
        {"Reflash-", {"Reflash"}},  // nothing after a final minus sign
        {"Success", {"Success"}},
        {"", {}},
        {"-", {""}},
        {"-a", {"", "a"}},
        {"a--", {"a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(splitAtMinus(c.text), c.pieces) << c.text;
}

TEST(TextTest, IntegerOf) {
    struct Case {
        const char* text;
        int32_t expected;
    };
    // Reading stops at the first character that doesn't fit, and a number outside the 32-bit range
    // gives 0 instead of being clamped or wrapped: 0x80000000 is 2147483648, one too many. A
    // caller therefore can't tell a failure from a real zero.
    const Case cases[] = {
        {"0x1F", 31},
        {"31", 31},
        {"0X1F", 0},  // only a lower-case prefix selects base 16
        {"-5", -5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"  42", 42},
        {"+7", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},  // above the 32-bit range although long holds it
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"0x7fffffff", 2147483647},
        {"0x80000000", 0},
        {"0x", 0},
        {"0xg", 0},
        {"-", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(integerOf(c.text), c.expected) << c.text;
}

TEST(TextTest, IntegerOfStopsAtEmbeddedNul) {
    // The literal is in two parts because "\034" would be read as a single octal escape. The
    // length 5 keeps the NUL and the digits after it in the string.
    EXPECT_EQ(integerOf(std::string("12\0" "34", 5)), 12);
}

TEST(TextTest, BooleanOf) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"true", true},  {"TRUE", true},   {"True", true},   {" true", true},  {"\ttrue", true},
        {"truex", true},  // one word is read: the prefix decides
        {"true false", true},
        {"1", false},    {"false", false}, {"", false},      {"tru", false},   {"yes", false},
        {"t rue", false},
    };
    for (const auto& c : cases) EXPECT_EQ(booleanOf(c.text), c.expected) << '"' << c.text << '"';
}

TEST(TextTest, HexToBytes) {
    struct Case {
        const char* text;
        // Passed in through *count as the buffer's capacity; on success the same variable returns
        // the number of bytes written.
        size_t room;
        bool ok;
        std::vector<uint8_t> written;  // the buffer's leading bytes afterwards
        size_t count;                  // *count afterwards
    };
    const Case cases[] = {
        {"0a0B", 4, true, {0x0A, 0x0B}, 2},
        {"FFff00", 3, true, {0xFF, 0xFF, 0x00}, 3},
        {"0a0", 4, false, {}, 4},                  // odd length
        {"", 4, false, {}, 4},                     // empty
        {"0a0b", 1, false, {}, 1},                 // buffer too small
        {"0a0b", 2, true, {0x0A, 0x0B}, 2},        // exactly enough
        {"0aZ1", 4, false, {0x0A}, 4},             // stops at the bad digit, earlier byte kept
        {"g0", 4, false, {}, 4},
        {"0 ", 4, false, {}, 4},
    };
    for (const auto& c : cases) {
        // Eight bytes are more than the largest room, 4, so a write past the stated room lands on
        // a 0xEE byte that the loop below checks.
        std::vector<uint8_t> buffer(8, 0xEE);
        size_t count = c.room;
        EXPECT_EQ(hexToBytes(c.text, buffer.data(), &count), c.ok) << c.text;
        EXPECT_EQ(count, c.count) << c.text;
        for (size_t i = 0; i < buffer.size(); ++i) {
            // For "0aZ1" byte 0 must be 0x0A and bytes 1 to 7 still 0xEE. The count stays 4 there,
            // so after a failure it doesn't tell how much was written.
            const uint8_t expected = i < c.written.size() ? c.written[i] : 0xEE;
            EXPECT_EQ(buffer[i], expected) << c.text << " byte " << i;
        }
    }
}

TEST(TextTest, HexToBytesRejectsNullPointers) {
    size_t count = 2;
    uint8_t byte[2];
    // A count of 2 is just enough for "0a0b", which leaves the null pointer as the only reason to
    // fail.
    EXPECT_FALSE(hexToBytes("0a0b", nullptr, &count));
    EXPECT_FALSE(hexToBytes("0a0b", byte, nullptr));
}

}  // namespace
}  // namespace commonlib::utility
