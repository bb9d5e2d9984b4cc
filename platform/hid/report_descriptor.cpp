/*
 * Walks the items of a HID report descriptor once and builds capability lists, report lengths and
 * link-collection trees from them. Run passes global and local items to Global and Local, which
 * change the parser's state; a main item then uses that state to open or close a collection or to
 * lay out report fields. Global state lasts until it is changed or popped, while local state is
 * cleared once a main item has used it. The first error ends the walk through Fail. The lookups at
 * the top serve callers after parsing.
 */
#include "platform/hid/report_descriptor.h"

#include "platform/hid/descriptor_items.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

namespace platform {

// Binary search needs ascending IDs, which MainData keeps up by inserting each new ID at its lower
// bound.
bool HidCollectionCaps::HasReportId(HidReportKind kind, uint8_t id) const {
    const auto& ids = reportIds[static_cast<size_t>(kind)];
    return std::binary_search(ids.begin(), ids.end(), id);
}

// An ID and its length share one position in the two lists. With IDs 1 and 4 and lengths 9 and 3,
// ID 4 is found at position 1 and gives 3; ID 2 lands on 4, differs and gives 0.
uint16_t HidCollectionCaps::ReportIdByteLength(HidReportKind kind, uint8_t id) const {
    const size_t k = static_cast<size_t>(kind);
    const auto& ids = reportIds[k];
    const auto pos = std::lower_bound(ids.begin(), ids.end(), id);
    if (pos == ids.end() || *pos != id) return 0;
    const auto& lengths = reportIdByteLength[k];
    if (lengths.size() != ids.size()) return reportByteLength[k];
    return lengths[static_cast<size_t>(pos - ids.begin())];
}

namespace {

constexpr uint16_t kNone = 0xFFFF;

struct GlobalState {
    uint16_t usagePage = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    int32_t unitExponent = 0;
    uint32_t unit = 0;
    uint32_t reportSize = 0;
    uint32_t reportId = 0;
    uint32_t reportCount = 0;
};

// One usage or usage range waiting for its main item. Without its own page it takes the usage page
// in force when the main item comes, not the one in force when the usage was declared.
struct UsageEntry {
    bool hasPage = false;  // a 4-byte usage carries its own page
    uint16_t page = 0;
    uint16_t min = 0;
    uint16_t max = 0;
    bool isRange = false;
};

// usages holds finished entries in declaration order, while haveMin and haveMax track a half-read
// pair. The item sizes are kept because size 4 is what tells that a raw value has a page in its
// high half.
struct LocalState {
    std::vector<UsageEntry> usages;
    bool haveMin = false;
    bool haveMax = false;
    uint32_t usageMin = 0;  // raw item data: may carry a page in the high half
    uint32_t usageMax = 0;
    size_t minSize = 0;
    size_t maxSize = 0;
};

struct Parser {
    std::span<const uint8_t> bytes;
    HidReportDescriptor result;
    HidDescriptorError error;

    GlobalState global;
    std::vector<GlobalState> globalStack;
    LocalState local;
    // Link-collection nodes open from the top-level collection inwards.
    std::vector<uint16_t> openNodes;
    size_t totalCaps = 0;
    size_t totalNodes = 0;
    // Set by a main item read while the report ID is 0. Run tests it at the end, because a report
    // ID item may still follow.
    bool sawIdZero = false;
    // Bits so far per (collection, kind, report ID).
    std::map<std::tuple<size_t, size_t, uint8_t>, uint32_t> reportBits;

    bool Fail(size_t offset, std::string message) {
        error.offset = offset;
        error.message = std::move(message);
        return false;
    }

    HidCollectionCaps& Current() { return result.collections.back(); }

    // Item data is little-endian: bytes 34 12 give 0x1234, and no bytes give 0. More than 4 bytes
    // would shift past the width of the result.
    static uint32_t Unsigned(std::span<const uint8_t> data) {
        uint32_t v = 0;
        for (size_t i = 0; i < data.size(); ++i) v |= static_cast<uint32_t>(data[i]) << (8 * i);
        return v;
    }

