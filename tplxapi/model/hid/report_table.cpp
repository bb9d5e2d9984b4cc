/*
 * Walks a HID report descriptor item by item and builds a table of reports that can be searched by
 * ID or usage. Global and local items only update a running parse state; an Input, Output or
 * Feature item then copies that state into a field of the newest report. Item order therefore
 * decides which report a field lands in and which values it takes.
 */
#include "tplxapi/model/hid/report_table.h"

#include <array>
#include <new>
#include <optional>
#include <span>

#include "platform/hid/descriptor_items.h"

namespace {

constexpr uint8_t kInput = 0x80, kOutput = 0x90, kFeature = 0xB0;
constexpr uint8_t kCollection = 0xA0, kEndCollection = 0xC0;
// Tag values repeat between item types (0x80 is both Input and Report ID), so check the item's
// type before comparing its tag.
constexpr uint8_t kUsagePage = 0x00, kLogicalMinimum = 0x10, kLogicalMaximum = 0x20;
constexpr uint8_t kReportSize = 0x70, kReportId = 0x80, kReportCount = 0x90;
constexpr uint8_t kUsage = 0x00;

// The latest item value of each tag; a main item before any global item takes 0.
struct ParseState {
    std::array<uint32_t, 13> globals{};  // tags 0x00-0xB0, then one slot for the reserved tags
    std::array<std::optional<uint32_t>, 12> locals{};  // tags 0x00-0xA0, then one slot for the rest
    std::vector<uint8_t> usages;

    uint32_t Global(uint8_t tag) const { return globals[tag >> 4]; }
};

void MainItem(const platform::HidItem& item, ParseState& state, HidReportTable& table) {
    const uint8_t tag = static_cast<uint8_t>(item.tag << 4);
    if (tag == kCollection || tag == kEndCollection) return;
    if (tag != kInput && tag != kOutput && tag != kFeature) {
        // Main items of other tags count as global items of that tag.
        state.globals[item.tag >= 0xC ? 12 : item.tag] = item.Unsigned();
        return;
    }
    auto& reports = table.Reports();
    // Fields that come before any Report ID go into a report with ID -1.
    if (reports.empty()) reports.emplace_back(-1);
    // Globals persist until replaced: size 8, count 4, Input, then count 2, Output gives fields of
    // 32 and 16 bits.
    HidReportField field;
    field.kind = tag;
    field.usagePage = static_cast<uint8_t>(state.Global(kUsagePage));
    field.logicalMinimum = state.Global(kLogicalMinimum);
    field.logicalMaximum = state.Global(kLogicalMaximum);
    field.reportSize = state.Global(kReportSize);
    field.reportCount = state.Global(kReportCount);
    // Bit 0 marks a Constant item, usually padding; its pending usages are dropped below, so they
    // cannot leak into the next field.
    if ((item.Unsigned() & 1) == 0) field.usages = state.usages;
    reports.back().Fields().push_back(std::move(field));
    state.usages.clear();
    // Every local item but Usage (0x00) and Designator Index (0x60) is forgotten.
    for (size_t i = 1; i <= 10; ++i)
        if (i != 6) state.locals[i].reset();
}

}  // namespace

uint32_t HidReport::SizeInBits() const {
    uint64_t bits = 0;
    for (const HidReportField& field : fields_) {
        // The early return keeps the sum below 524280 before each addition, so even the largest
        // 32-bit size times count cannot overflow 64 bits.
        bits += uint64_t{field.reportSize} * field.reportCount;
        if (bits >= kMaxBits) return kMaxBits;
    }
    return static_cast<uint32_t>(bits);
}

// The result points into the table's vector, so adding reports can invalidate it.
const HidReport* HidReportTable::FindReportById(int32_t id) const {
    for (const HidReport& report : reports_)
        if (report.Id() == id) return &report;
    return nullptr;
}

const HidReport* HidReportTable::FindReportByUsage(uint8_t usage) const {
    for (const HidReport& report : reports_)
        for (const HidReportField& field : report.Fields())
            for (uint8_t u : field.usages)
                if (u == usage) return &report;
    return nullptr;
}

std::unique_ptr<HidReportTable> ParseHidReportDescriptor(const uint8_t* bytes, size_t length) {
    try {
        auto table = std::make_unique<HidReportTable>();
        // Null input gives an empty table, which callers can tell from the null returned when
        // memory runs out.
        if (!bytes) return table;
        const std::span<const uint8_t> span(bytes, length);
        ParseState state;
        size_t pos = 0;
        platform::HidItem item;
        while (platform::ReadHidItem(span, pos, item) == platform::HidItemRead::kItem) {
            if (item.type == 3) break;
            const uint32_t value = item.Unsigned();
            if (item.type == 0) {
                MainItem(item, state, *table);
            } else if (item.type == 1) {
                const uint8_t tag = static_cast<uint8_t>(item.tag << 4);
                state.globals[item.tag >= 0xC ? 12 : item.tag] = value;
                // A repeated ID opens another entry, and FindReportById returns the first one.
                if (tag == kReportId) table->Reports().emplace_back(static_cast<int32_t>(value));
            } else {
                state.locals[item.tag >= 0xB ? 11 : item.tag] = value;
                if (static_cast<uint8_t>(item.tag << 4) == kUsage)
                    state.usages.push_back(static_cast<uint8_t>(value));
            }
        }
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
