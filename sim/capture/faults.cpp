/*
 * Gives the capture faults their text names and passes parsing, describing and firing on to the
 * fault helpers shared through fault_modes.h. Parsing and describing read the same table, so a
 * name is spelled in one place.
 */
#include "capture/faults.h"

#include "fault_modes.h"

namespace vbench {
namespace {

// A new kind needs a row here to have a name. The closing 3 of the missing-bytes row is the
// default argument noted at its enum entry.
constexpr FaultMode<CaptureFaultKind> kCaptureFaultModes[] = {
    {CaptureFaultKind::kNone, "none", false, 0, 0, 0},
    {CaptureFaultKind::kBadChecksum, "bad-checksum", false, 0, 0, 0},
    {CaptureFaultKind::kMissingBytes, "missing-bytes", true, 1, 17, 3},
    {CaptureFaultKind::kStrayIndicator, "stray-a5", false, 0, 0, 0},
    {CaptureFaultKind::kFillOverflow, "fill-overflow", false, 0, 0, 0},
    {CaptureFaultKind::kFillUnexpected, "fill-unexpected", false, 0, 0, 0},
    {CaptureFaultKind::kNoResponse, "no-response", false, 0, 0, 0},
    {CaptureFaultKind::kWriteFail, "write-fail", false, 0, 0, 0},
    {CaptureFaultKind::kTxStuck, "tx-stuck", false, 0, 0, 0},
    {CaptureFaultKind::kClusterSkip, "cluster-skip", false, 0, 0, 0},
    {CaptureFaultKind::kFrameChange, "frame-change", false, 0, 0, 0},
    {CaptureFaultKind::kLookalike, "lookalike", true, 0, 7, 0},
    {CaptureFaultKind::kDataLookalike, "data-lookalike", true, 0, 1, 0},
};

}  // namespace

std::optional<CaptureFaultSetting> ParseCaptureFault(std::string_view text, std::string* error) {
    return ParseFaultSetting<CaptureFaultSetting>(text, kCaptureFaultModes, "capture", error);
}

std::string DescribeCaptureFault(const CaptureFaultSetting& setting) {
    return DescribeFaultSetting(setting, kCaptureFaultModes);
}

// This changes `setting`, so ask only at the point where the fault would take effect; a query just
// to look would spend a firing.
std::optional<CaptureFault> TakeCaptureFault(CaptureFaultSetting& setting, CaptureFaultKind kind) {
    return TakeFault(setting, kind);
}

}  // namespace vbench
