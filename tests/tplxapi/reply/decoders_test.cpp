/*
 * Checks how reply text is turned into bytes, numbers and fixed-size strings, including what comes
 * out of malformed text. Tables hold short cases with results worked out by hand. Longer tests
 * build their input and the expected bytes with simple code of their own and compare these with
 * the decoders, so that decoding in large blocks is held to the same results as decoding one group
 * at a time. The data decoders report no errors and count a bad character as 0, whereas the
 * integer parsers return false and leave the output variable as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tplxapi/reply/decoders.h"
#include "tplxapi/reply/values.h"

namespace decoders_test {

using Bytes = std::vector<uint8_t>;

struct HexCase {
    const char* text;
    Bytes bytes;
};

class HexDataTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexDataTest, DecodesPairsHighNibbleFirst) {
    EXPECT_EQ(DecodeHexData(GetParam().text), GetParam().bytes);
}

// In "G1zz" the G counts as 0 and the 1 keeps its place, which gives 01; a bad character does not
// shift or end the decoding. The last row has characters that are negative where char is signed,
// which must not lead to a table access out of range.
INSTANTIATE_TEST_SUITE_P(Cases, HexDataTest,
                         ::testing::Values(HexCase{"", {}}, HexCase{"0A0B", {0x0A, 0x0B}},
                                           HexCase{"aBcD", {0xAB, 0xCD}},  // cases mix alike
                                           HexCase{"ABC", {0xAB, 0xC0}},   // odd last digit: high nibble
                                           HexCase{"G1zz", {0x01, 0x00}},  // non-digits count as 0
                                           HexCase{"\xff\x80", {0x00}}));  // bytes above 0x7F too

struct Base64Case {
    const char* text;
    Bytes bytes;
};

class Base64DataTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64DataTest, Decodes) {
    EXPECT_EQ(DecodeBase64Data(GetParam().text), GetParam().bytes);
}

// Each character stands for six bits, so a rest of two gives 12 bits and one byte, a rest of three
// gives 18 bits and two bytes, and a single one is too little for a byte. In "QU{}" the braces
// count as 0: the sextets 16, 20, 0, 0 give 41 40 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DataTest,
    ::testing::Values(Base64Case{"", {}}, Base64Case{"QUJD", {0x41, 0x42, 0x43}},
                      Base64Case{"QUI", {0x41, 0x42}},          // three left: two bytes
                      Base64Case{"QQ", {0x41}},                 // two left: one byte
                      Base64Case{"QUJDQ", {0x41, 0x42, 0x43}},  // one left: no byte
                      Base64Case{"QUI=", {0x41, 0x42}},   // '=' pads: no bytes
                      Base64Case{"QQ==", {0x41}}, Base64Case{"AAECAw==", {0x00, 0x01, 0x02, 0x03}},
                      Base64Case{"AAECAwQ=", {0x00, 0x01, 0x02, 0x03, 0x04}}, Base64Case{"+/+/", {0xFB, 0xFF, 0xBF}},
                      // Characters outside '+'..'z' count as 0 and never index past the table.
                      Base64Case{"\x01\x7f\xff~", {0x00, 0x00, 0x00}},
                      Base64Case{"QU{}", {0x41, 0x40, 0x00}}));

TEST(ReplyDataTest, HexAndBase64OfTheSameBytesAgree) {
    Bytes all(256);
    // As 7 is odd, the 256 products modulo 256 are all different, so each byte value occurs
    // exactly once and not in simple ascending order.
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i * 7 + 3);
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The lengths leave 0, 1 and 2 bytes over after the groups of three, both in short texts and,
    // with 255 and 256, after many full groups.
    for (size_t length : {0u, 1u, 2u, 3u, 4u, 255u, 256u}) {
        const Bytes bytes(all.begin(), all.begin() + length);
        std::string hex, b64;
        for (uint8_t b : bytes) {
            static constexpr char kDigits[] = "0123456789ABCDEF";
            hex += kDigits[b >> 4];
            hex += kDigits[b & 15];
        }
        // Unpadded base64, as the bridge sends it.
        for (size_t i = 0; i < length; i += 3) {
            const size_t n = std::min<size_t>(3, length - i);
            uint32_t group = bytes[i] << 16;
            if (n > 1) group |= bytes[i + 1] << 8;
            if (n > 2) group |= bytes[i + 2];
            // A group of n bytes gives n + 1 characters, taken from the top: one byte gives two,
            // with shifts 18 and 12. Bytes missing from the group count as zero bits.
            for (size_t k = 0; k <= n; ++k) b64 += kAlphabet[(group >> (18 - 6 * k)) & 63];
        }
        EXPECT_EQ(DecodeHexData(hex), bytes) << length;
        EXPECT_EQ(DecodeBase64Data(b64), bytes) << length;
    }
}

// Every byte value in either place of a pair, in a text long enough to be
// decoded many pairs at a time: digits of either case give their value, all
// else 0.
TEST(ReplyDataTest, LongHexTextGivesEveryCharacterItsValue) {
    auto digit = [](int c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
        return 0;
    };
    std::string text;
    Bytes expected;
    // Each value adds two pairs, once as the high digit before 'f' and once as the low digit after
    // '9'. For 'A' that is "Af9A" and the bytes AF 9A. The fixed neighbours are not zero, so a bad
    // character that spoils the other digit shows.
    for (int c = 0; c < 256; ++c) {
        text += static_cast<char>(c);
        text += 'f';
        expected.push_back(static_cast<uint8_t>(digit(c) << 4 | 0xF));
        text += '9';
        text += static_cast<char>(c);
        expected.push_back(static_cast<uint8_t>(0x90 | digit(c)));
    }
    EXPECT_EQ(DecodeHexData(std::string_view(text)), expected);
    const Bytes printf = DecodePrintfData(std::string_view(text));
    EXPECT_EQ(printf, expected);
    const std::vector<uint32_t> asic = DecodeAsicData(std::string_view(text));
    // The ASIC form gives one 32-bit word for each pair; it does not pack four bytes into a word.
    EXPECT_EQ(asic, std::vector<uint32_t>(expected.begin(), expected.end()));
    // With an odd last digit the pairs before it decode alike.
    Bytes odd = expected;
    odd.push_back(0xA0);
    EXPECT_EQ(DecodeHexData(std::string_view(text + "a")), odd);
}

// Every byte value but the padding '=' in each place of a group, in a text long
// enough to be decoded many groups at a time: alphabet characters give their
// sextet, all else 0.
TEST(ReplyDataTest, LongBase64TextGivesEveryCharacterItsSextet) {
    auto sextet = [](int c) -> uint32_t {
        if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
        if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
        if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
        return c == '+' ? 62u : c == '/' ? 63u : 0u;
    };
    // These give the sextets 51, 63, 61 and 62, none of them zero, so damage to the places next to
    // the tested character is visible.
    static constexpr char kOthers[] = "z/9+";
    std::string text;
    Bytes expected;
    for (int c = 0; c < 256; ++c) {
        // The padding character yields no byte at all and would break the fixed count of three
        // bytes for each group.
        if (c == '=') continue;
        for (int place = 0; place < 4; ++place) {
            uint32_t group = 0;
            for (int k = 0; k < 4; ++k) {
                const int character = k == place ? c : static_cast<unsigned char>(kOthers[k]);
                text += static_cast<char>(character);
                // The first character ends up in the highest six bits. With 'A' in place 0 the
                // sextets are 0, 63, 61, 62, the group is 03FF7E hex and the bytes are 03 FF 7E.
                group = group << 6 | sextet(character);
            }
            expected.push_back(static_cast<uint8_t>(group >> 16));
            expected.push_back(static_cast<uint8_t>(group >> 8));
            expected.push_back(static_cast<uint8_t>(group));
        }
    }
    EXPECT_EQ(DecodeBase64Data(std::string_view(text)), expected);
    // A trailing group of three after the blocks still gives its two bytes.
    Bytes tail = expected;
    // The sextets 63, 63, 60 make 18 bits: sixteen ones, which are the two bytes, and two zero
    // bits that are dropped.
    tail.push_back(0xFF);
    tail.push_back(0xFF);
    EXPECT_EQ(DecodeBase64Data(std::string_view(text + "//8")), tail);
}

// DecodeHexData turns an odd last digit into a high nibble, but these two drop it, so the three
// are not interchangeable for text of odd length.
TEST(ReplyDataTest, AsicAndPrintfIgnoreAnUnpairedLastDigit) {
    EXPECT_EQ(DecodeAsicData("01fF7"), (std::vector<uint32_t>{0x01, 0xFF}));
    EXPECT_EQ(DecodePrintfData("41424344"), (Bytes{0x41, 0x42, 0x43, 0x44}));
    EXPECT_EQ(DecodePrintfData("414"), (Bytes{0x41}));
    EXPECT_TRUE(DecodeAsicData("A").empty());
}

struct NumberCase {
    const char* text;
    bool ok;
    uint32_t value;
};

class ReplyDecimalTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReplyDecimalTest, ReadsLikeScanfLu) {
    // 77 is a marker: after a failed parse it must still be there, so callers can set a default
    // beforehand.
    uint32_t value = 77;
    EXPECT_EQ(ParseReplyDecimal(GetParam().text, value), GetParam().ok);
    EXPECT_EQ(value, GetParam().ok ? GetParam().value : 77u);
}

// A leading blank or plus sign is accepted and reading stops at the first non-digit. "-1" wraps
// round to the largest value and is not refused. At least one digit is needed, so a lone "-"
// fails.
INSTANTIATE_TEST_SUITE_P(Cases, ReplyDecimalTest,
                         ::testing::Values(NumberCase{"0", true, 0}, NumberCase{"512", true, 512},
                                           NumberCase{" 12x", true, 12}, NumberCase{"+3", true, 3},
                                           NumberCase{"-1", true, 0xFFFFFFFFu},
                                           NumberCase{"4294967295", true, 0xFFFFFFFFu},
                                           // Too many digits saturate as a 32-bit strtoul does.
                                           NumberCase{"99999999999999999999999", true, 0xFFFFFFFFu},
                                           NumberCase{"", false, 0}, NumberCase{"abc", false, 0},
                                           NumberCase{"-", false, 0}, NumberCase{nullptr, false, 0}));

TEST(ReplyValuesTest, HexForms) {
    uint32_t v = 0;
    EXPECT_TRUE(ParseReplyHex("10", v));
    EXPECT_EQ(v, 0x10u);
    EXPECT_TRUE(ParseReplyHex("0x1fFf", v));
    EXPECT_EQ(v, 0x1FFFu);
    // Nine hex digits do not fit into 32 bits; the result is the largest value and not the low
    // eight digits.
    EXPECT_TRUE(ParseReplyHex("123456789", v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    v = 5;
    EXPECT_FALSE(ParseReplyHex("zz", v));
    EXPECT_EQ(v, 5u);
    EXPECT_TRUE(ParseReplyHex2("1", v));
    EXPECT_EQ(v, 1u);
    EXPECT_TRUE(ParseReplyHex2("abc", v));  // two digits at most
    EXPECT_EQ(v, 0xABu);
}

TEST(ReplyValuesTest, FloatsIgnoreTheLocaleAndClampToInfinity) {
    EXPECT_FLOAT_EQ(ParseReplyFloat("3.25"), 3.25f);
    EXPECT_FLOAT_EQ(ParseReplyFloat(" -1.5e2V"), -150.0f);
    EXPECT_FLOAT_EQ(ParseReplyFloat("+2"), 2.0f);
    EXPECT_EQ(ParseReplyFloat("volts"), 0.0f);
    EXPECT_EQ(ParseReplyFloat(nullptr), 0.0f);
    // 1e300 would still fit into a double but not into a float, so the limit that counts is the
    // float's. The next value is beyond both.
    EXPECT_TRUE(std::isinf(ParseReplyFloat("1e300")));
    EXPECT_TRUE(std::isinf(ParseReplyFloat("-1e999")));
    EXPECT_EQ(ParseReplyFloat("1e-999"), 0.0f);
}

TEST(ReplyValuesTest, DottedPartsKeepEmptyOrMissingResults) {
    // The 9s show which results were written: a part that is empty or missing must leave its
    // variable as it was.
    uint32_t a = 9, b = 9, c = 9;
    uint32_t* const three[] = {&a, &b, &c};
    ParseReplyDotted("2.29.1234", three, 3);
    EXPECT_EQ(a, 2u);
    EXPECT_EQ(b, 29u);
    EXPECT_EQ(c, 1234u);
    a = b = c = 9;
    // The parts are "v1", "", "7" and "8". The empty one still uses up its place, so 7 goes to the
    // third variable and not to the second.
    ParseReplyDotted("v1..7.8", three, 3);  // non-digits skipped, empty part keeps, extra ignored
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 9u);
    EXPECT_EQ(c, 7u);
    a = b = c = 9;
    ParseReplyDotted("4", three, 3);
    EXPECT_EQ(a, 4u);
    EXPECT_EQ(b, 9u);
    EXPECT_EQ(c, 9u);
}

TEST(ReplyValuesTest, FixedTextIsCutAndTerminated) {
    char buffer[5];
    // Filled with characters other than zero, so the string can only end where the function writes
    // its terminator.
    std::memset(buffer, 'x', sizeof(buffer));
    CopyReplyFixedText("abcdefg", buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "abcd");
    // A UTF-8 sequence is never split: "ab" + U+00E9 (2 bytes) + "c" cut to 3 bytes gives "ab".
    CopyReplyFixedText(
        "ab\xc3\xa9"
        "c",
        buffer, 4);
    // A size of 4 leaves room for three bytes. The third would be C3 without its A9, so the whole
    // character is dropped and the text ends one byte earlier.
    EXPECT_STREQ(buffer, "ab");
}

}  // namespace
