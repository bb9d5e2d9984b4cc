#include "tplxapi/capture/adapter/version2_adapter.h"

#include <algorithm>

namespace {
// Firmware below this version has no mask revision query.
constexpr uint16_t kMaskRevQueryVersion = 13;
constexpr uint16_t kOldMaskRev = 2048;
}  // namespace

void BrindleAdapterVersion2::TakePacket() {
    const ResponsePacketVersion2& packet = protocol_->Packet();
    if (!packet.IsResponse()) TakeMonitoredValue(packet.Channel(), packet.Value(), true);
}

std::array<uint16_t, 9> BrindleAdapterVersion2::PacketSamples() const {
    std::array<uint16_t, 9> samples{};  // samples 7 and 8 do not exist: 0
    for (size_t i = 0; i < ResponsePacketVersion2::kSamples; ++i) samples[i] = protocol_->Packet().Sample(i);
    return samples;
}

size_t BrindleAdapterVersion2::CopyPacket(uint8_t* out, size_t length) const {
    const auto& bytes = protocol_->Packet().bytes;
    const size_t n = std::min(length, bytes.size());
    std::copy_n(bytes.begin(), n, out);
    return n;
}

int BrindleAdapterVersion2::QueryMoraineRaw(uint32_t* id) {
    uint16_t high = 0, low = 0;
    int status = protocol_->GetInformation(4, &high);
    if (status == kCaptureSuccess) status = protocol_->GetInformation(5, &low);
    *id = static_cast<uint32_t>(high) << 16 | low;
    return status;
}

int BrindleAdapterVersion2::QueryMaskRevRaw(uint16_t* rev) {
    if (VersionRecord().version < kMaskRevQueryVersion) {
        *rev = kOldMaskRev;
        return kCaptureSuccess;
    }
    return protocol_->GetInformation(8, rev);
}
