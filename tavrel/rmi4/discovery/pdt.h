#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace RMI4::Discovery {

// One 6-byte classic PDT entry as the device holds it.
struct PdtEntry {
    uint8_t queryBase = 0;
    uint8_t commandBase = 0;
    uint8_t controlBase = 0;
    uint8_t dataBase = 0;
    uint8_t info = 0;  // bits 0-2 interrupt sources, bits 5-6 version
    uint8_t number = 0;

    static PdtEntry FromBytes(const uint8_t* bytes) {
        return {bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]};
    }
    uint8_t InterruptCount() const { return info & 0x07; }
    uint8_t Version() const { return (info >> 5) & 0x03; }
};

// A register-group descriptor of a descriptor-style PDT.
struct RegisterGroupDescriptor {
    bool packet = false;
    uint8_t kind = 0;  // 0 data, 1 command, 2 query, anything else control
    uint8_t address = 0;
    uint16_t count = 0;
};

// A function descriptor of a descriptor-style PDT with its register groups.
struct FunctionDescriptor {
    uint8_t number = 0;
    uint8_t info = 0;  // bits 0-2 interrupt sources, bits 5-6 version
    uint8_t page = 0;
    std::vector<RegisterGroupDescriptor> groups;

    uint8_t InterruptCount() const { return info & 0x07; }
    uint8_t Version() const { return (info >> 5) & 0x03; }
};

// What one page's PDT holds, kept for one discovery.
struct PageRecord {
    enum Style : uint8_t { kClassic = 0, kDescriptor = 1 };
    uint8_t page = 0;
    Style style = kClassic;
    std::vector<PdtEntry> entries;
    std::vector<FunctionDescriptor> descriptors;
};

// Where the PDT sits on every page.
inline constexpr uint8_t kPdtProperties = 0xEF;
inline constexpr uint8_t kPdtFirstEntry = 0xE9;
inline constexpr uint8_t kPdtEntrySize = 6;
inline constexpr int kPdtMaxEntries = 39;
// A descriptor-style block describes each function once: a block with more
// descriptors than there are function numbers is no module's.
inline constexpr size_t kPdtMaxDescriptors = 256;
inline constexpr uint8_t kDescriptorStyleBit = 0x80;
inline constexpr uint8_t kBootloaderOnlyFunction = 0x35;

}  // namespace RMI4::Discovery
