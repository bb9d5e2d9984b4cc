#include "tplxapi/capture/adapter/q7740_adapter.h"

#include <algorithm>

BrindleAdapterQ7740::BrindleAdapterQ7740() : BrindleAdapterVersion2(std::make_unique<Q7740BrindleVersion1>()) {
    geometry_.columnCount = kMaxFrameColumns;
    geometry_.header = 1;
    geometry_.clusterCount = 28;
}

void BrindleAdapterQ7740::TakePacket() {
    const ResponsePacketQ7740& packet = Packet();
    if (!packet.IsResponse()) TakeMonitoredValue(packet.Channel(), packet.MonitoredValue(), true);
}

std::array<uint16_t, 9> BrindleAdapterQ7740::PacketSamples() const {
    std::array<uint16_t, 9> samples{};
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = Packet().Sample(i);
    return samples;
}

size_t BrindleAdapterQ7740::CopyPacket(uint8_t* out, size_t length) const {
    const auto& bytes = Packet().bytes;
    const size_t n = std::min(length, bytes.size());
    std::copy_n(bytes.begin(), n, out);
    return n;
}

int BrindleAdapterQ7740::QueryMaskRevRaw(uint16_t* rev) {
    if (VersionRecord().description == kTestPcbDescription) {
        *rev = 0xFFFF;
        return kCaptureSuccess;
    }
    return BrindleAdapterVersion2::QueryMaskRevRaw(rev);
}

void BrindleAdapterQ7740::OnTraceOption(intptr_t extra) {
    statisticsInterval_ = extra <= 0 ? 1u : static_cast<uint32_t>(std::min<intptr_t>(extra, UINT32_MAX));
}
