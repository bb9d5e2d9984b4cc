#include "tplxapi/reply/decoders.h"

#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Hex of 16 characters at once, computed without the table.
inline __m128i HexValues(__m128i text) {
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    return _mm_or_si128(_mm_and_si128(digit, isDigit),
                        _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
}

// Eight pairs of digit values to their bytes: each 16-bit lane holds the first
// (high) digit in its low byte and the second in its high byte.
inline __m128i JoinPairs(__m128i values) {
    return _mm_and_si128(_mm_or_si128(_mm_slli_epi16(values, 4), _mm_srli_epi16(values, 8)),
                         _mm_set1_epi16(0xFF));
}

// Decodes whole blocks of 16 pairs into to; answers the pairs done.
size_t DecodePairBlocks(const char* from, uint8_t* to, size_t pairs) {
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16) {
        const __m128i first = HexValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i)));
        const __m128i second = HexValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i + 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(JoinPairs(first), JoinPairs(second)));
    }
    return i;
}

// Sextet of 16 characters at once, computed without the table.
inline __m128i SextetValues(__m128i text) {
    auto inRange = [](__m128i offset, char last) {
        return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(last)), offset);
    };
    const __m128i upper = _mm_sub_epi8(text, _mm_set1_epi8('A'));
    const __m128i lower = _mm_sub_epi8(text, _mm_set1_epi8('a'));
    const __m128i digit = _mm_sub_epi8(text, _mm_set1_epi8('0'));
    __m128i value = _mm_and_si128(upper, inRange(upper, 25));
    value = _mm_or_si128(value, _mm_and_si128(_mm_add_epi8(lower, _mm_set1_epi8(26)), inRange(lower, 25)));
    value = _mm_or_si128(value, _mm_and_si128(_mm_add_epi8(digit, _mm_set1_epi8(52)), inRange(digit, 9)));
    value = _mm_or_si128(value, _mm_and_si128(_mm_set1_epi8(62), _mm_cmpeq_epi8(text, _mm_set1_epi8('+'))));
    return _mm_or_si128(value, _mm_and_si128(_mm_set1_epi8(63), _mm_cmpeq_epi8(text, _mm_set1_epi8('/'))));
}

// Decodes blocks of four whole groups into to; answers the groups done. Each
// group is stored as four bytes, the fourth overwritten by the next group, so
// one group is always left for the caller.
size_t DecodeGroupBlocks(const char* from, uint8_t* to, size_t groups) {
    size_t g = 0;
    for (; g + 5 <= groups; g += 4, from += 16, to += 12) {
        const __m128i sextets = SextetValues(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        // Per 16-bit lane: first << 6 | second; then per 32-bit lane the 24 bits of the group.
        const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(sextets, _mm_set1_epi16(0xFF)), 6),
                                           _mm_srli_epi16(sextets, 8));
        const __m128i joined = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(pairs, _mm_set1_epi32(0xFFFF)), 12),
                                            _mm_srli_epi32(pairs, 16));
        uint32_t values[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(values), joined);
        for (size_t k = 0; k < 4; ++k) {
            // The group's three bytes first to last, then a zero.
            const uint32_t bytes = __builtin_bswap32(values[k] << 8);
            std::memcpy(to + 3 * k, &bytes, sizeof(bytes));
        }
    }
    return g;
}
#endif

// Sized once and written in place: a push per byte costs more than the decoding.
template <typename T>
std::vector<T> DecodeWholePairs(std::string_view text, size_t extra = 0) {
    const size_t pairs = text.size() / 2;
    std::vector<T> out(pairs + extra);
    T* to = out.data();
    const char* from = text.data();
    size_t i = 0;
#if defined(__SSE2__)
    if constexpr (std::is_same_v<T, uint8_t>) i = DecodePairBlocks(from, to, pairs);
#endif
    for (; i < pairs; ++i) {
        to[i] = static_cast<T>((Hex(from[2 * i]) << 4) | Hex(from[2 * i + 1]));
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
    size_t g = 0;
#if defined(__SSE2__)
    g = DecodeGroupBlocks(from, to, groups);
    from += 4 * g;
    to += 3 * g;
#endif
    for (; g < groups; ++g, from += 4, to += 3) {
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
