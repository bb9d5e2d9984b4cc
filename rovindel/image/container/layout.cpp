#include "rovindel/image/container/layout.h"

#include "rovindel/engine/routines.h"

namespace rovindel {

uint32_t ContainerDescriptor::Get(size_t at) const { return ReadU32(bytes.data() + at); }

void ContainerDescriptor::Put(size_t at, uint32_t value) { PutU32(bytes.data() + at, value); }

void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t ContentChecksum(const uint8_t* bytes, size_t size) {
    if (size % 2 == 0) return Fletcher32(bytes, size / 2);
    // Fletcher32 folds after every word, so the sums of the even part carry on
    // exactly into one more word made of the last byte.
    uint32_t sums = Fletcher32(bytes, size / 2);
    uint32_t sum1 = sums & 0xFFFF, sum2 = sums >> 16;
    sum1 += bytes[size - 1];
    sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
    sum2 += sum1;
    sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    return (sum2 << 16) | sum1;
}

}  // namespace rovindel
