/*
 * Pins down the text helpers with tables of input and expected result, each row run through the
 * same few checks. The number parsers skip leading blanks, stop at the first character that does
 * not fit, and give 0 for no number or an overflowing one. Helpers that report success are also
 * checked for leaving the caller's output untouched when they refuse.
 */
#include "tavrel/common/text.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace common_text_test {

TEST(TextTest, ParseIntReadsHexAfter0xAndSignedDecimalOtherwise) {
    struct Case {
        const char* text;
        int32_t value;
    };
    // Overflow gives 0, not the nearest limit: 2147483647 is kept and 2147483648 becomes 0.
    // Hexadecimal obeys the same signed limit, so 0x80000000 is 0 and not a negative number. In
    // "0x1fz" the digits give 1 * 16 + 15 = 31 and the z ends the number.
    const Case cases[] = {
        {"0x1F", 31},
        {"1F", 1},
        {"  42", 42},
        {"abc", 0},
        {"", 0},
        {"0x", 0},
        {"0xg", 0},
        {"0x1fz", 31},
        {"-17", -17},
        {"+17", 17},
        {" \t-5x", -5},
        {"-", 0},
        {"0X1F", 0},      // only a lower-case prefix selects hexadecimal
        {" 0x1F", 0},     // a blank before it makes it decimal: "0", then 'x' stops
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"99999999999999999999999", 0},
        {"0x7FFFFFFF", 2147483647},
        {"0x80000000", 0},
        {"0xFFFFFFFF", 0},
        {"0x000000000000001", 1},  // leading zeros are no overflow
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextTest, ParseBoolTakesTrueInAnyCaseOnly) {
    struct Case {
        const char* text;
        bool value;
    };
    // Leading blanks are allowed, but the word must come first and be complete: "tru" and "x true"
    // are both false.
    const Case cases[] = {
        {"TRUE", true}, {"true", true}, {" true", true}, {"\tTrue", true}, {"1", false},
        {"false", false}, {"", false}, {"yes", false}, {"tru", false}, {"x true", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBool(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextTest, ParseDoubleReadsOneDecimalNumberInTheCLocale) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"1.5", 1.5},   {"  -2.25xyz", -2.25}, {"1E3", 1000}, {"+.5", 0.5}, {"7", 7},
        {"abc", 0},     {"", 0},               {".", 0},      {"-", 0},     {"inf", 0},
        {"nan", 0},     {"1e999", 0},          {"3,5", 3},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(ParseDouble(c.text), c.value) << '"' << c.text << '"';
}

TEST(TextTest, ParseLeadingDoubleReadsANumberBeforeAnyUnitAndTellsWhenThereIsNone) {
    const std::pair<const char*, double> numbers[] = {
        {" 2.5 ", 2.5}, {"-7", -7},        {"1E3\t", 1000}, {"0", 0},       {"-0.5 pF", -0.5},
        {"2.5x", 2.5},  {"3,5", 3},        {"1 2", 1},       {"+.25MOhm", 0.25}, {"0x10", 0},
        {"-0X1p3", 0},  {"1e-3 F", 0.001},
    };
    for (const auto& [text, expected] : numbers) {
        // No row expects -1, so a parser that reported success without storing a value would be
        // caught.
        double value = -1;
        EXPECT_TRUE(ParseLeadingDouble(text, value)) << '"' << text << '"';
        EXPECT_DOUBLE_EQ(value, expected) << '"' << text << '"';
        EXPECT_DOUBLE_EQ(ParseDouble(text), expected) << '"' << text << '"';
    }
    // A plain 0 from ParseDouble cannot tell "0" from "text"; the return value here can. On
    // failure the caller's value has to survive, so a default may be set beforehand.
    for (const char* text : {"", "  ", "text", "pF 2.5", "nan", "inf", "1e999", "-", ".", "\xC2\xB5"}) {
        double value = 42;
        EXPECT_FALSE(ParseLeadingDouble(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 42) << '"' << text << '"';
    }
}

TEST(TextTest, ToLowerMapsAsciiLettersOnly) {
    // The last two bytes are one non-ASCII letter in UTF-8; changing either alone would corrupt
    // it.
    EXPECT_EQ(ToLower("AbC-Z09\xC3\x84"), "abc-z09\xC3\x84");
}

TEST(TextTest, ReplaceAllReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* searched;
        const char* replacement;
        const char* result;
    };
    // Replaced text is not searched again: "aa" with a to aa gives four letters, where rescanning
    // would not end. In "aaa" the first two letters become b and the single a left over stays. An
    // empty search text changes nothing.
    const Case cases[] = {
        {"$year$year", "$year", "%Y", "%Y%Y"},
        {"aa", "a", "aa", "aaaa"},
        {"abc", "", "x", "abc"},
        {"100%", "%", "?", "100?"},
        {"aaa", "aa", "b", "ba"},
        {"", "a", "b", ""},
        {"log_$result.txt", "$result", "", "log_.txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(ReplaceAll(c.text, c.searched, c.replacement), c.result) << c.text;
}

TEST(TextTest, HexToBytesConvertsPairsOrRefusesWithoutWriting) {
    struct Case {
        const char* text;
        size_t room;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"0a1B", 4, true, {0x0A, 0x1B}},
        {"FF00", 2, true, {0xFF, 0x00}},
        {"abc", 4, false, {}},
        {"zz", 4, false, {}},
        {"", 4, false, {}},
        {"0a1B", 1, false, {}},  // more bytes than room
        {"0a 1", 4, false, {}},
    };
    for (const Case& c : cases) {
        // The filler byte reveals a write on refusal. Capacity carries the room in and the byte
        // count out, so "0a1B" with room for 4 comes back as 2.
        uint8_t buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        size_t capacity = c.room;
        EXPECT_EQ(HexToBytes(c.text, buffer, capacity), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(capacity, c.bytes.size());
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + capacity), c.bytes);
        } else {
            EXPECT_EQ(capacity, c.room);
            EXPECT_EQ(buffer[0], 0xEE);
        }
    }
    size_t room = 4;
    // Valid text and enough room do not help without a buffer.
    EXPECT_FALSE(HexToBytes("0a", nullptr, room));
}

TEST(TextTest, BytesToHexWritesUpperCasePairs) {
    const uint8_t bytes[] = {0x0A, 0x1B, 0xFF};
    EXPECT_EQ(BytesToHex(bytes, 2), "0A1B");
    EXPECT_EQ(BytesToHex(bytes, 3), "0A1BFF");
    EXPECT_EQ(BytesToHex(bytes, 0), "");
    EXPECT_EQ(BytesToHex(nullptr, 5), "");
}

TEST(TextTest, CurrentTimeTextHasTheLogFormat) {
    // The whole text has to match, so a trailing newline such as ctime adds would fail.
    EXPECT_TRUE(std::regex_match(CurrentTimeText(),
                                 std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{2} \\d{2}:\\d{2}:\\d{2} \\d{4}")))
        << CurrentTimeText();
}

TEST(TextTest, BlanksAreTheSixWhiteSpaceCharacters) {
    // Six distinct characters found in a set of size six leave no place for a duplicate or a
    // seventh.
    EXPECT_EQ(kBlankCharacters.size(), 6u);
    for (wchar_t c : {L' ', L'\f', L'\n', L'\r', L'\t', L'\v'}) {
        EXPECT_NE(kBlankCharacters.find(c), std::wstring_view::npos);
    }
}

}  // namespace
