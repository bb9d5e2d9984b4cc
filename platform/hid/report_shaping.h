#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/hid/device.h"
#include "platform/hid/report_descriptor.h"

// The report forms of one collection view, shared by the backends. On the device
// side (hidraw and the bench alike) an input report starts with its ID only when the
// descriptor declares IDs; outgoing reports always start with the ID byte (0 without
// IDs). The view's side always has the ID byte first and full collection lengths.
namespace platform {

enum class HidInputShape { kDeliver, kDrop, kTooLong, kTooShort };

// Turns one input report as the device sent it into the view's form in `out`
// (which must hold the collection's input length), zero-padded to that length: a
// report of an ID declared shorter than the longest input report is whole at its
// own length. kDrop for an empty report or an ID of another collection, kTooLong
// for a report past the input length, kTooShort for one cut below its ID's
// declared length (what came is in `out`, padded; `*shaped` says how many bytes
// of `out` came from the device, the ID byte counted).
HidInputShape ShapeInputReport(const HidCollectionCaps& caps, bool usesReportIds,
                               std::span<const uint8_t> raw, std::span<uint8_t> out,
                               size_t* shaped = nullptr);

// Checks an outgoing output or feature report against the collection and pads it to
// the kind's full length in `wire`. kInvalidArgument for an empty report, one longer
// than the kind's length, or an ID the collection has no report of that kind for.
HidStatus ShapeOutgoingReport(const HidCollectionCaps& caps, bool usesReportIds, HidReportKind kind,
                              std::span<const uint8_t> report, std::vector<uint8_t>& wire);

// Checks the ID of a feature report asked for and gives the number of bytes to ask
// the device for: min(buffer size, feature length), 0 when the request is invalid.
size_t FeatureRequestLength(const HidCollectionCaps& caps, bool usesReportIds,
                            std::span<const uint8_t> buffer);

}  // namespace platform
