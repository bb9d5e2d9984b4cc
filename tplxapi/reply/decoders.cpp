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

// The same value as Hex, computed without a table so that the compiler can
// decode many characters at once (a table look-up per byte does not vectorize).
inline uint8_t HexValue(char c) {
    const uint8_t byte = static_cast<uint8_t>(c);
    const uint8_t digit = static_cast<uint8_t>(byte - '0');
    const uint8_t letter = static_cast<uint8_t>((byte | 0x20) - 'a');
    return digit < 10 ? digit : letter < 6 ? static_cast<uint8_t>(letter + 10) : 0;
}

inline uint32_t Sextet(char c) {
    return kBase64[static_cast<unsigned char>(c)];
}

// Sized once and written in place: a push per byte costs more than the decoding.
template <typename T>
std::vector<T> DecodeWholePairs(std::string_view text, size_t extra = 0) {
    const size_t pairs = text.size() / 2;
    std::vector<T> out(pairs + extra);
    T* to = out.data();
    const char* from = text.data();
    for (size_t i = 0; i < pairs; ++i) {
        to[i] = static_cast<T>((HexValue(from[2 * i]) << 4) | HexValue(from[2 * i + 1]));
    }
    return out;
}

}  // namespace

std::vector<uint8_t> DecodeHexData(std::string_view text) {
    const bool odd = text.size() % 2 != 0;
    std::vector<uint8_t> out = DecodeWholePairs<uint8_t>(text, odd ? 1 : 0);
    if (odd) out.back() = static_cast<uint8_t>(Hex(text.back()) << 4);
    return out;
}

std::vector<uint8_t> DecodeBase64Data(std::string_view text) {
    // '=' pads the last group: it carries no bytes.
    const size_t padding = text.find('=');
    if (padding != std::string_view::npos) text = text.substr(0, padding);
    const size_t groups = text.size() / 4;
    const size_t left = text.size() % 4;
    // A leftover of two characters gives one byte, of three two, of one none.
    const size_t tail = left >= 2 ? left - 1 : 0;
    std::vector<uint8_t> out(groups * 3 + tail);
    uint8_t* to = out.data();
    const char* from = text.data();
    for (size_t g = 0; g < groups; ++g, from += 4, to += 3) {
        const uint32_t group =
            (Sextet(from[0]) << 18) | (Sextet(from[1]) << 12) | (Sextet(from[2]) << 6) | Sextet(from[3]);
        to[0] = static_cast<uint8_t>(group >> 16);
        to[1] = static_cast<uint8_t>(group >> 8);
        to[2] = static_cast<uint8_t>(group);
    }
    if (tail != 0) {
        uint32_t group = (Sextet(from[0]) << 18) | (Sextet(from[1]) << 12);
        if (left == 3) group |= Sextet(from[2]) << 6;
        to[0] = static_cast<uint8_t>(group >> 16);
        if (left == 3) to[1] = static_cast<uint8_t>(group >> 8);
    }
    return out;
}

std::vector<uint32_t> DecodeAsicData(std::string_view text) {
    return DecodeWholePairs<uint32_t>(text);
}

std::vector<uint8_t> DecodePrintfData(std::string_view text) {
    return DecodeWholePairs<uint8_t>(text);
}
