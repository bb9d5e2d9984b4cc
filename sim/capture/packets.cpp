/*
 * Builds the three generations' sub-packets as byte vectors, indicator first, each with its check
 * satisfied. The first generation reaches that by choosing spare header bits, the other two by
 * appending an XOR byte. The indicator is left out of the check in each case.
 */
#include "capture/packets.h"

namespace vbench {

uint8_t Version1Check(const uint8_t* pairs) {
    uint8_t check = 0;
    for (int i = 0; i < 10; ++i) {
        const uint8_t a = pairs[2 * i] & 0x1F;
        const uint8_t b = pairs[2 * i + 1] & 0x1F;
        if (i == 0) {
            // In the header word, bits 0-3 fold onto check bits 0-3, bit 4 onto 0, bits 5-8 onto
            // 1-4 and bit 9 onto 4.
            check ^= static_cast<uint8_t>((((b & ~0x0E) ^ (b << 1)) & 0x1E) ^ (a & 0x0F) ^ (a >> 4));
        } else {
            check ^= static_cast<uint8_t>(a ^ b);
        }
    }
    return check;
}

std::vector<uint8_t> Version1Packet(std::array<uint16_t, 10> words) {
    std::vector<uint8_t> out(21);
    out[0] = 0x80;
    auto place = [&] {
        for (int i = 0; i < 10; ++i) {
            out[1 + 2 * i] = static_cast<uint8_t>(words[i] & 0x1F);
            out[2 + 2 * i] = static_cast<uint8_t>((words[i] >> 5) & 0x1F);
        }
    };
    // Header bits 4-8 carry no field: try them until the fold gives 0.
    const uint16_t fixed = words[0] & 0x20F;
    // Each of the five free bits flips a different check bit, so exactly one of the 32 choices
    // gives 0. The mask 0x20F keeps bits 0-3 and 9, the ones the caller decides.
    for (uint16_t free = 0; free < 32; ++free) {
        words[0] = static_cast<uint16_t>(fixed | free << 4);
        place();
        if (Version1Check(out.data() + 1) == 0) return out;
    }
    return out;  // not reached: every fold has a solution
}

std::vector<uint8_t> Version2Packet(uint8_t header, const std::array<uint16_t, 7>& samples, uint16_t value) {
    std::vector<uint8_t> out{0xA5, header};
    for (uint16_t s : samples) {
        out.push_back(static_cast<uint8_t>(s));
        out.push_back(static_cast<uint8_t>(s >> 8));
    }
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
    uint8_t check = 0;
    for (size_t i = 1; i < out.size(); ++i) check ^= out[i];
    out.push_back(check);
    return out;
}

std::vector<uint8_t> Q7740Packet(const Q7740Fields& f) {
    std::vector<uint8_t> out(51, 0);
    out[0] = 0xA5;
    // Offsets in `p` count from the byte after the indicator, so p[1] is out[2]. p[0] and p[48]
    // stay 0.
    uint8_t* p = out.data() + 1;
    p[1] = f.header;
    for (size_t i = 0; i < 20; ++i) {
        p[2 + 2 * i] = static_cast<uint8_t>(f.samples[i] >> 8);
        p[3 + 2 * i] = static_cast<uint8_t>(f.samples[i]);
    }
    p[42] = static_cast<uint8_t>(f.monitored >> 8);
    p[43] = static_cast<uint8_t>(f.monitored);
    p[44] = static_cast<uint8_t>(f.value >> 8);
    p[45] = static_cast<uint8_t>(f.value);
    // The cluster number straddles two bytes: frame 3, cluster 13, group 1 gives 0x0D and 0xA1.
    p[46] = static_cast<uint8_t>((f.frame & 0x1F) << 2 | (f.cluster >> 3 & 0x03));
    p[47] = static_cast<uint8_t>((f.cluster & 0x07) << 5 | (f.group & 0x1F));
    uint8_t check = 0;
    for (size_t i = 0; i < 49; ++i) check ^= p[i];
    p[49] = check;
    return out;
}

}  // namespace vbench
