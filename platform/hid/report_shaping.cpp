/*
 * Converts reports between the form a device uses and the form the user of one collection sees, by
 * checking the ID, adding the ID byte where the device sends none, and padding with zeros. Input
 * goes through ShapeInputReport and outgoing reports through ShapeOutgoingReport, while a feature
 * read takes just a length from FeatureRequestLength. No state is kept between calls; the caps
 * passed in decide lengths and IDs.
 */
#include "platform/hid/report_shaping.h"

#include <algorithm>

namespace platform {

namespace {

bool IdAllowed(const HidCollectionCaps& caps, bool usesReportIds, HidReportKind kind, uint8_t id) {
    if (!usesReportIds) return id == 0;
    return caps.HasReportId(kind, id);
}

}  // namespace

HidInputShape ShapeInputReport(const HidCollectionCaps& caps, bool usesReportIds,
                               std::span<const uint8_t> raw, std::span<uint8_t> out, size_t* shaped) {
    const size_t length = caps.InputReportByteLength();
    if (raw.empty() || length == 0) return HidInputShape::kDrop;
    // Without IDs the view puts a 0 in front of what the device sent.
    const size_t prefix = usesReportIds ? 0 : 1;
    const uint8_t id = usesReportIds ? raw[0] : 0;
    if (usesReportIds && !caps.HasReportId(HidReportKind::kInput, id)) return HidInputShape::kDrop;
    const size_t viewSize = raw.size() + prefix;
    // Checked before anything is written, so the copy and the fill stay inside out. Without IDs, 8
    // raw bytes make viewSize 9.
    if (viewSize > length || out.size() < length) return HidInputShape::kTooLong;
    out[0] = 0;
    std::copy(raw.begin(), raw.end(), out.begin() + static_cast<ptrdiff_t>(prefix));
    std::fill(out.begin() + static_cast<ptrdiff_t>(viewSize), out.begin() + static_cast<ptrdiff_t>(length), 0);
    if (shaped != nullptr) *shaped = viewSize;
    // A report cut on the way never passes as one whose missing bytes were zeros.
    const size_t declared = usesReportIds ? caps.ReportIdByteLength(HidReportKind::kInput, id) : length;
    // If ID 2 is declared with 3 bytes and the kind's length is 9, 3 bytes of ID 2 are delivered
    // and 2 are too short.
    return viewSize < declared ? HidInputShape::kTooShort : HidInputShape::kDeliver;
}

HidStatus ShapeOutgoingReport(const HidCollectionCaps& caps, bool usesReportIds, HidReportKind kind,
                              std::span<const uint8_t> report, std::vector<uint8_t>& wire) {
    const size_t length = caps.reportByteLength[static_cast<size_t>(kind)];
    if (report.empty() || length == 0 || report.size() > length) return HidStatus::kInvalidArgument;
    if (!IdAllowed(caps, usesReportIds, kind, report[0])) return HidStatus::kInvalidArgument;
    wire.assign(length, 0);
    std::copy(report.begin(), report.end(), wire.begin());
    return HidStatus::kOk;
}

size_t FeatureRequestLength(const HidCollectionCaps& caps, bool usesReportIds,
                            std::span<const uint8_t> buffer) {
    const size_t length = caps.FeatureReportByteLength();
    if (buffer.empty() || length == 0) return 0;
    // The first byte of the buffer holds the ID asked for.
    if (!IdAllowed(caps, usesReportIds, HidReportKind::kFeature, buffer[0])) return 0;
    return std::min(buffer.size(), length);
}

}  // namespace platform
