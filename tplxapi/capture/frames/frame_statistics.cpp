/*
 * Measures the time inside and between image reads. BeginRead records the gap since the last
 * EndRead and stores the start time that EndRead relies on; EndRead adds the read's own time and
 * says when a trace is due.
 */
#include "platform/threads/clock.h"
#include "tplxapi/capture/frames/frame_statistics.h"

#include <algorithm>

#include "tplxapi/capture/log/event_logger.h"

namespace {

uint32_t Clamp(int64_t v) {
    return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX));
}

}  // namespace

void FrameStatistics::Ring::Add(uint32_t v) {
    values[next] = v;
    next = (next + 1) % kRing;
    // Once 300 values are in, count stays there and next wraps from 299 to 0, so the oldest value
    // is overwritten.
    count = std::min(count + 1, kRing);
}

uint32_t FrameStatistics::Ring::Average() const {
    if (count == 0) return 0;
    uint64_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum += values[i];
    return static_cast<uint32_t>(sum / count);
}

uint32_t FrameStatistics::Ring::High() const {
    uint32_t high = 0;
    for (size_t i = 0; i < count; ++i) high = std::max(high, values[i]);
    return high;
}

void FrameStatistics::BeginRead() {
    readStart_ = platform::PerformanceCounter() / 1000;
    // Before the first EndRead there is no earlier end, so no gap is recorded.
    if (lastEnd_ != 0) between_.Add(Clamp(readStart_ - lastEnd_));
}

bool FrameStatistics::EndRead(uint32_t interval) {
    lastEnd_ = platform::PerformanceCounter() / 1000;
    inside_.Add(Clamp(lastEnd_ - readStart_));
    if (++sinceTrace_ < std::max<uint32_t>(interval, 1)) return false;
    sinceTrace_ = 0;
    return true;
}

void FrameStatistics::Trace(size_t buffered, size_t driverQueued) const {
    CaptureLogger().Log("Int Avg=%3u, High=%4u, Ext Avg=%3u, High=%3u us, BufSize %5zu, UsbBufSize %5zu",
                        inside_.Average(), inside_.High(), between_.Average(), between_.High(), buffered,
                        driverQueued);
}
