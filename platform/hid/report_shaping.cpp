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
                               std::span<const uint8_t> raw, std::span<uint8_t> out) {
    const size_t length = caps.InputReportByteLength();
    if (raw.empty() || length == 0) return HidInputShape::kDrop;
    if (usesReportIds) {
        if (!caps.HasReportId(HidReportKind::kInput, raw[0])) return HidInputShape::kDrop;
        if (raw.size() > length || out.size() < length) return HidInputShape::kTooLong;
        std::copy(raw.begin(), raw.end(), out.begin());
        std::fill(out.begin() + static_cast<ptrdiff_t>(raw.size()),
                  out.begin() + static_cast<ptrdiff_t>(length), 0);
        return HidInputShape::kDeliver;
    }
    if (raw.size() + 1 > length || out.size() < length) return HidInputShape::kTooLong;
    out[0] = 0;
    std::copy(raw.begin(), raw.end(), out.begin() + 1);
    std::fill(out.begin() + 1 + static_cast<ptrdiff_t>(raw.size()),
              out.begin() + static_cast<ptrdiff_t>(length), 0);
    return HidInputShape::kDeliver;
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
    if (!IdAllowed(caps, usesReportIds, HidReportKind::kFeature, buffer[0])) return 0;
    return std::min(buffer.size(), length);
}

}  // namespace platform
