/*
 * Rebuilds host commands from single bytes. Each decoder keeps its partial state between Feed
 * calls and returns a value on the byte that completes one, so bytes must be fed in arrival order,
 * one decoder per stream. First-generation items are checked by their inverted copy, six-byte
 * packets by bit patterns per position and by parity.
 */
#include "capture/commands.h"

#include <bit>

namespace vbench {

std::optional<Version1Item> Version1ItemDecoder::Feed(uint8_t byte) {
    if (byte & 0x80) {
        lead_ = byte;
        return std::nullopt;
    }
    if (!lead_) return std::nullopt;
    // Bytes 0x81 0x25 give w = 0xA5: item 5, inverted copy 0xA, high bits 0, so it is a sequence's
    // first item.
    const unsigned w = (*lead_ & 0x07u) << 7 | byte;
    lead_.reset();
    const uint8_t item = w & 0x0F;
    if (((w >> 4) & 0x0F) != (~item & 0x0Fu)) return std::nullopt;
    const unsigned high = w >> 8;
    if (high != 0 && high != 3) return std::nullopt;
    return Version1Item{item, high == 0};
}

namespace {

bool Fits(int position, uint8_t b) {
    switch (position) {
        case 0: return (b & 0xFC) == 0xC0;
        case 1: return (b & 0xC0) == 0x80;
        case 3: return (b & 0xFC) == 0xC4;
        case 4: return (b & 0xC0) == 0x80;
        default: return (b & 0x80) == 0;
    }
}

}  // namespace

std::optional<CommandPacketFields> CommandPacketDecoder::Feed(uint8_t byte) {
    // A misfit byte drops the partial packet but may itself open the next one, so it is tried
    // again at position 0.
    if (!Fits(have_, byte)) {
        have_ = 0;
        if (!Fits(0, byte)) return std::nullopt;
    }
    bytes_[have_++] = byte;
    if (have_ < 6) return std::nullopt;
    have_ = 0;
    const uint8_t* b = bytes_;
    CommandPacketFields f;
    f.command = (b[1] >> 4) & 0x03;
    const int ones = std::popcount(static_cast<unsigned>(b[0] & 0x07)) + std::popcount(static_cast<unsigned>(b[1] & 0x3F)) +
                     std::popcount(static_cast<unsigned>(b[2] & 0x7F)) + std::popcount(static_cast<unsigned>(b[3] & 0x07)) +
                     std::popcount(static_cast<unsigned>(b[4] & 0x3F)) + std::popcount(static_cast<unsigned>(b[5] & 0x7F));
    // Bad parity is reported, not dropped. C0 92 20 C4 80 00 has 2+1+1 = 4 ones, so it passes.
    f.parity_ok = (ones & 1) == 0;
    f.value = static_cast<uint16_t>((b[5] & 0x7F) | (b[4] & 0x3F) << 7 | (b[3] & 0x03) << 13);
    if (f.command != 0) {
        f.value |= static_cast<uint16_t>((b[0] & 0x02) << 14);
        const unsigned field = (b[1] & 0x0Fu) << 7 | (b[2] & 0x7Fu);
        // The address is sent offset by 256: the same bytes give field 0x120, hence register 0x20.
        f.address = static_cast<uint16_t>(field - 256u);
    }
    return f;
}

}  // namespace vbench
