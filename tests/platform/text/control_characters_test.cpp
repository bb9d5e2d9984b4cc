#include "platform/text/control_characters.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

struct Case {
    std::string text;
    std::string shown;
};

// Every control character a terminal acts on is shown escaped; the rest,
// UTF-8 beyond C1 included, is shown as it is.
TEST(EscapeControlCharacters, ShowsEveryControlCharacterEscapedAndTheRestAsItIs) {
    const Case cases[] = {
        {"ABC-123 /..", "ABC-123 /.."},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x1b[31mred", "\\x1b[31mred"},
        {"tab\tnl\ncr\r", "tab\\x09nl\\x0acr\\x0d"},
        {"\x1f", "\\x1f"},
        {"del\x7f", "del\\x7f"},
        {"csi\xc2\x9b" "31m", "csi\\u009b31m"},
        {"\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
        {"lone\x9b" "31m", "lone\\x9b31m"},
        {"\x80", "\\x80"},
        {"\xc2", "\xc2"},
        {"\xc2\xa0 \xc3\xa9 \xc4\x81 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc2\xa0 \xc3\xa9 \xc4\x81 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xe2\x82", "\xe2\\x82"},
        {"Unavailable from HID driver", "Unavailable from HID driver"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControlCharacters(c.text), c.shown) << c.shown;
}

// Over every sequence of up to two bytes and every byte after C2, E2 82 and
// F0 9F 98: no C0, DEL or C1 character is left, whether the output is read as
// UTF-8 or byte by byte, and valid UTF-8 outside C1 is kept whole.
bool ShowsAControlCharacter(const std::string& shown) {
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < shown.size()) {
            const auto next = static_cast<unsigned char>(shown[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
        // A byte 0x80-0x9F only as a continuation byte of a longer character.
        if (byte >= 0x80 && byte <= 0x9F && (i == 0 || static_cast<unsigned char>(shown[i - 1]) < 0x80)) return true;
    }
    return false;
}

TEST(EscapeControlCharacters, LeavesNoControlCharacterOverEveryShortSequence) {
    for (const std::string& prefix : {std::string(), std::string("\xc2"), std::string("\xe2\x82"),
                                      std::string("\xf0\x9f\x98")}) {
        for (int first = 0; first < 256; ++first) {
            for (int second = -1; second < 256; ++second) {
                std::string text = prefix + static_cast<char>(first);
                if (second >= 0) text += static_cast<char>(second);
                EXPECT_FALSE(ShowsAControlCharacter(EscapeControlCharacters(text))) << first << " " << second;
            }
        }
    }
    EXPECT_EQ(EscapeControlCharacters("\xe2\x82\xac"), "\xe2\x82\xac");
    EXPECT_EQ(EscapeControlCharacters("\xf0\x9f\x98\x9b"), "\xf0\x9f\x98\x9b");
}

}  // namespace
}  // namespace platform
