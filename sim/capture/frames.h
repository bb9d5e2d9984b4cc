#pragma once

#include <cstdint>

#include "capture/faults.h"
#include "capture/packets.h"

// A Q7740 streaming frames: clusters 0-27 of one frame index each, then the next
// frame. Samples 0 and 1 carry the running sequence number, samples 2-19 the
// cluster's position (cluster x 32 + sample); the group field is cluster mod 4.
// Faults skip a cluster or change the frame index in the middle of a frame.
namespace vbench {

class Q7740FrameStream {
  public:
    static constexpr uint8_t kClusters = 28;

    Q7740Fields Next(uint32_t sequence, CaptureFaultSetting& fault);

  private:
    uint8_t cluster_ = 0;
    uint8_t frame_ = 0;
};

}  // namespace vbench
