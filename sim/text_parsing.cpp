/*
 * Small parsers for blank-separated command text, shared by the scenario keys and the fault
 * settings.
 */
#include "text_parsing.h"

#include "byte_text.h"

namespace vbench {

namespace {
constexpr uint64_t kMaxRepeatCount = 1000000;
}  // namespace

// The words are views into `text`, so its storage must outlive them.
std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ') ++end;
        // Trailing blanks leave `end` equal to `pos`, and no empty word is added.
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return words;
}

bool ParseOnOff(std::string_view text, bool* out) {
    if (text == "on" || text == "yes" || text == "true" || text == "1") {
        *out = true;
    } else if (text == "off" || text == "no" || text == "false" || text == "0") {
        *out = false;
    } else {
        return false;
    }
    return true;
}

bool Printable(std::string_view text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the comparison with
        // 0x20.
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
    }
    return true;
}

// With neither word present it answers true and changes nothing, so the caller sets the default
// count beforehand. "count 3 stall-out" gives 3 and moves *at by two.
bool TakeRepeatPrefix(const std::vector<std::string_view>& words, size_t* at, uint32_t* count) {
    if (*at < words.size() && words[*at] == "once") {
        *count = 1;
        ++*at;
    } else if (*at < words.size() && words[*at] == "count") {
        uint64_t value = 0;
        if (*at + 1 >= words.size() || !ParseDecimal(words[*at + 1], kMaxRepeatCount, &value) || value == 0) {
            return false;
        }
        *count = static_cast<uint32_t>(value);
        *at += 2;
    }
    return true;
}

}  // namespace vbench
