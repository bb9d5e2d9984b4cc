#pragma once

#include <cstdint>
#include <map>

#include "capture/config.h"

// The adapter firmware's register-side features: the mask revision register, the
// monitor block (whose entries name the registers whose values ride in data
// packets) and, on the Q7740, the frame block.
namespace vbench {

inline constexpr uint16_t kCaptureMonitorBlock = 0x0100;        // information 3 (later generations)
inline constexpr uint16_t kCaptureFrameBlock = 0x0300;          // information 6 on the wire (Q7740)
inline constexpr uint16_t kVersion1MonitorRegister = 33;        // high byte: the block's base - 1
inline constexpr uint16_t kVersion1MonitorBase = 0x20;
inline constexpr uint16_t kVersion1MaskRevRegister = 254;       // high byte: the mask revision
inline constexpr uint16_t kCaptureMaskRev = 5;
inline constexpr uint16_t kVersion1MonitorEnable = 0x8000;      // at base - 1

using CaptureRegisters = std::map<uint16_t, uint16_t>;

void SeedCaptureRegisters(CaptureRegisters& registers, CaptureGeneration generation);
// The value of the register monitor entry `index` names (entry at base + index).
uint16_t MonitoredValue(const CaptureRegisters& registers, CaptureGeneration generation, unsigned index);
bool Version1MonitoringOn(const CaptureRegisters& registers);

}  // namespace vbench
