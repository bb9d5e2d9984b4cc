/*
 * Folds each byte pair into a 5-bit check term.
 */
#include "tplxapi/capture/protocol/packets.h"

uint8_t ResponsePacketVersion1::CheckContribution(size_t index, uint8_t a, uint8_t b) {
    const uint8_t a5 = a & 0x1F;
    const uint8_t b5 = b & 0x1F;
    if (index != 0) return a5 ^ b5;
    // The first pair folds differently: a5 0x13 and b5 0x05 give 0x0A ^ 0x03 ^ 0x01 = 0x08.
    return static_cast<uint8_t>((((b5 & ~0x0E) ^ (b5 << 1)) & 0x1E) ^ (a5 & 0x0F) ^ (a5 >> 4));
}
