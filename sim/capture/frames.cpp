/*
 * Numbers Q7740 packets by cluster and frame, bending the numbering when a fault fires.
 */
#include "capture/frames.h"

namespace vbench {

Q7740Fields Q7740FrameStream::Next(uint32_t sequence, CaptureFaultSetting& fault) {
    auto advance = [this] {
        if (++cluster_ >= kClusters) {
            cluster_ = 0;
            frame_ = (frame_ + 1) & 0x1F;
        }
    };
    // Skipping at cluster 5 sends 6 next; at 27 it wraps to cluster 0 of the next frame.
    if (TakeCaptureFault(fault, CaptureFaultKind::kClusterSkip)) advance();
    if (TakeCaptureFault(fault, CaptureFaultKind::kFrameChange)) frame_ = (frame_ + 1) & 0x1F;
    Q7740Fields f;
    f.samples[0] = static_cast<uint16_t>(sequence >> 16);
    f.samples[1] = static_cast<uint16_t>(sequence);
    // Cluster 3 puts 98 in sample 2 and 115 in sample 19.
    for (size_t i = 2; i < f.samples.size(); ++i) f.samples[i] = static_cast<uint16_t>(cluster_ * 32 + i);
    f.frame = frame_;
    f.cluster = cluster_;
    f.group = cluster_ % 4;
    advance();
    return f;
}

}  // namespace vbench
