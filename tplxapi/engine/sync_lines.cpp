#include "tplxapi/engine/sync_lines.h"

#include <algorithm>

#include "tplxapi/reply/response.h"

SyncLines::SyncLines(uint64_t floor, uint64_t ceiling) : clock_(floor, ceiling) {}

bool SyncLines::LatestAnsweredOrDone(const OwedLines& ledger) {
    return ledger.LatestSyncDone() || ledger.LatestSyncMayBeAnswered();
}

bool SyncLines::Begin(OwedLines& ledger, uint32_t requestElement) {
    sent_ = 0;
    if (ledger.Ready(requestElement)) return true;
    ledger.ForgetRefusals();
    return false;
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
    const bool mayGo = waited || LatestAnsweredOrDone(ledger);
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
    uint64_t until = due;
    if (deadline != kNoDeadline) until = std::min(until, deadline + 1);
    return {Step::kWait, OwedLines::kNoSync, until};
}

uint64_t SyncLines::Sent(OwedLines& ledger, uint32_t element, uint64_t now) {
    // It follows a line still unanswered: the wait doubles.
    if (!LatestAnsweredOrDone(ledger)) clock_.Resent();
    const uint64_t serial = ledger.Sent(OwedLines::Line{element, OwedLines::kAnyLength, true});
    latestSentAt_ = now;
    (element == kTamarindIdentify ? identifySentAt_ : gpioSentAt_) = now;
    ++sent_;
    return serial;
}

void SyncLines::Arrived(const OwedLines& ledger, const OwedLines::Accounted& accounted, uint32_t element,
                        uint64_t now) {
    if (accounted.heard) {
        // Heard answers are identify or gpio answers of a sync line.
        const uint64_t sentAt = element == kTamarindIdentify ? identifySentAt_ : gpioSentAt_;
        clock_.Heard(now > sentAt ? now - sentAt : 0);
    }
    // Karn's rule: only what may be the latest line's answer ends the doubling.
    if (ledger.LatestSyncMayBeAnswered()) clock_.Answered();
}
