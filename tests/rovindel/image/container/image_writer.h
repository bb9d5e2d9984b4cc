#pragma once

// Writes container image files from their documented layout, independently of
// the reader under test: a 16-byte header, the top-level container at 16 and
// every other container behind it on a 16-byte boundary, each a 32-byte
// descriptor, its extra data and its content.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../flat_image_writer.h"

namespace imagetest {

struct TestContainer {
    uint16_t id = 1;
    std::vector<uint8_t> content;  // for ids 3 and 11: what comes before the child offsets
    std::vector<uint8_t> extra;
    uint8_t flag = 0;
    std::vector<TestContainer> children;  // ids 3 and 11: their offsets follow the content
    size_t spareSlots = 0;                // zero u32 slots after the child offsets
};

// Where children go: behind their parent (as the image serializer writes), or
// before it (as the listing converter does).
enum class Placement { kParentFirst, kChildrenFirst };

struct WrittenContainerImage {
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint16_t, uint32_t>> placed;  // id and descriptor offset, in file order

    uint32_t OffsetOf(uint16_t id, int nth = 0) const {
        for (const auto& [placedId, offset] : placed) {
            if (placedId == id && nth-- == 0) return offset;
        }
        throw std::logic_error("no such container");
    }
};

// Fletcher-32 of a content alone, an odd last byte padded with zero.
inline uint32_t ContentFletcher(const std::vector<uint8_t>& content) {
    std::vector<uint8_t> padded = content;
    if (padded.size() % 2) padded.push_back(0);
    return WriterFletcher32(padded.data(), padded.size() / 2);
}

inline size_t Rounded(size_t size) { return (size + 15) / 16 * 16; }

struct ContainerImageWriter {
    std::vector<TestContainer> topLevel;
    size_t topSpareSlots = 0;
    Placement placement = Placement::kParentFirst;
    std::array<uint8_t, 8> headerBytes{};  // file bytes 4-11 (byte 7 becomes 0x10)

    WrittenContainerImage Write() const {
        TestContainer top;
        top.id = 0;
        top.children = topLevel;
        top.spareSlots = topSpareSlots;
        WrittenContainerImage out;
        out.bytes.assign(16, 0);
        std::memcpy(&out.bytes[4], headerBytes.data(), 8);
        out.bytes[7] = 0x10;
        PutU32(out.bytes, 12, 16);
        // The top-level container comes first at 16 in either placement.
        const size_t topSize = Rounded(32 + top.extra.size() + 4 * (top.children.size() + top.spareSlots));
        size_t cursor = 16 + topSize;
        std::vector<uint32_t> childOffsets;
        for (const TestContainer& child : top.children) childOffsets.push_back(Place(child, cursor, out));
        Emit(top, 16, childOffsets, out);
        std::sort(out.placed.begin(), out.placed.end(),
                  [](const auto& a, const auto& b) { return a.second < b.second; });
        FixChecksum(out.bytes);
        return out;
    }

  private:
    static size_t SizeOf(const TestContainer& c) {
        return Rounded(32 + c.extra.size() + c.content.size() + 4 * (c.children.size() + c.spareSlots));
    }

    // Places a container and its children from `cursor`; its descriptor offset.
    uint32_t Place(const TestContainer& c, size_t& cursor, WrittenContainerImage& out) const {
        std::vector<uint32_t> childOffsets;
        size_t at = 0;
        if (placement == Placement::kParentFirst) {
            at = cursor;
            cursor += SizeOf(c);
            for (const TestContainer& child : c.children) childOffsets.push_back(Place(child, cursor, out));
        } else {
            for (const TestContainer& child : c.children) childOffsets.push_back(Place(child, cursor, out));
            at = cursor;
            cursor += SizeOf(c);
        }
        Emit(c, at, childOffsets, out);
        return static_cast<uint32_t>(at);
    }