    // The sign bit is that of the item's own size: the single byte FF gives -1, while FF 00 gives
    // 255.
    static int32_t Signed(std::span<const uint8_t> data) {
        const uint32_t v = Unsigned(data);
        switch (data.size()) {
            case 1:
                return static_cast<int8_t>(v);
            case 2:
                return static_cast<int16_t>(v);
            case 4:
                return static_cast<int32_t>(v);
            default:
                return 0;
        }
    }

    void ResetLocal() { local = LocalState{}; }

    void AddUsage(uint32_t raw, size_t size) {
        UsageEntry e;
        if (size == 4) {
            e.hasPage = true;
            e.page = static_cast<uint16_t>(raw >> 16);
        }
        e.min = e.max = static_cast<uint16_t>(raw);
        local.usages.push_back(e);
    }

    // Turns the pending minimum and maximum into one range entry. One page serves both ends, taken
    // from the minimum if that has 4 bytes, otherwise from the maximum: a 2-byte minimum 0x0001
    // with a 4-byte maximum 0x00090008 gives page 9, usages 1 to 8. Ends given in reverse are
    // swapped, so max - min in MainData cannot go negative.
    void FlushRange() {
        UsageEntry e;
        if (local.minSize == 4 || local.maxSize == 4) {
            e.hasPage = true;
            e.page = static_cast<uint16_t>((local.minSize == 4 ? local.usageMin : local.usageMax) >> 16);
        }
        e.min = static_cast<uint16_t>(local.usageMin);
        e.max = static_cast<uint16_t>(local.usageMax);
        e.isRange = true;
        if (e.max < e.min) std::swap(e.min, e.max);
        local.usages.push_back(e);
        local.haveMin = local.haveMax = false;
    }

    // Opens a node and makes it the target of the main items that follow. With no node open it
    // starts a new top-level collection, whose node 0 stands for itself; otherwise the node goes
    // under the innermost open one.
    bool Collection(size_t offset, uint32_t type) {
        if (openNodes.size() >= kHidMaxNesting) return Fail(offset, "collections nested too deeply");
        if (totalNodes >= kHidMaxLinkCollections) return Fail(offset, "too many collections");
        ++totalNodes;
        HidLinkCollection node;
        node.collectionType = static_cast<uint8_t>(type);
        if (!local.usages.empty()) {
            const UsageEntry& u = local.usages.front();
            node.usagePage = u.hasPage ? u.page : global.usagePage;
            node.usage = u.min;
        } else {
            node.usagePage = global.usagePage;
        }
        if (openNodes.empty()) {
            HidCollectionCaps tlc;
            tlc.usagePage = node.usagePage;
            tlc.usage = node.usage;
            tlc.linkCollections.push_back(node);
            result.collections.push_back(std::move(tlc));
            openNodes.push_back(0);
        } else {
            auto& nodes = Current().linkCollections;
            const uint16_t index = static_cast<uint16_t>(nodes.size());
            const uint16_t parent = openNodes.back();
            node.parent = parent;
            nodes.push_back(node);
            // Taken after push_back, since that may move the nodes and leave an earlier reference
            // dangling.
            HidLinkCollection& p = nodes[parent];
            ++p.numberOfChildren;
            if (p.firstChild == kNone) {
                p.firstChild = index;
            } else {
                // Children form a linked list in declaration order, so the new one goes behind the
                // last. If node 0 has children 1 and 3 and node 4 is added, the walk goes from 1
                // to 3 and sets the nextSibling of 3 to 4.
                uint16_t last = p.firstChild;
                while (nodes[last].nextSibling != kNone) last = nodes[last].nextSibling;
                nodes[last].nextSibling = index;
            }
            openNodes.push_back(index);
        }
        ResetLocal();
        return true;
    }

    bool EndCollection(size_t offset) {
        if (openNodes.empty()) return Fail(offset, "end collection without a collection");
        openNodes.pop_back();
        ResetLocal();
        return true;
    }

