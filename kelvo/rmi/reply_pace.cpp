#include "kelvo/rmi/reply_pace.h"

#include <algorithm>

namespace kelvo {

std::optional<uint64_t> ReplyPace::ModuleMs() const {
    if (!latest_ || !before_) return latest_;
    return std::min(*latest_, *before_);
}

bool ReplyPace::ReadReplied(uint64_t tookMs) {
    const std::optional<uint64_t> module = ModuleMs();
    const bool keepOwed = module && *module >= kSlowModuleMs && tookMs * 4 < *module * 3;
    before_ = latest_;
    latest_ = tookMs;
    clock_.Heard(tookMs);
    clock_.Answered();
    return keepOwed;
}

uint64_t ReplyPace::CatchUpWaitMs(bool catchUpOwed, bool heard, bool sentByThisRead) const {
    if (!catchUpOwed || (heard && !sentByThisRead)) return 0;
    return sentByThisRead ? clock_.WaitMs() : clock_.BaseWaitMs();
}

void ReplyPace::CatchUpAnswered(uint64_t tookMs, uint32_t copies) {
    // Timed from the first copy: never quicker than the answer was. After
    // copies it may be a copy's answer, and the first's still to come: the
    // doubling goes on.
    clock_.Heard(tookMs);
    if (copies <= 1) clock_.Answered();
}

}  // namespace kelvo
