/*
 * Turns measured answer times into resend waits and a verdict on whether a call may still ask.
 * Heard updates the averages and the last two times, while Resent only counts doublings. The
 * queries compute afresh from that state, which no lock guards.
 */
#include "platform/threads/resend_clock.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {

// Past this many doublings every wait has reached any ceiling a caller sets.
constexpr uint32_t kMostDoublings = 40;

}  // namespace

// A floor of at least 1 keeps doubling from sticking at 0, and the ceiling is never below the
// floor, as std::clamp requires.
ResendClock::ResendClock(uint64_t floorMs, uint64_t ceilingMs)
    : floorMs_(std::max<uint64_t>(floorMs, 1)), ceilingMs_(std::max(ceilingMs, std::max<uint64_t>(floorMs, 1))) {}

void ResendClock::Heard(uint64_t tookMs) {
    // An answer slower than the ceiling tells no more than one at the ceiling.
    const uint64_t took = std::min(tookMs, ceilingMs_);
    const double r = static_cast<double>(took);
    if (!latest_) {
        smoothedMs_ = r;
        variationMs_ = r / 2;
    } else {
        // Needs the old average, so it must run before the next line: from 100 and 50, an answer
        // of 200 gives variation 62.5, then average 112.5.
        variationMs_ = 0.75 * variationMs_ + 0.25 * std::fabs(smoothedMs_ - r);
        smoothedMs_ = 0.875 * smoothedMs_ + 0.125 * r;
    }
    before_ = latest_;
    latest_ = took;
}

void ResendClock::Resent() {
    if (doublings_ < kMostDoublings) ++doublings_;
}

uint64_t ResendClock::BaseWaitMs() const {
    if (!latest_) return floorMs_;
    const double wait = smoothedMs_ + std::max(smoothedMs_, 4 * variationMs_);
    if (wait >= static_cast<double>(ceilingMs_)) return ceilingMs_;
    return std::clamp<uint64_t>(static_cast<uint64_t>(std::ceil(wait)), floorMs_, ceilingMs_);
}

uint64_t ResendClock::WaitMs() const {
    uint64_t wait = BaseWaitMs();
    for (uint32_t i = 0; i < doublings_ && wait < ceilingMs_; ++i) wait = std::min(wait * 2, ceilingMs_);
    return wait;
}

std::optional<uint64_t> ResendClock::TypicalMs() const {
    if (!latest_ || !before_) return latest_;
    return std::min(*latest_, *before_);
}

std::optional<uint64_t> ResendClock::CallNeedsMs() const {
    const std::optional<uint64_t> typical = TypicalMs();
    if (!typical) return std::nullopt;
    // 80 gives 90; 1000 gives 1100, as its eighth, 125, is capped.
    return *typical + std::min(*typical / 8, kMostRoomMs);
}

bool ResendClock::CallMayWait(uint64_t leftMs, uint64_t unaskedMs) const {
    const std::optional<uint64_t> needs = CallNeedsMs();
    if (!needs) return true;
    return leftMs >= *needs || unaskedMs >= BaseWaitMs();
}

}  // namespace platform
