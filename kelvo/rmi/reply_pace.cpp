#include "kelvo/rmi/reply_pace.h"

#include <algorithm>

namespace kelvo {

std::optional<uint64_t> ReplyPace::ModuleMs() const {
    if (!latest_ || !before_) return latest_;
    return std::min(*latest_, *before_);
}

uint64_t ReplyPace::UnaskedMs(uint64_t nowMs) const {
    if (!askedMs_) return UINT64_MAX;
    return nowMs > *askedMs_ ? nowMs - *askedMs_ : 0;
}

bool ReplyPace::TooQuick(uint64_t tookMs) const {
    const std::optional<uint64_t> module = ModuleMs();
    return module && *module >= kSlowModuleMs && tookMs * 4 < *module * 3;
}

bool ReplyPace::ReadReplied(uint64_t tookMs) {
    // Maybe a stray's: its time is not the module's.
    if (TooQuick(tookMs)) return true;
    Record(tookMs);
    clock_.Heard(tookMs);
    clock_.Answered();
    return false;
}

void ReplyPace::LatestAnsweredWithin(uint64_t withinMs) {
    const std::optional<uint64_t> module = ModuleMs();
    if (module && withinMs < *module) Record(withinMs);
}

void ReplyPace::Record(uint64_t ms) {
    before_ = latest_;
    latest_ = ms;
}

uint64_t ReplyPace::CatchUpWaitMs(bool catchUpOwed, bool heard, bool sentByThisRead) const {
    if (!catchUpOwed || (heard && !sentByThisRead)) return 0;
    return sentByThisRead ? clock_.WaitMs() : clock_.BaseWaitMs();
}

void ReplyPace::CatchUpAnswered(std::optional<uint64_t> tookMs, uint32_t copies) {
    // After copies it may be any copy's answer, the others' still to come:
    // its time is not known (timed from the first copy it would count every
    // wait before the last copy as the module's, and each lost answer would
    // lengthen every later wait for good), and the doubling goes on.
    // Its own answer, but held behind earlier ones: its time is not known
    // either, and the doubling goes on until an answer tells the pace.
    if (copies > 1 || !tookMs) return;
    clock_.Heard(*tookMs);
    clock_.Answered();
}

}  // namespace kelvo
