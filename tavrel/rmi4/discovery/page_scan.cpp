/*
 * Reads the PDT of one page into a PageRecord without building any functions. ScanPage looks at
 * the properties byte first: its style bit sends the page to the descriptor path, which reads the
 * whole block and parses it, and otherwise classic entries are read one by one. The parser checks
 * lengths against the block before it uses the bytes they cover, because they come from the
 * device.
 */
#include "tavrel/rmi4/discovery/page_scan.h"

#include <array>
#include <string>

#include "tavrel/rmi4/exception.h"

namespace RMI4::Discovery {
namespace {

uint16_t Address(uint8_t page, int offset) {
    return static_cast<uint16_t>(page << 8 | offset);
}

uint16_t Le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// L + 4 bytes from the properties byte; L is at offsets 2-3 of the header.
PageRecord ReadDescriptorPage(DeviceReader& reader, uint8_t page, const uint8_t* header) {
    // Reads the four header bytes again, since the parser counts its offsets from the properties
    // byte. L = 20 gives a 24-byte block.
    const uint32_t length = Le16(header + 2) + 4u;
    std::vector<uint8_t> block(length);
    reader.Read(Address(page, kPdtProperties), block.data(), length);
    PageRecord record;
    record.page = page;
    record.style = PageRecord::kDescriptor;
    record.descriptors = ParseDescriptorBlock(block, page);
    return record;
}

// The entries after the first, 6 bytes a read, up to the first zero function.
void ReadClassicEntries(DeviceReader& reader, uint8_t page, PageRecord& record) {
    for (int i = 1; i < kPdtMaxEntries; ++i) {
        std::array<uint8_t, kPdtEntrySize> bytes{};
        // Entries lie downwards from $e9: the second is at $e3 and the last possible one, i = 38,
        // at $05, so the offset stays within the page.
        reader.Read(Address(page, kPdtFirstEntry - kPdtEntrySize * i), bytes.data(), kPdtEntrySize);
        const PdtEntry entry = PdtEntry::FromBytes(bytes.data());
        if (entry.number == 0) break;
        record.entries.push_back(entry);
    }
}

}  // namespace

std::vector<FunctionDescriptor> ParseDescriptorBlock(std::span<const uint8_t> block, uint8_t page) {
    constexpr size_t kHeader = 4, kDescriptorHeader = 6, kGroupSize = 4;
    auto overrun = [page](size_t offset) {
        ThrowDiscoveryException("function descriptor at offset " + std::to_string(offset) +
                                " runs past the PDT block of page " + std::to_string(page));
    };
    std::vector<FunctionDescriptor> descriptors;
    if (block.size() < kHeader) overrun(0);
    // The block has L + 4 bytes, yet the walk can stop at L: a descriptor header takes 6 bytes, so
    // none that starts at L or later would fit.
    const size_t limit = Le16(block.data() + 2);
    size_t offset = kHeader;
    while (offset < limit) {
        if (offset + kDescriptorHeader > block.size()) overrun(offset);
        // Zero-length descriptors pack six bytes each: a 64 KiB block of them
        // would build ten thousand functions, every one but the first a duplicate.
        if (descriptors.size() == kPdtMaxDescriptors) {
            ThrowDiscoveryException("the PDT block of page " + std::to_string(page) + " holds more than " +
                                    std::to_string(kPdtMaxDescriptors) + " function descriptors");
        }
        const uint8_t* at = block.data() + offset;
        const size_t length = Le16(at + 4);
        if (offset + kDescriptorHeader + length > block.size()) overrun(offset);
        FunctionDescriptor descriptor;
        descriptor.number = at[1];
        descriptor.info = at[2];
        // The page comes from the descriptor itself and later forms its register addresses; the
        // page argument serves only the error texts.
        descriptor.page = at[3];
        // Bytes left over after the last whole group are ignored but still stepped over: a length
        // of 10 gives 2 groups and moves offset on by 16.
        for (size_t g = 0; g < length / kGroupSize; ++g) {
            const uint8_t* group = at + kDescriptorHeader + g * kGroupSize;
            descriptor.groups.push_back({(group[0] & 0x80) != 0, static_cast<uint8_t>(group[0] & 0x07), group[1],
                                         Le16(group + 2)});
        }
        descriptors.push_back(std::move(descriptor));
        offset += length + kDescriptorHeader;
    }
    return descriptors;
}

std::optional<PageRecord> ScanPage(DeviceReader& reader, uint8_t page) {
    PageRecord record;
    record.page = page;
    PdtEntry first;
    if (page == 0) {
        std::array<uint8_t, 4> header{};
        reader.Read(Address(0, kPdtProperties), header.data(), header.size());
        // Tested before the first entry is looked at, so a descriptor page gives a record even if
        // it holds no descriptors.
        if (header[0] & kDescriptorStyleBit) return ReadDescriptorPage(reader, 0, header.data());
        std::array<uint8_t, kPdtEntrySize> bytes{};
        for (int i = 0; i < kPdtEntrySize; ++i) reader.Read(Address(0, kPdtFirstEntry + i), &bytes[i], 1);
        first = PdtEntry::FromBytes(bytes.data());
        if (first.number == kBootloaderOnlyFunction) {
            record.entries.push_back(first);
            return record;
        }
    } else {
        // The first entry, the properties byte and the three bytes after it.
        std::array<uint8_t, 10> bytes{};
        reader.Read(Address(page, kPdtFirstEntry), bytes.data(), bytes.size());
        // The read covers $e9 to $f2, so bytes 0-5 are the first entry and bytes 6-9 are the
        // header that starts at $ef.
        if (bytes[6] & kDescriptorStyleBit) return ReadDescriptorPage(reader, page, bytes.data() + 6);
        first = PdtEntry::FromBytes(bytes.data());
    }
    if (first.number == 0) return std::nullopt;
    record.entries.push_back(first);
    ReadClassicEntries(reader, page, record);
    return record;
}

}  // namespace RMI4::Discovery
