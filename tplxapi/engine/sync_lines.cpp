#include "tplxapi/engine/sync_lines.h"

#include <algorithm>

#include "tplxapi/reply/response.h"

SyncLines::SyncLines(uint64_t floor, uint64_t ceiling) : clock_(floor, ceiling) {}

SyncLines::Latest& SyncLines::Of(uint32_t element) {
    return latest_[element == kTamarindIdentify ? 0 : 1];
}

bool SyncLines::LatestAnsweredOrDone(const OwedLines& ledger) {
    return ledger.LatestSyncDone() || ledger.LatestSyncMayBeAnswered();
}

void SyncLines::Reset() {
    clock_.Answered();
    latest_[0] = latest_[1] = Latest{};
    latestSerial_ = OwedLines::kNoLine;
    latestIsCopy_ = false;
    latestAnswered_ = false;
}

bool SyncLines::Begin(const OwedLines& ledger, uint32_t requestElement) {
    sent_ = 0;
    return ledger.Ready(requestElement);
}

SyncLines::Next SyncLines::Decide(OwedLines& ledger, uint32_t requestElement, uint64_t now, uint64_t deadline) {
    if (ledger.Ready(requestElement)) return {Step::kReady};
    // Until the call has sent a line of its own, a refusal that comes answers
    // an earlier call's line: the call still asks the bridge afresh.
    if (sent_ == 0) ledger.ForgetRefusals();
    // The bridge refuses both sync lines (as during a firmware update).
    if (ledger.BothSyncRefused()) return {Step::kBothRefused};
    if (deadline != kNoDeadline && now > deadline) {
        // A refusal of the only line left counts as much as one the call ended on.
        ledger.EndedOnRefusal();
        return {Step::kTimedOut};
    }
    const uint64_t due = latestSentAt_ + clock_.WaitMs();
    const bool waited = now >= due;
    // A call that has sent no line yet asks at once when the latest line's
    // answer is overdue at the bridge's typical pace: a wait doubled by an
    // earlier call's silence would keep it out of step for its whole time-out.
    const uint64_t freshAt = FreshCallMaySendAt(now);
    const bool mayGo = waited || now >= freshAt || LatestAnsweredOrDone(ledger);
    const uint32_t element =
        mayGo && sent_ < OwedLines::kSyncLinesPerCall ? ledger.NextSync(requestElement) : OwedLines::kNoSync;
    if (element != OwedLines::kNoSync) {
        if (ledger.Full()) return {Step::kFull};
        return {Step::kSend, element};
    }
    // Nothing this call may still send can tell what the bridge answered; the
    // latest line's own answer may, within its wait, unless the bridge refuses
    // its element for good.
    if (mayGo && (waited || ledger.LatestSyncDone() || ledger.RefusedForGood())) {
        ledger.EndedOnRefusal();
        return {Step::kNoWayBack};
    }
    uint64_t until = std::min(due, freshAt);
    if (deadline != kNoDeadline) until = std::min(until, deadline + 1);
    return {Step::kWait, OwedLines::kNoSync, until};
}

uint64_t SyncLines::FreshCallMaySendAt(uint64_t now) const {
    if (sent_ != 0) return kNotYet;
    const std::optional<uint64_t> typical = clock_.TypicalMs();
    if (!typical) return now;
    return latestSentAt_ + *typical;
}

bool SyncLines::MaySend(uint64_t now, uint64_t deadline) const {
    const uint64_t left = deadline == kNoDeadline ? UINT64_MAX : deadline > now ? deadline - now : 0;
    const uint64_t unasked = !lastAsked_ ? UINT64_MAX : now > *lastAsked_ ? now - *lastAsked_ : 0;
    return clock_.CallMayWait(left, unasked);
}

bool SyncLines::ProbeMayWait(uint64_t now, uint64_t deadline) const {
    if (deadline == kNoDeadline) return true;
    const uint64_t left = deadline > now ? deadline - now : 0;
    return left > std::max(clock_.TypicalMs().value_or(0), kProbeLeastMs);
}

