#pragma once

#include <cstdint>
#include <vector>

#include "hid/config.h"

namespace vbench {

// Report IDs the device declares.
constexpr uint8_t kReportWrite = 0x09;
constexpr uint8_t kReportReadRequest = 0x0A;
constexpr uint8_t kReportReadData = 0x0B;
constexpr uint8_t kReportAttention = 0x0C;
constexpr uint8_t kReportBridgeConfig = 0x0E;
constexpr uint8_t kReportMode = 0x0F;
constexpr uint8_t kReportFinger = 0x01;
constexpr uint8_t kReportPen = 0x05;
// Byte lengths of the finger and pen input reports, report ID included.
constexpr size_t kFingerReportLength = 8;
constexpr size_t kPenReportLength = 8;

// The device's report descriptor in HID 1.11 short-item encoding: the vendor collection (page 0xFF00,
// usage 1) with every vendor report as one 8-bit value array padded to its kind's length, then the
// touch-screen and pen collections of the digitizer page when the device has them.
std::vector<uint8_t> BuildReportDescriptor(const HidConfig& config);

}  // namespace vbench
