// The Q7740 adapter's frames and image packets.

#include <algorithm>
#include <cinttypes>

#include "platform/threads/clock.h"
#include "tplxapi/capture/adapter/q7740_adapter.h"
#include "tplxapi/capture/log/event_logger.h"

// Reads sub-packets until one is not a command response and hands it on through TakePacket, so
// callers find it in Packet(). The deadline is an absolute tick count tested between reads, so a
// read already under way can finish after it.
EError BrindleAdapterQ7740::NextFramePacket(uint64_t deadline, bool toleratesFailures) {
    for (;;) {
        if (platform::TickCount64() >= deadline) {
            SetErrorText("ReadAdcFrame(): no complete frame within the time limit");
            return EErrorReadTimeout;
        }
        ClearErrorText();
        const int status = protocol_->readSubPacket(false);
        if (status == kCaptureSuccess) {
            if (Packet().IsResponse()) continue;
            TakePacket();
            return ESuccess;
        }
        // A failure that leaves no error text, as a plain timeout does in findPacketIndicator, is
        // retried in either mode. Clearing the text before the read keeps an older failure from
        // being judged here.
        if (!toleratesFailures && !Protocol().ErrorText().empty()) return EErrorBusError;
    }
}

EError BrindleAdapterQ7740::ReadAdcFrame(void* context, size_t capacity, intptr_t, uint32_t* frameIndex) {
    if (!context) return EErrorInvalidParameter;
    EError result = ESuccess;
    if (!RequirePort(&result)) return result;
    auto* out = static_cast<uint16_t*>(context);
    const uint32_t columns = std::min(geometry_.columnCount, kMaxFrameColumns);
    const uint32_t clusters = std::min<uint32_t>(geometry_.clusterCount, FrameBlock::kClusters);
    // One time limit covers both the wait for cluster 0 and the rest of the frame.
    const uint64_t deadline = platform::TickCount64() + frameWaitMs_;
    ClearErrorText();
    do {
        // Failures are tolerated here because nothing has been copied yet; once the frame has
        // begun, one with an error text ends it.
        result = NextFramePacket(deadline, true);
        if (result != ESuccess) return result;
    } while (Packet().ClusterIndex() != 0);
    const uint32_t frame = Packet().FrameIndex();
    // The first pass uses the cluster 0 packet the wait loop has already read, so the next read
    // comes at the end of the body.
    for (uint32_t expected = 0;; ++expected) {
        const ResponsePacketQ7740& packet = Packet();
        if (packet.ClusterIndex() != expected) {
            Protocol().SetErrorText("\nReadAdcFrame(): Cluster Index error: expected %" PRIu32 " found %u", expected,
                                    packet.ClusterIndex());
            result = EErrorClusterIndex;
            break;
        }
        if (packet.FrameIndex() != frame) {
            Protocol().SetErrorText("\nReadAdcFrame(): Frame Index error: expected %" PRIu32 " found %u", frame,
                                    packet.FrameIndex());
            result = EErrorFrameIndex;
            break;
        }
        // Capacity counts 16-bit values, not bytes: with 10 columns, cluster 3 starts at 30 and
        // needs room for 40.
        const size_t at = static_cast<size_t>(expected) * columns;
        if (capacity < at + columns) {
            Protocol().SetErrorText("ReadAdcFrame(): cluster %" PRIu32 " does not fit a buffer of %zu values", expected,
                                    capacity);
            result = EErrorApplicationBufferOverflow;
            break;
        }
        for (uint32_t i = 0; i < columns; ++i) out[at + i] = packet.Sample(i);
        if (expected + 1 >= clusters) break;
        result = NextFramePacket(deadline, false);
        if (result != ESuccess) return result;
    }
    // An index mismatch or a full buffer also arrives here, so the caller gets the offending
    // packet's frame index. A failed read has returned earlier and leaves it untouched.
    if (frameIndex) *frameIndex = Packet().FrameIndex();
    return result;
}

// Decodes into a local packet, so Packet() stays as it was. The input must hold a whole packet, as
// its full size is copied; each output may be null.
EError BrindleAdapterQ7740::ReadImageSubPacket(const uint8_t* bytes, uint16_t* values, uint32_t* board,
                                               uint32_t* frame, uint32_t* cluster, uint32_t* group) {
    if (!bytes) return EErrorInvalidParameter;
    ResponsePacketQ7740 packet;
    std::copy_n(bytes, packet.bytes.size(), packet.bytes.begin());
    if (board) *board = packet.bytes[1] & 0x03;
    if (frame) *frame = packet.FrameIndex();
    if (cluster) *cluster = packet.ClusterIndex();
    if (group) *group = packet.Group();
    if (values) {
        const uint32_t columns = std::min(geometry_.columnCount, kMaxFrameColumns);
        for (uint32_t i = 0; i < columns; ++i) values[i] = packet.Sample(i);
    }
    return ESuccess;
}

EError BrindleAdapterQ7740::ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame, uint32_t* cluster,
                                            uint32_t* group) {
    const bool statistics = CaptureTraceOn(kCaptureTraceStatistics);
    if (statistics) statistics_.BeginRead();
    uint8_t bytes[ResponsePacketQ7740::kBytes] = {};
    uint32_t count = 0;
    const EError result = ReadPacket(bytes, sizeof bytes, &count);
    if (result != ESuccess) return result;
    ReadImageSubPacket(bytes, values, board, frame, cluster, group);
    if (Capture().IsOpen()) {
        const ResponsePacketQ7740& packet = Packet();
        uint16_t samples[ResponsePacketQ7740::kSamples];
        // Recording takes the packet's full kSamples, while the caller's values stop at the column
        // count.
        for (size_t i = 0; i < ResponsePacketQ7740::kSamples; ++i) samples[i] = packet.Sample(i);
        Capture().WriteImageLine(packet.FrameIndex(), packet.ClusterIndex(), packet.Group(), samples);
    }
    // The flag was read once at the start, so EndRead runs only after a matching BeginRead even if
    // tracing is switched meanwhile.
    if (statistics && statistics_.EndRead(statisticsInterval_)) {
        statistics_.Trace(port()->available(), port()->getRxQueue());
    }
    return ESuccess;
}
