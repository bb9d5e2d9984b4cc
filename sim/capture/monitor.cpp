/*
 * Seeds the register map with what a host expects to find for a generation, and resolves monitor
 * entries through that map. Absent registers read as 0 and are not created by reading.
 */
#include "capture/monitor.h"

namespace vbench {
namespace {

uint16_t Get(const CaptureRegisters& registers, uint16_t address) {
    auto it = registers.find(address);
    return it == registers.end() ? 0 : it->second;
}

// A frame block of 28 clusters, header field 1.
constexpr uint16_t kFrameBlockHeader = 28 << 5 | 1;

}  // namespace

void SeedCaptureRegisters(CaptureRegisters& registers, CaptureGeneration generation) {
    if (generation == CaptureGeneration::kVersion1) {
        // The high byte holds the base minus 1: 0x20 gives 0x1F00.
        registers[kVersion1MonitorRegister] = static_cast<uint16_t>((kVersion1MonitorBase - 1) << 8);
        registers[kVersion1MaskRevRegister] = static_cast<uint16_t>(kCaptureMaskRev << 8);
    }
    if (generation == CaptureGeneration::kQ7740) registers[kCaptureFrameBlock] = kFrameBlockHeader;
}

uint16_t MonitoredValue(const CaptureRegisters& registers, CaptureGeneration generation, unsigned index) {
    const uint16_t base = generation == CaptureGeneration::kVersion1 ? kVersion1MonitorBase : kCaptureMonitorBlock;
    // Two lookups: the entry holds a register's address, and that register holds the value. An
    // unset entry therefore yields the value of register 0.
    return Get(registers, Get(registers, static_cast<uint16_t>(base + index)));
}

bool Version1MonitoringOn(const CaptureRegisters& registers) {
    return (Get(registers, kVersion1MonitorBase - 1) & kVersion1MonitorEnable) != 0;
}

}  // namespace vbench
