#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Sub-packets as the adapters send them, indicator first, built from the documented
// layouts alone.
namespace vbench {

// First generation: indicator 0x80, ten 10-bit words as byte pairs (A = bits 0-4,
// B = bits 5-9). The free header bits 4-8 are chosen so the check fold is 0.
std::vector<uint8_t> Version1Packet(std::array<uint16_t, 10> words);
// The fold a reader applies to the twenty bytes; 0 for a good packet.
uint8_t Version1Check(const uint8_t* pairs);

// Second generation: 0xA5, header, seven little-endian samples, a little-endian
// value, and the byte that makes the XOR of the 18 bytes 0.
std::vector<uint8_t> Version2Packet(uint8_t header, const std::array<uint16_t, 7>& samples, uint16_t value);

// Q7740: 0xA5 and 50 bytes: header at 1, twenty big-endian samples at 2, the
// monitored value at 42, the response value at 44, frame/cluster/group at 46-47,
// the check byte at 49.
struct Q7740Fields {
    uint8_t header = 0;
    std::array<uint16_t, 20> samples{};
    uint16_t monitored = 0;
    uint16_t value = 0;
    uint8_t frame = 0;    // 0-31
    uint8_t cluster = 0;  // 0-31
    uint8_t group = 0;    // 0-31
};
std::vector<uint8_t> Q7740Packet(const Q7740Fields& fields);

}  // namespace vbench
