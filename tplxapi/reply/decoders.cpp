#include "tplxapi/reply/decoders.h"

#include <array>

namespace {

// 0-15 for a hexadecimal digit, 0 for anything else.
constexpr std::array<uint8_t, 256> MakeHexTable() {
    std::array<uint8_t, 256> table{};
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
    for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
    return table;
}

// The six bits of a base64 character; every other byte value is 0. Indexed by
// the whole byte, so no character reads outside the table.
constexpr std::array<uint8_t, 256> MakeBase64Table() {
    std::array<uint8_t, 256> table{};
    for (int c = 'A'; c <= 'Z'; ++c) table[c] = static_cast<uint8_t>(c - 'A');
    for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 26);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0' + 52);
    table['+'] = 62;
    table['/'] = 63;
    return table;
}

constexpr std::array<uint8_t, 256> kHex = MakeHexTable();
constexpr std::array<uint8_t, 256> kBase64 = MakeBase64Table();

inline uint8_t Hex(char c) {
    return kHex[static_cast<unsigned char>(c)];
}
inline uint32_t Sextet(char c) {
    return kBase64[static_cast<unsigned char>(c)];
}

template <typename T>
std::vector<T> DecodeWholePairs(std::string_view text) {
    std::vector<T> out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<T>((Hex(text[i]) << 4) | Hex(text[i + 1])));
    }
    return out;
}

}  // namespace

std::vector<uint8_t> DecodeHexData(std::string_view text) {
    std::vector<uint8_t> out = DecodeWholePairs<uint8_t>(text);
    if (text.size() % 2 != 0) out.push_back(static_cast<uint8_t>(Hex(text.back()) << 4));
    return out;
}

std::vector<uint8_t> DecodeBase64Data(std::string_view text) {
    // '=' pads the last group: it carries no bytes.
    const size_t padding = text.find('=');
    if (padding != std::string_view::npos) text = text.substr(0, padding);
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3 + 2);
    size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        const uint32_t group = (Sextet(text[i]) << 18) | (Sextet(text[i + 1]) << 12) |
                               (Sextet(text[i + 2]) << 6) | Sextet(text[i + 3]);
        out.push_back(static_cast<uint8_t>(group >> 16));
        out.push_back(static_cast<uint8_t>(group >> 8));
        out.push_back(static_cast<uint8_t>(group));
    }
    const size_t left = text.size() - i;
    if (left >= 2) {
        uint32_t group = (Sextet(text[i]) << 18) | (Sextet(text[i + 1]) << 12);
        if (left == 3) group |= Sextet(text[i + 2]) << 6;
        out.push_back(static_cast<uint8_t>(group >> 16));
        if (left == 3) out.push_back(static_cast<uint8_t>(group >> 8));
    }
    return out;
}

std::vector<uint32_t> DecodeAsicData(std::string_view text) {
    return DecodeWholePairs<uint32_t>(text);
}

std::vector<uint8_t> DecodePrintfData(std::string_view text) {
    return DecodeWholePairs<uint8_t>(text);
}
