#pragma once

#include <cstddef>
#include <cstdint>

// The raw report record: how a finger or pen report is queued and handed to
// raw-input callbacks and to the parsing call. Little-endian, no padding:
//   [0..1] usage page of the collection, [2..3] its top-level usage (both
//   filled in just before a callback runs), [4..7] length of the HID report
//   that follows, [8..] the HID input report, report ID first.
namespace kelvo {

struct RawReportHeader {
    uint16_t usagePage;
    uint16_t usage;
    uint32_t reportLength;
};

inline constexpr size_t kRawReportHeaderSize = 8;

static_assert(sizeof(RawReportHeader) == kRawReportHeaderSize);
static_assert(offsetof(RawReportHeader, usagePage) == 0);
static_assert(offsetof(RawReportHeader, usage) == 2);
static_assert(offsetof(RawReportHeader, reportLength) == 4);

// Raw-input callbacks and report listeners: the context, the whole record and
// the record's length (report length + 8). The record is valid only during
// the call.
using RawInputCallback = void (*)(void* context, const uint8_t* record, uint32_t recordLength);

// Collection keys of a handle's raw-input table (the top-level usage) and the
// report ID each collection carries.
inline constexpr uint16_t kRawInputFingerKey = 4;
inline constexpr uint8_t kRawInputFingerReportId = 0x01;
inline constexpr uint16_t kRawInputPenKey = 2;
inline constexpr uint8_t kRawInputPenReportId = 0x05;

}  // namespace kelvo
