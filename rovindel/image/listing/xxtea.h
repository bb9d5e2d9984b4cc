#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rovindel {

using XxteaKey = std::array<uint32_t, 4>;

// The corrected Block TEA (XXTEA, delta 0x9E3779B9) over n >= 2 words in
// place: 6 + 52 / n cycles. Fewer than 2 words are left as they are.
void XxteaEncodeWords(uint32_t* words, size_t n, const XxteaKey& key);
void XxteaDecodeWords(uint32_t* words, size_t n, const XxteaKey& key);

constexpr size_t kXxteaBlockSize = 16;

// The flash-data cipher step: consecutive 16-byte blocks, each four
// little-endian words, enciphered in place from offset 0 while the offset is
// below |length| (a negative length deciphers). Before block b the low half of
// key word 0 is set from its value at entry: low byte + b, next byte + b / 256,
// each mod 256. The adjusted key is left in `key`.
//
// `capacity` is the buffer's size: the step works on whole blocks, so it needs
// |length| rounded up to 16 bytes; false, with nothing changed, when the
// buffer is shorter.
bool XxteaEncodeBlocks(uint8_t* bytes, size_t capacity, int64_t length, XxteaKey& key);

}  // namespace rovindel
