/*
 * Turns the text of the settings file into maps of sections and values, and puts a single changed
 * value back into that text. It works on strings alone: it opens no file and keeps no state
 * between calls. Reading and editing share the same trimming, lower-casing and section test, so
 * both agree on which line a key and name mean. WithValue checks nothing itself: its caller must
 * first have passed the key and name through ValidKey and ValidName and encoded the value with
 * FormatDword or FormatText.
 */
#include "platform/settings/registry_text.h"

#include <cstdio>
#include <vector>

namespace platform::registry_text {

namespace {

// ASCII letters only, whatever the locale: bytes of UTF-8 names pass unchanged, so those compare
// with case.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    }
    return true;
}

// Key paths compare like the registry's: without case, a trailing backslash ignored.
// Blanks before such a backslash go too: a section line is read trimmed, so a key
// that kept them could be written but never found again.
std::string_view StripKey(std::string_view key) {
    key = Trim(key);
    while (!key.empty() && key.back() == '\\') key = Trim(key.substr(0, key.size() - 1));
    return key;
}

// The digits are hexadecimal with or without "0x": "10" gives 16, and "1F" gives 1 << 4 | 15 = 31.
// `value` is left alone on failure.
bool ParseDword(std::string_view text, uint32_t& value) {
    if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
    // Eight digits fill 32 bits, so the shift below never pushes a digit out.
    if (text.empty() || text.size() > 8) return false;
    uint32_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        result = result << 4 | static_cast<uint32_t>(digit);
    }
    value = result;
    return true;
}

// One "name=value" line; false for a line that is not one (it is skipped).
bool ParseValueLine(std::string_view line, std::string& name, Value& value) {
    // The first '=' splits the line, so a text may hold more of them: "a=b=c" is the name "a" with
    // the text "b=c".
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    std::string_view rawName = Trim(line.substr(0, equals));
    if (rawName.empty()) return false;
    std::string_view rawValue = Trim(line.substr(equals + 1));
    if (StartsWithNoCase(rawValue, "dword:")) {
        value.isDword = true;
        // A malformed number drops the whole line rather than being kept as text.
        if (!ParseDword(Trim(rawValue.substr(6)), value.dword)) return false;
    } else {
        value.isDword = false;
        // Quotes keep blanks at the ends and texts that would read as a DWORD.
        if (rawValue.size() >= 2 && rawValue.front() == '"' && rawValue.back() == '"') {
            // One pair goes and nothing is unescaped, so inner quotes stay as they are. FormatText
            // relies on this when it adds its pair.
            rawValue = rawValue.substr(1, rawValue.size() - 2);
        }
        value.text.assign(rawValue);
    }
    name = LowerCase(rawName);
    return true;
}

// Section header "[key]"; false when the line is not one.
bool ParseSectionLine(std::string_view line, std::string_view& key) {
    // Expects a trimmed line. The size test keeps a lone "[" out; "[]" passes with an empty key.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    key = line.substr(1, line.size() - 2);
    return true;
}

bool IsComment(std::string_view line) {
    return line.empty() || line.front() == ';' || line.front() == '#';
}

// The views point into `text`, which must outlive them. Empty lines are kept, but a final line
// break adds none: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = Lower(c);
    return result;
}

// Counts '\r' as a blank, so files with CRLF line ends parse the same. The result is a view into
// `text`.
std::string_view Trim(std::string_view text) {
    const char* blanks = " \t\r\n\f\v";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

std::string NormaliseKey(std::string_view key) {
    return LowerCase(StripKey(key));
}

KeyMap ParseRegistryText(std::string_view text) {
    KeyMap keys;
    ValueMap* section = nullptr;
    for (std::string_view rawLine : SplitLines(text)) {
        std::string_view line = Trim(rawLine);
        if (IsComment(line)) continue;
        std::string_view key;
        if (ParseSectionLine(line, key)) {
            std::string normalised = NormaliseKey(key);
            // A header without a key closes the section before it: values are skipped until the
            // next proper header. `section` is set anew whenever `keys` may grow, so it never
            // outlives an insertion.
            section = normalised.empty() ? nullptr : &keys[normalised];
            continue;
        }
        if (!section) continue;
        std::string name;
        Value value;
        // The last of several equal names wins, also across repeated headers of one key.
        if (ParseValueLine(line, name, value)) (*section)[name] = std::move(value);
    }
    return keys;
}

std::string FormatDword(uint32_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "dword:0x%08X", value);
    return text;
}

