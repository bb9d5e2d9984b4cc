#pragma once

#include <cstddef>
#include <cstdint>

// Byte-level helpers the engine and the image readers share.
namespace rovindel {

// Fletcher-32 over `wordCount` 16-bit little-endian words read from `words`
// (2 * wordCount bytes, any alignment). Both sums start at 0xFFFF and carry
// end-around; the result is sum2 << 16 | sum1, each sum the value 1..0xFFFF that
// folding after every word gives (the sums are folded after blocks of words,
// which is the same), so a count of 0 gives 0xFFFFFFFF.
uint32_t Fletcher32(const uint8_t* words, size_t wordCount);

// The four bytes at p as a little-endian 32-bit value.
uint32_t ReadU32(const uint8_t* p);

}  // namespace rovindel
