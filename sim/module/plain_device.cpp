/*
 * Keeps 256 registers behind one shared position: writes set it, and both directions move it on.
 */
#include "module/plain_device.h"

namespace vbench {

PlainI2cDevice::PlainI2cDevice(uint16_t bus_address, std::vector<uint8_t> registers)
    : bus_address_(bus_address), registers_(std::move(registers)) {
    // Exactly 256 entries, so the 8-bit position is a valid index and wraps from 0xFF to 0x00.
    registers_.resize(256, 0);
}

void PlainI2cDevice::Write(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return;
    position_ = bytes[0];
    if (bytes.size() > 1) ++data_writes_;
    for (size_t i = 1; i < bytes.size(); ++i) registers_[position_++] = bytes[i];
}

std::vector<uint8_t> PlainI2cDevice::Read(size_t count) {
    ++reads_;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < count; ++i) bytes.push_back(registers_[position_++]);
    return bytes;
}

}  // namespace vbench
