#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// The sub-packets of the three adapter generations, as the bytes after the packet
// indicator. Fields are taken byte by byte: the second generation is little-endian,
// the Q7740 big-endian.

// First generation: ten 10-bit words, each sent as two bytes A, B.
struct ResponsePacketVersion1 {
    static constexpr size_t kWords = 10;
    static constexpr size_t kBytes = 2 * kWords;
    std::array<uint16_t, kWords> words{};

    static uint16_t Word(uint8_t a, uint8_t b) { return static_cast<uint16_t>((b & 0x1F) << 5 | (a & 0x1F)); }
    // What the pair at `index` adds to the packet's check; the ten XOR to 0.
    static uint8_t CheckContribution(size_t index, uint8_t a, uint8_t b);

    bool IsResponse() const { return (words[0] & 0x200) != 0; }
    uint8_t ResponseCode() const { return words[0] & 0x0F; }
    uint8_t Channel() const { return words[0] & 0x03; }
    // Data: no response flag, or a response whose code has bits 3 and 2 clear.
    bool IsData() const { return !IsResponse() || (words[0] & 0x0C) == 0; }
    uint16_t Sample(size_t i) const { return words[1 + i]; }  // i < 9
    uint8_t ResponseByte(size_t i) const { return static_cast<uint8_t>(words[1 + i]); }  // i < 3
};

// Second generation: header, seven samples, a value, a check byte (18 bytes).
struct ResponsePacketVersion2 {
    static constexpr size_t kBytes = 18;
    static constexpr size_t kSamples = 7;
    std::array<uint8_t, kBytes> bytes{};

    bool IsResponse() const { return (bytes[0] & 0x80) != 0; }
    uint8_t StatusCode() const { return (bytes[0] >> 4) & 0x07; }
    uint8_t Channel() const { return bytes[0] & 0x03; }
    uint16_t Sample(size_t i) const { return static_cast<uint16_t>(bytes[1 + 2 * i] | bytes[2 + 2 * i] << 8); }
    uint16_t Value() const { return static_cast<uint16_t>(bytes[15] | bytes[16] << 8); }
};

// Q7740: 50 bytes with twenty samples, frame, cluster and group fields.
struct ResponsePacketQ7740 {
    static constexpr size_t kBytes = 50;
    static constexpr size_t kSamples = 20;
    std::array<uint8_t, kBytes> bytes{};

    bool IsResponse() const { return (bytes[1] & 0x80) != 0; }
    uint8_t StatusCode() const { return (bytes[1] >> 4) & 0x07; }
    uint8_t Channel() const { return bytes[1] & 0x03; }
    uint16_t Sample(size_t i) const { return BigEndian(2 + 2 * i); }
    uint16_t MonitoredValue() const { return BigEndian(42); }
    uint16_t Value() const { return BigEndian(44); }
    uint8_t FrameIndex() const { return (bytes[46] >> 2) & 0x1F; }
    uint8_t ClusterIndex() const { return static_cast<uint8_t>((bytes[46] & 0x03) << 3 | bytes[47] >> 5); }
    uint8_t Group() const { return bytes[47] & 0x1F; }

  private:
    uint16_t BigEndian(size_t at) const { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }
};