    bool CountCaps(size_t offset) {
        if (++totalCaps > kHidMaxCaps) return Fail(offset, "too many capabilities");
        return true;
    }

    // Fills the fields that button and value capabilities share. It needs an open collection,
    // which MainData has checked, because openNodes.back() is the node the capability is filed
    // under.
    template <typename Caps>
    void FillCommon(Caps& c, uint32_t flags, uint32_t bitOffset, const UsageEntry& u) {
        const HidLinkCollection& node = Current().linkCollections[openNodes.back()];
        c.reportId = static_cast<uint8_t>(global.reportId);
        c.usagePage = u.hasPage ? u.page : global.usagePage;
        c.isRange = u.isRange;
        c.usageMin = u.min;
        c.usageMax = u.max;
        c.linkCollection = openNodes.back();
        c.linkUsagePage = node.usagePage;
        c.linkUsage = node.usage;
        c.isAbsolute = (flags & 0x04) == 0;
        c.bitField = static_cast<uint16_t>(flags);
        c.bitOffset = bitOffset;
    }

    // Works in two stages: the item's bits are added to the running length of its report, then its
    // usages become capabilities. Padding goes through the first stage too, because later fields
    // are placed by the running count.
    bool MainData(size_t offset, size_t kindIndex, uint32_t flags) {
        if (openNodes.empty()) return Fail(offset, "main item outside any collection");
        if (global.reportSize > 0xFFFF || global.reportCount > 0xFFFF)
            return Fail(offset, "report size or count too large");
        if (global.reportId == 0) sawIdZero = true;
        const uint8_t id = static_cast<uint8_t>(global.reportId);
        auto& bits = reportBits[{result.collections.size() - 1, kindIndex, id}];
        const uint64_t fieldBits = static_cast<uint64_t>(global.reportSize) * global.reportCount;
        const uint64_t endBits = bits + fieldBits;
        // One byte of the bound is kept for the report ID, so at most 16382 * 8 = 131056 data bits
        // pass, and the byte lengths below fit in 16 bits.
        if (endBits > (kHidMaxReportBytes - 1) * 8) return Fail(offset, "report too long");
        const uint32_t bitOffset = bits;
        bits = static_cast<uint32_t>(endBits);

        HidCollectionCaps& tlc = Current();
        auto& ids = tlc.reportIds[kindIndex];
        auto& idLengths = tlc.reportIdByteLength[kindIndex];
        auto pos = std::lower_bound(ids.begin(), ids.end(), id);
        // Kept as a number because the insert into ids invalidates pos, and the length must go to
        // the same place in the parallel list.
        const auto at = pos - ids.begin();
        // Rounded up to bytes, plus the ID byte: 20 bits give 27 / 8 = 3, plus 1 = 4.
        const uint64_t length = (endBits + 7) / 8 + 1;
        if (pos == ids.end() || *pos != id) {
            ids.insert(pos, id);
            idLengths.insert(idLengths.begin() + at, static_cast<uint16_t>(length));
        } else {
            idLengths[static_cast<size_t>(at)] =
                std::max<uint16_t>(idLengths[static_cast<size_t>(at)], static_cast<uint16_t>(length));
        }
        tlc.reportByteLength[kindIndex] =
            std::max<uint16_t>(tlc.reportByteLength[kindIndex], static_cast<uint16_t>(length));

        const bool constant = (flags & 0x01) != 0;
        const bool variable = (flags & 0x02) != 0;
        // Padding and empty fields give no capability, but their local items must still be cleared
        // or they would leak into the next main item.
        if (constant || global.reportCount == 0 || global.reportSize == 0) {
            ResetLocal();
            return true;
        }
        if (local.haveMin && local.haveMax) FlushRange();
        std::vector<UsageEntry> usages = std::move(local.usages);
        // The default entry has usage 0 and no page, so FillCommon gives it the global usage page.
        if (usages.empty()) usages.push_back(UsageEntry{});
        if (usages.size() > kHidMaxUsagesPerItem) return Fail(offset, "too many usages for one item");

        if (!variable) {
            // An array: the fields are selectors of any of the usages.
            for (const UsageEntry& u : usages) {
                if (!CountCaps(offset)) return false;
                HidButtonCaps c;
                FillCommon(c, flags, bitOffset, u);
                c.isArray = true;
                c.reportSize = static_cast<uint16_t>(global.reportSize);
                c.reportCount = static_cast<uint16_t>(global.reportCount);
                c.logicalMin = global.logicalMin;
                c.logicalMax = global.logicalMax;
                tlc.buttonCaps[kindIndex].push_back(c);
            }
            ResetLocal();
            return true;
        }

        uint32_t field = 0;
        // Fields are dealt to the usages in order. With 8 fields and a single usage, a range of 3
        // and another single usage, the parts are 1, 3 and the remaining 4 fields, starting at
        // fields 0, 1 and 4. Usages left when no field remains give no capability: 2 fields with 5
        // single usages give two.
        for (size_t i = 0; i < usages.size() && field < global.reportCount; ++i) {
            const UsageEntry& u = usages[i];
            const uint32_t left = global.reportCount - field;
            uint32_t covered = u.isRange ? static_cast<uint32_t>(u.max - u.min) + 1 : 1;
            // The last usage takes every field left over.
            covered = (i + 1 == usages.size()) ? left : std::min(covered, left);
            const uint32_t fieldOffset = bitOffset + field * global.reportSize;
            if (!CountCaps(offset)) return false;
            if (global.reportSize == 1) {
                HidButtonCaps c;
                FillCommon(c, flags, fieldOffset, u);
                c.reportSize = 1;
                c.reportCount = static_cast<uint16_t>(covered);
                c.logicalMin = global.logicalMin;
                c.logicalMax = global.logicalMax;
                tlc.buttonCaps[kindIndex].push_back(c);
            } else {
                HidValueCaps c;
                FillCommon(c, flags, fieldOffset, u);
                c.hasNull = (flags & 0x40) != 0;
                c.bitSize = static_cast<uint16_t>(global.reportSize);
                c.reportCount = static_cast<uint16_t>(covered);
                c.logicalMin = global.logicalMin;
                c.logicalMax = global.logicalMax;
                c.physicalMin = global.physicalMin;
                c.physicalMax = global.physicalMax;
                c.units = global.unit;
                c.unitExponent = global.unitExponent;
                tlc.valueCaps[kindIndex].push_back(c);
            }
            field += covered;
        }
        ResetLocal();
        return true;
    }