std::string FormatText(std::string_view value) {
    // The empty test comes first because front() needs a character. " a", "\"a" and "dword:5" get
    // quotes, or they would read back changed.
    bool quote = value.empty() ? false
                               : (Trim(value).size() != value.size() || value.front() == '"' ||
                                  StartsWithNoCase(value, "dword:"));
    if (!quote) return std::string(value);
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    quoted += value;
    quoted += '"';
    return quoted;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The length is given because the literal would otherwise end at its NUL.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool ValidKey(std::string_view key) {
    return !StripKey(key).empty() && !HasLineBreakOrNul(key) && key.find(']') == std::string_view::npos;
}

bool ValidName(std::string_view name) {
    // Refuses what would read back differently: "a=b" would be split at its '=', and a leading ';'
    // would make the line a comment.
    return !name.empty() && Trim(name).size() == name.size() && !HasLineBreakOrNul(name) &&
           name.find('=') == std::string_view::npos && name.front() != '[' && name.front() != ';' &&
           name.front() != '#';
}

std::string WithValue(std::string_view text, std::string_view key, std::string_view name,
                      const std::string& encoded) {
    std::string normalisedKey = NormaliseKey(key);
    std::string lowerName = LowerCase(name);
    std::string newLine = std::string(name) + "=" + encoded;

    std::vector<std::string> lines;
    for (std::string_view line : SplitLines(text)) lines.emplace_back(line);

    bool inSection = false;
    bool replaced = false;
    long lastSectionEnd = -1;  // index after the last value line of a matching section
    std::vector<std::string> result;
    result.reserve(lines.size() + 3);
    for (std::string& line : lines) {
        std::string_view trimmed = Trim(line);
        std::string_view sectionKey;
        if (ParseSectionLine(trimmed, sectionKey)) {
            // Compared before the move below, since `trimmed` and `sectionKey` are views into
            // `line`.
            inSection = NormaliseKey(sectionKey) == normalisedKey;
            result.push_back(std::move(line));
            if (inSection) lastSectionEnd = static_cast<long>(result.size());
            continue;
        }
        if (inSection && !IsComment(trimmed)) {
            size_t equals = trimmed.find('=');
            if (equals != std::string_view::npos && LowerCase(Trim(trimmed.substr(0, equals))) == lowerName) {
                // The first occurrence takes the new value; a later duplicate would override it.
                if (!replaced) {
                    result.push_back(newLine);
                    replaced = true;
                    lastSectionEnd = static_cast<long>(result.size());
                }
                continue;
            }
            result.push_back(std::move(line));
            lastSectionEnd = static_cast<long>(result.size());
            continue;
        }
        result.push_back(std::move(line));
    }
    if (!replaced) {
        // A new name goes after the section's last value, ahead of trailing blank lines: for
        // "[a]", "x=1", "", "[b]" the index is 2.
        if (lastSectionEnd >= 0) {
            result.insert(result.begin() + lastSectionEnd, newLine);
        } else {
            if (!result.empty() && !Trim(result.back()).empty()) result.emplace_back();
            // Written in the caller's case, since look-ups ignore it.
            result.push_back("[" + std::string(StripKey(key)) + "]");
            result.push_back(newLine);
        }
    }
    std::string out;
    for (const std::string& line : result) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace platform::registry_text
