/*
 * Runs XXTEA over arrays of 32-bit words and applies it to byte buffers in 16-byte blocks. The
 * block step loads each block into four words, runs the encode or decode rounds on them and stores
 * them back, changing key word 0 before each block. Mix is the round function both directions
 * share, so one undoes the other only while they feed it the same neighbours.
 */
#include "rovindel/image/listing/xxtea.h"

namespace rovindel {

namespace {

constexpr uint32_t kDelta = 0x9E3779B9;

uint32_t Mix(uint32_t sum, uint32_t y, uint32_t z, size_t p, uint32_t e, const XxteaKey& key) {
    return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
}

uint32_t LoadWord(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void StoreWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

void XxteaEncodeWords(uint32_t* v, size_t n, const XxteaKey& key) {
    if (v == nullptr || n < 2) return;
    uint32_t sum = 0;
    uint32_t z = v[n - 1];
    for (size_t cycles = 6 + 52 / n; cycles > 0; --cycles) {
        sum += kDelta;
        const uint32_t e = (sum >> 2) & 3;
        for (size_t p = 0; p < n; ++p) {
            const uint32_t y = v[(p + 1) % n];
            v[p] += Mix(sum, y, z, p, e, key);
            z = v[p];
        }
    }
}

void XxteaDecodeWords(uint32_t* v, size_t n, const XxteaKey& key) {
    if (v == nullptr || n < 2) return;
    const size_t cycles = 6 + 52 / n;
    uint32_t sum = static_cast<uint32_t>(cycles * kDelta);
    // Undoes the encode steps in reverse: sum starts at its final value (19 deltas for n = 4) and
    // p runs downwards, so each Mix sees the words encoding saw.
    uint32_t y = v[0];
    for (size_t c = cycles; c > 0; --c) {
        const uint32_t e = (sum >> 2) & 3;
        for (size_t p = n; p-- > 0;) {
            const uint32_t z = v[p == 0 ? n - 1 : p - 1];
            v[p] -= Mix(sum, y, z, p, e, key);
            y = v[p];
        }
        sum -= kDelta;
    }
}

bool XxteaEncodeBlocks(uint8_t* bytes, size_t capacity, int64_t length, XxteaKey& key) {
    const bool decode = length < 0;
    // Negating after the cast keeps the most negative length defined. A length of -20 gives span
    // 20 and 2 blocks, so capacity must be at least 32.
    const uint64_t span = decode ? 0 - static_cast<uint64_t>(length) : static_cast<uint64_t>(length);
    const uint64_t blocks = (span + kXxteaBlockSize - 1) / kXxteaBlockSize;
    if (blocks == 0) return true;
    if (bytes == nullptr || blocks > capacity / kXxteaBlockSize) return false;
    const uint32_t entry = key[0];
    for (uint64_t b = 0; b < blocks; ++b) {
        const uint32_t low = (entry + b) & 0xFF;
        const uint32_t next = ((entry >> 8) + (b >> 8)) & 0xFF;
        // The low byte does not carry: from 0x12FF, block 1 uses 0x1200.
        key[0] = (entry & 0xFFFF0000u) | next << 8 | low;
        uint8_t* block = bytes + b * kXxteaBlockSize;
        uint32_t v[4];
        for (int i = 0; i < 4; ++i) v[i] = LoadWord(block + 4 * i);
        if (decode)
            XxteaDecodeWords(v, 4, key);
        else
            XxteaEncodeWords(v, 4, key);
        for (int i = 0; i < 4; ++i) StoreWord(block + 4 * i, v[i]);
    }
    return true;
}

}  // namespace rovindel
