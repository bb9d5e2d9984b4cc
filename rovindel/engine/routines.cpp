#include "rovindel/engine/routines.h"

namespace rovindel {

uint32_t Fletcher32(const uint8_t* words, size_t wordCount) {
    uint32_t sum1 = 0xFFFF;
    uint32_t sum2 = 0xFFFF;
    for (size_t i = 0; i < wordCount; ++i) {
        uint32_t word = static_cast<uint32_t>(words[2 * i]) | static_cast<uint32_t>(words[2 * i + 1]) << 8;
        sum1 += word;
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 += sum1;
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    return sum2 << 16 | sum1;
}

uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace rovindel