uint64_t SyncLines::Sent(OwedLines& ledger, uint32_t element, uint64_t now) {
    // It follows a line still unanswered that waited its wait: the wait
    // doubles (a call's first line, sent sooner, does not).
    if (!LatestAnsweredOrDone(ledger) && (sent_ != 0 || now >= latestSentAt_ + clock_.WaitMs())) clock_.Resent();
    return Book(ledger, element, now);
}

uint64_t SyncLines::Book(OwedLines& ledger, uint32_t element, uint64_t now) {
    const uint64_t serial = ledger.Sent(OwedLines::Line{element, OwedLines::kAnyLength, true});
    for (Latest& latest : latest_)
        if (latest.timed && latest.nextSentAt == kNotYet) latest.nextSentAt = now;
    Latest& mine = Of(element);
    // Joined to the line before (one more of a run of its element), its answer
    // may be any of theirs.
    latestIsCopy_ = serial == latestSerial_;
    mine.timed = !latestIsCopy_;
    mine.sentAt = now;
    mine.nextSentAt = kNotYet;
    latestSerial_ = serial;
    latestSentAt_ = now;
    latestAnswered_ = false;
    Asked(now);
    ++sent_;
    return serial;
}

SyncLines::WatchNext SyncLines::Watch(OwedLines& ledger, AnswerWatch& watch, uint32_t requestElement,
                                      uint64_t now, uint64_t deadline) {
    using Stage = AnswerWatch::Stage;
    const bool probed = watch.stage == Stage::kProbed;
    // The bridge answers in order: the probe's answer came and the line's did
    // not, so the line's was lost.
    if (probed && ledger.LatestSyncMayBeAnswered()) return {Watched::kLost};
    if (now < watch.lostAt) return {Watched::kWait};
    // The probe's own wait ran out.
    if (probed) return {Watched::kLost};
    if (!ProbeMayWait(now, deadline)) {
        // Too near its time-out to wait for a sync line's answer: the call just
        // times out, its line owed.
        watch.lostAt = deadline + 1;
        return {Watched::kLookAgain};
    }
    // Unanswered for its wait: the wait doubles, once for this line, whatever
    // tells its loss after.
    if (watch.stage == Stage::kPace) clock_.Resent();
    const uint32_t element = ledger.Full() ? OwedLines::kNoSync : ledger.NextSync(requestElement);
    if (element != OwedLines::kNoSync) {
        // Its loss doubled the wait already.
        Book(ledger, element, now);
        watch.stage = Stage::kProbed;
        watch.lostAt = now + clock_.WaitMs();
        return {Watched::kProbe, element};
    }
    if (watch.mayFourfold && watch.stage == Stage::kPace) {
        // No sync line can tell: a line that goes at most once is given four
        // times the wait.
        watch.stage = Stage::kFourfold;
        watch.lostAt = watch.sentAt + 4 * watch.wait;
        return {Watched::kLookAgain};
    }
    return {Watched::kLost};
}

void SyncLines::Arrived(const OwedLines& ledger, const OwedLines::Accounted& accounted, uint32_t element,
                        uint64_t now) {
    if (accounted.heard) {
        // The answer of the latest line of its element, or of an earlier one,
        // sent sooner still. Timed from the sync line that went out next, if
        // any: a bridge answers in order, so it came after that line too, and
        // one that held the answer back until a line went out would otherwise
        // have the wait itself counted, and the wait grow for ever.
        Latest& line = Of(element);
        if (line.timed) {
            line.timed = false;
            const uint64_t from = line.nextSentAt != kNotYet ? line.nextSentAt : line.sentAt;
            clock_.Heard(now > from ? now - from : 0);
        }
    }
    // Karn's rule: only what may answer the latest sync line, no copy of the
    // lines before it, ends the doubling; an answer of a copy may be an
    // earlier one's.
    if (latestAnswered_ || !ledger.LatestSyncMayBeAnswered()) return;
    latestAnswered_ = true;
    if (!latestIsCopy_) clock_.Answered();
}
