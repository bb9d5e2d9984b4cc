#include "tplxapi/capture/adapter/version1_adapter.h"

#include <algorithm>

namespace {
constexpr uint8_t kMaskRevRegister = 254;
constexpr uint8_t kMonitorBlockRegister = 33;
constexpr uint16_t kMonitorEnable = 0x8000;
constexpr unsigned kMonitorChannel = 2;
}  // namespace

void BrindleAdapterVersion1::TakePacket() {
    const ResponsePacketVersion1& packet = protocol_.Packet();
    words_ = packet.words;
    if (!packet.IsData() || packet.Channel() != kMonitorChannel || !MonitoringActive()) return;
    // Channel-2 packets carry the four monitored values in words 1-8 in place of samples.
    for (int j = 0; j < MonitoredRegisters::kEntries; ++j) {
        const uint16_t value = static_cast<uint16_t>((words_[2 * j + 2] & 0xFF) << 8 | (words_[2 * j + 1] & 0xFF));
        TakeMonitoredValue(j, value, false);
    }
    for (size_t i = 1; i <= 8; ++i) words_[i] = 0;
}

std::array<uint16_t, 9> BrindleAdapterVersion1::PacketSamples() const {
    std::array<uint16_t, 9> samples{};
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = words_[1 + i];
    return samples;
}

size_t BrindleAdapterVersion1::CopyPacket(uint8_t* out, size_t length) const {
    const size_t n = std::min(length, words_.size());
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(words_[i]);
    return n;
}

bool BrindleAdapterVersion1::RegisterFits(uint16_t reg) {
    if (reg <= 0xFF) return true;
    protocol_.SetErrorText("Register %u is out of the adapter's range 0-255", reg);
    return false;
}

int BrindleAdapterVersion1::ReadRegisterRaw(uint16_t reg, uint16_t* value) {
    if (!RegisterFits(reg)) return kCaptureMissing;
    return protocol_.ReadRegister(static_cast<uint8_t>(reg), value);
}

int BrindleAdapterVersion1::WriteRegisterRaw(uint16_t reg, uint16_t value) {
    if (!RegisterFits(reg)) return kCaptureMissing;
    return protocol_.WriteRegister(static_cast<uint8_t>(reg), value);
}

int BrindleAdapterVersion1::XorRegisterRaw(uint16_t reg, uint16_t mask) {
    if (!RegisterFits(reg)) return kCaptureMissing;
    return protocol_.XorRegister(static_cast<uint8_t>(reg), mask);
}

int BrindleAdapterVersion1::QueryMaskRevRaw(uint16_t* rev) {
    uint16_t value = 0;
    const int status = protocol_.ReadRegister(kMaskRevRegister, &value);
    *rev = static_cast<uint16_t>((value >> 8) & 0xFF);
    return status;
}

int BrindleAdapterVersion1::MonitorBaseRaw(uint16_t* base) {
    uint16_t value = 0;
    const int status = protocol_.ReadRegister(kMonitorBlockRegister, &value);
    *base = static_cast<uint16_t>((value >> 8) + 1);
    monitorBase_ = *base;
    return status;
}

int BrindleAdapterVersion1::EnableMonitoring(bool on) {
    return WriteRegisterRaw(static_cast<uint16_t>(monitorBase_ - 1), on ? kMonitorEnable : 0);
}
