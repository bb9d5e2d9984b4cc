#pragma once

// Writes flat image files from their documented layout, independently of the
// reader under test: a 256-byte header, the firmware and configuration areas,
// and for versions 5 and 6 the page presence map and page images.

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace imagetest {

inline void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Fletcher-32 word by word: both sums start at 0xFFFF and fold their carry back.
inline uint32_t WriterFletcher32(const uint8_t* bytes, size_t wordCount) {
    uint32_t sum1 = 0xFFFF, sum2 = 0xFFFF;
    for (size_t i = 0; i < wordCount; ++i) {
        sum1 += uint32_t{bytes[2 * i]} | (uint32_t{bytes[2 * i + 1]} << 8);
        sum1 = (sum1 & 0xFFFF) + (sum1 >> 16);
        sum2 += sum1;
        sum2 = (sum2 & 0xFFFF) + (sum2 >> 16);
    }
    return (sum2 << 16) | sum1;
}

// Stores the checksum of bytes 4.. at offset 0 (a trailing odd byte is outside it).
inline void FixChecksum(std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return;
    PutU32(bytes, 0, WriterFletcher32(bytes.data() + 4, (bytes.size() - 4) / 2));
}

inline uint32_t LockdownSizeOf(uint8_t version) {
    if (version == 2) return 48;
    if (version == 3 || version == 4) return 64;
    if (version == 5 || version == 6) return 80;
    return 0;
}

using Descriptor = std::array<uint8_t, 16>;

// A descriptor with a tag, the pull-up byte, attention pin and flags, and the
// address or mode byte; the rest zero.
inline Descriptor MakeDescriptor(const std::string& tag, uint8_t pullUps = 0, uint8_t attentionPin = 0xFF,
                                 uint8_t attentionFlags = 0, uint8_t address = 0, uint8_t byte11 = 0) {
    Descriptor d{};
    std::memcpy(d.data(), tag.data(), std::min<size_t>(tag.size(), 16));
    if (tag.size() <= 3) {
        d[3] = pullUps;
        d[4] = attentionPin;
        d[5] = attentionFlags;
    }
    if (tag.size() <= 10) d[10] = address;
    if (tag.size() <= 11) d[11] = byte11;
    return d;
}

// A HID-over-USB descriptor for the bench's HID modules: product id 0x0001,
// revision 0x0100.
inline Descriptor BenchHidUsbDescriptor() {
    Descriptor d = MakeDescriptor("HID");
    d[7] = 0x01;
    d[8] = 0x01;
    return d;
}

struct FlatImage {
    uint8_t version = 5;
    bool identification = true;  // flag bit 0
    std::vector<uint8_t> firmware = std::vector<uint8_t>(64, 0xA1);
    std::vector<uint8_t> config = std::vector<uint8_t>(32, 0xC2);
    Descriptor bootloaderDescriptor = MakeDescriptor("I2C", 1, 3, 0x04, 0x2C);
    Descriptor uiDescriptor = MakeDescriptor("I2C", 1, 3, 0x06, 0x20);
    uint8_t lockdownFill = 0x5D;  // lockdown bytes are fill + index
    std::array<uint8_t, 4> generalHeader = {0x11, 0x22, 0x33, 0x44};
    std::string productId = "PR1234567-TOOLID";  // 16 bytes
    uint32_t buildId = 1527000;
    std::vector<uint8_t> extra;  // flag bit 1 when not empty; placed at the end
    std::map<int, std::array<uint8_t, 256>> pages;  // versions 5 and 6
    uint8_t presentMark = 1;     // the map byte of a present page (any non-zero)

    std::vector<uint8_t> Write() const {
        std::vector<uint8_t> bytes(256, 0);
        bytes[6] = static_cast<uint8_t>((identification ? 1 : 0) | (extra.empty() ? 0 : 2));
        bytes[7] = version;
        PutU32(bytes, 8, static_cast<uint32_t>(firmware.size()));
        PutU32(bytes, 12, static_cast<uint32_t>(config.size()));
        if (identification) {
            std::memcpy(&bytes[26], generalHeader.data(), 4);
            std::memcpy(&bytes[48], productId.data(), std::min<size_t>(productId.size(), 16));
            PutU32(bytes, 80, buildId);
        }
        const uint32_t lockdown = LockdownSizeOf(version);
        if (lockdown != 0) {
            std::memcpy(&bytes[224 - lockdown], bootloaderDescriptor.data(), 16);
            std::memcpy(&bytes[240 - lockdown], uiDescriptor.data(), 16);
            for (uint32_t i = 0; i < lockdown; ++i) bytes[256 - lockdown + i] = static_cast<uint8_t>(lockdownFill + i);
        }
        bytes.insert(bytes.end(), firmware.begin(), firmware.end());
        bytes.insert(bytes.end(), config.begin(), config.end());
        if (version == 5 || version == 6) {
            std::array<uint8_t, 256> map{};
            for (const auto& [page, content] : pages) map[page] = presentMark;
            bytes.insert(bytes.end(), map.begin(), map.end());
            for (const auto& [page, content] : pages) bytes.insert(bytes.end(), content.begin(), content.end());
        }
        if (!extra.empty()) {
            PutU32(bytes, 64, static_cast<uint32_t>(bytes.size()));
            PutU32(bytes, 68, static_cast<uint32_t>(extra.size()));
            bytes.insert(bytes.end(), extra.begin(), extra.end());
        }
        FixChecksum(bytes);
        return bytes;
    }
};

// A page image whose register r holds page + r.
inline std::array<uint8_t, 256> PagePattern(int page) {
    std::array<uint8_t, 256> content{};
    for (int r = 0; r < 256; ++r) content[r] = static_cast<uint8_t>(page + r);
    return content;
}

}  // namespace imagetest
