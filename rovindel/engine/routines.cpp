#include "rovindel/engine/routines.h"

namespace rovindel {

namespace {

// Both sums start each block at most 0xFFFF; after n more words sum2 is at most
// 0xFFFF * (1 + n(n+3)/2), which stays below 2^32 for n up to 359.
constexpr size_t kFletcherBlockWords = 359;
// Interleaved sums within a block.
constexpr uint32_t kFletcherLanes = 16;

// Two end-around folds bring any 32-bit sum to 1..0xFFFF when it was non-zero:
// the same residue modulo 0xFFFF, with 0 held as 0xFFFF, that folding after
// every word keeps.
uint32_t FoldFletcherSum(uint32_t sum) {
    sum = (sum & 0xFFFF) + (sum >> 16);
    return (sum & 0xFFFF) + (sum >> 16);
}

}  // namespace

uint32_t Fletcher32(const uint8_t* words, size_t wordCount) {
    uint32_t sum1 = 0xFFFF;
    uint32_t sum2 = 0xFFFF;
    while (wordCount > 0) {
        const uint32_t block = static_cast<uint32_t>(wordCount < kFletcherBlockWords ? wordCount : kFletcherBlockWords);
        // The block's whole rounds of kFletcherLanes words run as that many interleaved
        // Fletcher sums (lane j takes words j, j + lanes, ...), which the compiler can
        // vectorise. Over n words sum1 grows by the plain sum and sum2 by n * sum1 plus
        // each word weighted by the sums it enters (n - i); from the lanes that weight
        // is lanes * sum of b minus sum of j * a. The sums are taken modulo 2^32, and
        // the block length keeps the true sum2 below it, so they are exact.
        const uint32_t rounds = block / kFletcherLanes;
        uint32_t a[kFletcherLanes] = {};
        uint32_t b[kFletcherLanes] = {};
        for (uint32_t r = 0; r < rounds; ++r) {
            const uint8_t* round = words + 2 * kFletcherLanes * size_t{r};
            for (uint32_t j = 0; j < kFletcherLanes; ++j) {
                a[j] += static_cast<uint32_t>(round[2 * j]) | static_cast<uint32_t>(round[2 * j + 1]) << 8;
                b[j] += a[j];
            }
        }
        uint32_t plain = 0;
        uint32_t weighted = 0;
        for (uint32_t j = 0; j < kFletcherLanes; ++j) {
            plain += a[j];
            weighted += kFletcherLanes * b[j] - j * a[j];
        }
        sum2 += rounds * kFletcherLanes * sum1 + weighted;
        sum1 += plain;
        for (uint32_t i = rounds * kFletcherLanes; i < block; ++i) {
            sum1 += static_cast<uint32_t>(words[2 * i]) | static_cast<uint32_t>(words[2 * i + 1]) << 8;
            sum2 += sum1;
        }
        words += 2 * size_t{block};
        wordCount -= block;
        sum1 = FoldFletcherSum(sum1);
        sum2 = FoldFletcherSum(sum2);
    }
    return sum2 << 16 | sum1;
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace rovindel
