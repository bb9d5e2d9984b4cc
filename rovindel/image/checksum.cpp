/*
 * Computes an image's checksum over the 16-bit words behind its first four bytes and compares it
 * with the value stored there.
 */
#include "rovindel/image/checksum.h"

#include "rovindel/engine/routines.h"

namespace rovindel {

uint32_t ImageChecksum(const uint8_t* bytes, size_t count) {
    // Without this branch count - 4 would wrap around to a huge size.
    if (count < 4) return Fletcher32(nullptr, 0);
    return Fletcher32(bytes + 4, (count - 4) / 2);
}

bool ImageChecksumMatches(const uint8_t* bytes, size_t count) {
    return bytes != nullptr && count >= 4 && ImageChecksum(bytes, count) == ReadU32(bytes);
}

}  // namespace rovindel
