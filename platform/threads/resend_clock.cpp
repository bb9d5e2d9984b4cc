#include "platform/threads/resend_clock.h"

#include <algorithm>

namespace platform {

namespace {

// Past this many doublings every wait has reached any ceiling a caller sets.
constexpr uint32_t kMostDoublings = 40;

}  // namespace

ResendClock::ResendClock(uint64_t floorMs, uint64_t ceilingMs)
    : floorMs_(std::max<uint64_t>(floorMs, 1)), ceilingMs_(std::max(ceilingMs, std::max<uint64_t>(floorMs, 1))) {}

void ResendClock::Heard(uint64_t tookMs) { slowestMs_ = std::max(slowestMs_, std::min(tookMs, ceilingMs_)); }

void ResendClock::Resent() {
    if (doublings_ < kMostDoublings) ++doublings_;
}

uint64_t ResendClock::BaseWaitMs() const {
    return std::clamp<uint64_t>(2 * slowestMs_, floorMs_, ceilingMs_);
}

uint64_t ResendClock::WaitMs() const {
    uint64_t wait = BaseWaitMs();
    for (uint32_t i = 0; i < doublings_ && wait < ceilingMs_; ++i) wait = std::min(wait * 2, ceilingMs_);
    return wait;
}

}  // namespace platform