    static void Emit(const TestContainer& c, size_t at, const std::vector<uint32_t>& childOffsets,
                     WrittenContainerImage& out) {
        std::vector<uint8_t> content = c.content;
        for (uint32_t offset : childOffsets) {
            for (int i = 0; i < 4; ++i) content.push_back(static_cast<uint8_t>(offset >> (8 * i)));
        }
        content.resize(content.size() + 4 * c.spareSlots, 0);
        const size_t end = at + Rounded(32 + c.extra.size() + content.size());
        if (out.bytes.size() < end) out.bytes.resize(end, 0);
        PutU32(out.bytes, at, ContentFletcher(content));
        out.bytes[at + 4] = static_cast<uint8_t>(c.id);
        out.bytes[at + 5] = static_cast<uint8_t>(c.id >> 8);
        out.bytes[at + 6] = c.flag;
        PutU32(out.bytes, at + 16, static_cast<uint32_t>(c.extra.size()));
        PutU32(out.bytes, at + 20, c.extra.empty() ? 0 : static_cast<uint32_t>(at + 32));
        PutU32(out.bytes, at + 24, static_cast<uint32_t>(content.size()));
        PutU32(out.bytes, at + 28, content.empty() ? 0 : static_cast<uint32_t>(at + 32 + c.extra.size()));
        std::copy(c.extra.begin(), c.extra.end(), out.bytes.begin() + at + 32);
        std::copy(content.begin(), content.end(), out.bytes.begin() + at + 32 + c.extra.size());
        out.placed.emplace_back(c.id, static_cast<uint32_t>(at));
    }
};

// A plain container whose content is `size` bytes of fill + index.
inline TestContainer Area(uint16_t id, size_t size, uint8_t fill) {
    TestContainer c;
    c.id = id;
    for (size_t i = 0; i < size; ++i) c.content.push_back(static_cast<uint8_t>(fill + i));
    return c;
}

inline TestContainer Holding(uint16_t id, std::vector<uint8_t> content) {
    TestContainer c;
    c.id = id;
    c.content = std::move(content);
    return c;
}

// One RMI page's defaults: the page number, 256 u16 counts, then the values of
// each register in register order.
inline std::vector<uint8_t> PageContentBytes(uint8_t page, const std::map<int, std::vector<uint8_t>>& values) {
    std::vector<uint8_t> bytes(513, 0);
    bytes[0] = page;
    for (const auto& [reg, list] : values) {
        bytes[1 + 2 * reg] = static_cast<uint8_t>(list.size());
        bytes[2 + 2 * reg] = static_cast<uint8_t>(list.size() >> 8);
    }
    for (const auto& [reg, list] : values) bytes.insert(bytes.end(), list.begin(), list.end());
    return bytes;
}

inline TestContainer PageContainer(uint8_t page, const std::map<int, std::vector<uint8_t>>& values) {
    TestContainer c;
    c.id = 12;
    c.content = PageContentBytes(page, values);
    return c;
}

// The bootloader container (id 3) with its version and sub-containers.
inline TestContainer Bootloader(uint8_t major, uint8_t minor, std::vector<TestContainer> subs) {
    TestContainer c;
    c.id = 3;
    c.content = {major, minor, 0, 0};
    c.children = std::move(subs);
    return c;
}

inline TestContainer SelfDiscovery(std::vector<TestContainer> pages) {
    TestContainer c;
    c.id = 11;
    c.children = std::move(pages);
    return c;
}

// General information (id 13): package id, revision, build id, 16-byte identifier.
inline TestContainer GeneralInformation(uint16_t package, uint16_t revision, uint32_t buildId,
                                        const std::string& identifier) {
    TestContainer c;
    c.id = 13;
    c.content = {static_cast<uint8_t>(package), static_cast<uint8_t>(package >> 8), static_cast<uint8_t>(revision),
                 static_cast<uint8_t>(revision >> 8)};
    for (int i = 0; i < 4; ++i) c.content.push_back(static_cast<uint8_t>(buildId >> (8 * i)));
    std::vector<uint8_t> id(16, 0);
    std::memcpy(id.data(), identifier.data(), std::min<size_t>(identifier.size(), 16));
    c.content.insert(c.content.end(), id.begin(), id.end());
    return c;
}

inline TestContainer DescriptorContainer(uint16_t id, const Descriptor& descriptor) {
    TestContainer c;
    c.id = id;
    c.content.assign(descriptor.begin(), descriptor.end());
    return c;
}

}  // namespace imagetest
