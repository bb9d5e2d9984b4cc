#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Our own reading of a HID report descriptor (HID 1.11, section 6.2.2), giving per
// top-level collection what the HID class of the toolkit's original platform gave:
// report byte lengths, button and value capabilities, link collections.
//
// Counting rule for capabilities (documented because it decides the caps counts the
// libraries report):
// - Constant main items (padding) give no capability.
// - An Array item gives one button capability per usage (or usage range) declared
//   before it; its field is report count selectors of report size bits each.
// - A Variable item whose report size is 1 gives button capabilities, otherwise value
//   capabilities. Usages are matched to fields in order: a single usage per field, the
//   last usage taking every field left over; a usage range covers as many fields as
//   it has usages (the last range again taking what is left).
// - An item without any usage gets one capability with usage 0.
//
// Report lengths per kind: the longest report of that kind (in bits, summed over the
// main items of that report ID inside the collection) rounded up to bytes, plus one
// byte for the report ID (0 when the descriptor declares no IDs); 0 when the collection
// has no report of that kind.
namespace platform {

enum class HidReportKind : uint8_t { kInput = 0, kOutput = 1, kFeature = 2 };

constexpr size_t kHidReportKinds = 3;

// Bounds on what one descriptor may declare; larger input is refused, never
// truncated. Linux caps a report descriptor at 4096 bytes.
constexpr size_t kHidMaxDescriptorBytes = 4096;
constexpr size_t kHidMaxReportBytes = 16383;  // with the ID byte; the most a hidraw feature ioctl carries
constexpr size_t kHidMaxNesting = 32;         // collections and push levels
constexpr size_t kHidMaxLinkCollections = 1024;
constexpr size_t kHidMaxCaps = 4096;  // buttons and values of all collections
constexpr size_t kHidMaxUsagesPerItem = 1024;

struct HidButtonCaps {
    uint8_t reportId = 0;
    uint16_t usagePage = 0;
    bool isRange = false;
    uint16_t usageMin = 0;  // the usage when not a range
    uint16_t usageMax = 0;
    uint16_t linkCollection = 0;  // index into HidCollectionCaps::linkCollections
    uint16_t linkUsagePage = 0;
    uint16_t linkUsage = 0;
    bool isAbsolute = true;
    bool isArray = false;
    uint16_t bitField = 0;  // the main item's data bits
    // Where the field lies: bits after the report ID byte, field size and count.
    uint32_t bitOffset = 0;
    uint16_t reportSize = 0;
    uint16_t reportCount = 0;
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
};

struct HidValueCaps {
    uint8_t reportId = 0;
    uint16_t usagePage = 0;
    bool isRange = false;
    uint16_t usageMin = 0;  // the usage when not a range
    uint16_t usageMax = 0;
    uint16_t linkCollection = 0;
    uint16_t linkUsagePage = 0;
    uint16_t linkUsage = 0;
    bool isAbsolute = true;
    bool hasNull = false;
    uint16_t bitField = 0;
    uint32_t bitOffset = 0;
    uint16_t bitSize = 0;      // report size
    uint16_t reportCount = 0;  // fields covered by this capability
    int32_t logicalMin = 0;
    int32_t logicalMax = 0;
    int32_t physicalMin = 0;
    int32_t physicalMax = 0;
    uint32_t units = 0;
    int32_t unitExponent = 0;
};

// One collection of the tree under a top-level collection; node 0 is the top-level
// collection itself. Indices are node numbers in declaration order; 0xFFFF = none.
struct HidLinkCollection {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    uint16_t parent = 0xFFFF;
    uint16_t numberOfChildren = 0;
    uint16_t nextSibling = 0xFFFF;
    uint16_t firstChild = 0xFFFF;
    uint8_t collectionType = 0;  // 0 physical, 1 application, 2 logical, ...
};

struct HidCollectionCaps {
    uint16_t usagePage = 0;
    uint16_t usage = 0;
    // Indexed by HidReportKind.
    std::array<uint16_t, kHidReportKinds> reportByteLength{};
    std::array<std::vector<uint8_t>, kHidReportKinds> reportIds;  // ascending, no duplicates
    // The byte length of each report ID above (same positions), ID byte included: a
    // report of one ID may be shorter by design than the longest of its kind.
    std::array<std::vector<uint16_t>, kHidReportKinds> reportIdByteLength;
    std::array<std::vector<HidButtonCaps>, kHidReportKinds> buttonCaps;
    std::array<std::vector<HidValueCaps>, kHidReportKinds> valueCaps;
    std::vector<HidLinkCollection> linkCollections;

    uint16_t InputReportByteLength() const { return reportByteLength[0]; }
    uint16_t OutputReportByteLength() const { return reportByteLength[1]; }
    uint16_t FeatureReportByteLength() const { return reportByteLength[2]; }
    // True when `id` is a report ID of this collection for the kind (with no IDs in
    // the descriptor, only 0 is).
    bool HasReportId(HidReportKind kind, uint8_t id) const;
    // The declared byte length of one report ID of the kind; the kind's length when
    // the caps carry no per-ID lengths, 0 for an ID the kind does not have.
    uint16_t ReportIdByteLength(HidReportKind kind, uint8_t id) const;
};

struct HidReportDescriptor {
    bool usesReportIds = false;
    std::vector<HidCollectionCaps> collections;  // top-level collections in order
};

struct HidDescriptorError {
    size_t offset = 0;  // byte offset of the item at fault
    std::string message;
};

// Parses a report descriptor. Returns false with `error` filled for malformed or
// over-large input; `out` is then left empty.
bool ParseHidReportDescriptor(std::span<const uint8_t> bytes, HidReportDescriptor& out,
                              HidDescriptorError* error = nullptr);

}  // namespace platform