    bool Main(size_t offset, uint8_t tag, std::span<const uint8_t> data) {
        const uint32_t v = Unsigned(data);
        switch (tag) {
            case 0x8:
                return MainData(offset, 0, v);
            case 0x9:
                return MainData(offset, 1, v);
            case 0xB:
                return MainData(offset, 2, v);
            case 0xA:
                return Collection(offset, v & 0xFF);
            case 0xC:
                return EndCollection(offset);
            default:
                return Fail(offset, "unknown main item");
        }
    }

    bool Global(size_t offset, uint8_t tag, std::span<const uint8_t> data) {
        const uint32_t v = Unsigned(data);
        switch (tag) {
            case 0x0:
                global.usagePage = static_cast<uint16_t>(v);
                return true;
            case 0x1:
                global.logicalMin = Signed(data);
                return true;
            case 0x2:
                global.logicalMax = Signed(data);
                return true;
            case 0x3:
                global.physicalMin = Signed(data);
                return true;
            case 0x4:
                global.physicalMax = Signed(data);
                return true;
            // A one-byte value below 16 is read as a nibble: 0x0E gives 14 - 16 = -2 and 0x03
            // gives 3. Other values use the sign of the item's size, so 0xFE in one byte also
            // gives -2.
            case 0x5:
                // Commonly a 4-bit two's-complement nibble.
                global.unitExponent = (data.size() == 1 && v < 16)
                                          ? (v >= 8 ? static_cast<int32_t>(v) - 16 : static_cast<int32_t>(v))
                                          : Signed(data);
                return true;
            case 0x6:
                global.unit = v;
                return true;
            case 0x7:
                global.reportSize = v;
                return true;
            case 0x8:
                // 0 stands for no report ID in the parser's state, so a declared 0 could not be
                // told from none.
                if (v == 0 || v > 0xFF) return Fail(offset, "report ID out of range");
                global.reportId = v;
                result.usesReportIds = true;
                return true;
            case 0x9:
                global.reportCount = v;
                return true;
            case 0xA:
                if (globalStack.size() >= kHidMaxNesting) return Fail(offset, "push nested too deeply");
                globalStack.push_back(global);
                return true;
            case 0xB:
                if (globalStack.empty()) return Fail(offset, "pop without push");
                global = globalStack.back();
                globalStack.pop_back();
                return true;
            default:
                return Fail(offset, "unknown global item");
        }
    }

    // Minimum and maximum may come in either order; the pair becomes a range when the second
    // arrives, which keeps ranges and single usages in declaration order for MainData. A minimum
    // repeated before its maximum replaces the first.
    bool Local(size_t offset, uint8_t tag, std::span<const uint8_t> data) {
        const uint32_t v = Unsigned(data);
        const bool full = local.usages.size() >= kHidMaxUsagesPerItem;
        switch (tag) {
            case 0x0:
                if (full) return Fail(offset, "too many usages for one item");
                AddUsage(v, data.size());
                return true;
            case 0x1:
                local.haveMin = true;
                local.usageMin = v;
                local.minSize = data.size();
                break;
            case 0x2:
                local.haveMax = true;
                local.usageMax = v;
                local.maxSize = data.size();
                break;
            default:
                // Designators, strings and delimiters do not change the capabilities.
                return true;
        }
        if (local.haveMin && local.haveMax) {
            if (full) return Fail(offset, "too many usages for one item");
            FlushRange();
        }
        return true;
    }

    bool Run() {
        if (bytes.size() > kHidMaxDescriptorBytes) return Fail(0, "descriptor too long");
        size_t pos = 0;
        HidItem item;
        for (;;) {
            // Kept because ReadHidItem moves pos past the item, while errors point at its first
            // byte.
            const size_t offset = pos;
            const HidItemRead read = ReadHidItem(bytes, pos, item);
            if (read == HidItemRead::kEnd) break;
            if (read == HidItemRead::kTruncated)
                return Fail(offset, bytes[offset] == 0xFE ? "truncated long item" : "truncated item");
            // Long items: none are defined; skipped.
            if (item.isLong) continue;
            const std::span<const uint8_t> data = item.data;
            const uint8_t tag = item.tag;
            bool ok = true;
            switch (item.type) {
                case 0:
                    ok = Main(offset, tag, data);
                    break;
                case 1:
                    ok = Global(offset, tag, data);
                    break;
                case 2:
                    ok = Local(offset, tag, data);
                    break;
                default:
                    break;  // reserved short items: skipped
            }
            if (!ok) return false;
        }
        // These rules can be judged only once the input has ended, so they give the descriptor's
        // size as the offset.
        if (!openNodes.empty()) return Fail(bytes.size(), "collection not closed");
        if (result.collections.empty()) return Fail(bytes.size(), "no top-level collection");
        if (result.usesReportIds && sawIdZero)
            return Fail(bytes.size(), "main item without report ID in a descriptor that uses report IDs");
        return true;
    }
};

}  // namespace

bool ParseHidReportDescriptor(std::span<const uint8_t> bytes, HidReportDescriptor& out,
                              HidDescriptorError* error) {
    out = HidReportDescriptor{};
    Parser parser;
    parser.bytes = bytes;
    if (!parser.Run()) {
        if (error) *error = std::move(parser.error);
        return false;
    }
    out = std::move(parser.result);
    return true;
}

}  // namespace platform
