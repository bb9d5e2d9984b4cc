#include "tplxapi/engine/ledger.h"

#include <algorithm>

#include "tplxapi/reply/response.h"

namespace {

// A bare ok cannot answer a line that asks for data: it is someone else's.
bool AsksForData(uint32_t code) {
    return code == kTamarindRmi || code == kTamarindMem || code == kTamarindIdentify || code == kTamarindMeasure;
}

bool IsSyncElement(uint32_t code) {
    return code == kTamarindIdentify || code == kTamarindGpio;
}

}  // namespace

OwedLines::OwedLines() : ring_(kCapacity) {
    // Room for every explanation there can be, so accounting never allocates.
    states_.reserve(2 * (kCapacity + 1));
    scratch_.reserve(4 * (kCapacity + 1));
    Reset();
}

void OwedLines::Reset() {
    base_ = next_ = 0;
    states_.assign(1, State{0, false});
    latestSync_ = kNoLine;
    latestSyncCode_ = 0;
    latestAnswered_ = false;
    refusedIdentify_ = refusedGpio_ = 0;
}

uint64_t OwedLines::Sent(const Line& line) {
    ring_[next_ % kCapacity] = line;
    if (line.sync) {
        latestSync_ = next_;
        latestSyncCode_ = line.code;
        latestAnswered_ = false;
    }
    return next_++;
}

OwedLines::Fit OwedLines::Fits(const Arrival& x, const Line& line) {
    if (line.code == kAnyElement) return Fit::kExact;
    // A line that could not be read, and a refusal, may be any line's answer.
    if (x.code == kUnreadable || x.refusal) return Fit::kFailing;
    if (x.code == line.code)
        return line.length == kAnyLength || x.length == line.length ? Fit::kExact : Fit::kFailing;
    // A bare ok may answer a line that asks for no data, but a stray line looks
    // like one too: taken for sure, it would leave that line's own answer to be
    // taken for a later line's.
    if (x.code == kTamarindOk && !line.sync && !AsksForData(line.code)) return Fit::kFailing;
    return Fit::kNone;
}

bool OwedLines::Strayable(const Arrival& x) {
    return !IsSyncElement(x.code);
}

uint32_t OwedLines::SyncBit(uint32_t code) {
    return code == kTamarindIdentify ? 1u : code == kTamarindGpio ? 2u : 0u;
}

const OwedLines::Line* OwedLines::Doubled(const State& s) const {
    if (!s.a || s.p == 0 || s.p - 1 < base_) return nullptr;
    const Line& line = At(s.p - 1);
    return line.sync ? &line : nullptr;
}

size_t OwedLines::Distinct(std::vector<State>& states) {
    std::sort(states.begin(), states.end(),
              [](const State& l, const State& r) { return l.p != r.p ? l.p < r.p : l.a < r.a; });
    auto same = [](const State& l, const State& r) { return l.p == r.p && l.a == r.a; };
    return static_cast<size_t>(std::unique(states.begin(), states.end(), same) - states.begin());
}

uint64_t OwedLines::MinP() const {
    uint64_t p = next_;
    for (const State& s : states_) p = std::min(p, s.p);
    return p;
}

OwedLines::Verdict OwedLines::Arrived(const Arrival& x, uint64_t waited) {
    scratch_.clear();
    bool forCall = false;
    bool notForCall = false;
    bool answersLatest = false;
    for (const State& s : states_) {
        bool exact = false;
        for (uint64_t j = s.p; j < next_; ++j) {
            const Line& line = At(j);
            const Fit fit = Fits(x, line);
            if (fit == Fit::kNone) continue;
            exact |= fit == Fit::kExact;
            // Answer of line j, the lines between lost.
            scratch_.push_back(State{j + 1, true});
            (j == waited ? forCall : notForCall) = true;
            answersLatest |= j == latestSync_;
        }
        if (const Line* doubled = Doubled(s); doubled && x.code == doubled->code) {
            // An answer comes twice at most.
            scratch_.push_back(State{s.p, false});
            notForCall = true;
        }
        if (Strayable(x) && (x.refusal || x.code == kUnreadable || !exact)) {
            scratch_.push_back(s);
            notForCall = true;
        }
    }
    // The waiting call's line is the only one owed: the call judges the first
    // line that comes (and is never sure of it).
    const bool onlyWaited = waited != kNoLine && std::all_of(states_.begin(), states_.end(),
                                                             [&](const State& s) { return s.p == waited; });
    // Nothing explains it (the bridge broke its promise): keep what was known.
    if (scratch_.empty()) return onlyWaited ? Verdict::kJudge : Verdict::kNoCall;

    states_.assign(scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(Distinct(scratch_)));

    if (answersLatest) {
        latestAnswered_ = true;
        // A refusal: the bridge may refuse that element.
        if (!x.refusal) {
            refusedIdentify_ = refusedGpio_ = 0;
        } else {
            ++(latestSyncCode_ == kTamarindIdentify ? refusedIdentify_ : refusedGpio_);
        }
    }
    Trim();
    if (forCall && !notForCall) return Verdict::kCall;
    if (onlyWaited) return Verdict::kJudge;
    return forCall ? Verdict::kFailCall : Verdict::kNoCall;
}

void OwedLines::Trim() {
    // Lines every explanation has done are dropped, but the one a doubled answer
    // may still come for.
    const uint64_t minP = MinP();
    const uint64_t keepFrom = minP == 0 ? 0 : minP - 1;
    if (keepFrom > base_) base_ = keepFrom;
    if (InStep()) refusedIdentify_ = refusedGpio_ = 0;
}

bool OwedLines::InStep() const {
    return std::all_of(states_.begin(), states_.end(), [&](const State& s) { return s.p == next_; });
}

bool OwedLines::Ready(uint32_t requestCode) const {
    if (!InStep()) return false;
    // A raw request takes any line: a doubled sync answer is as ambiguous to it as
    // a stray, so only a request with an element of its own waits for that.
    if (requestCode == kAnyElement) return true;
    return std::none_of(states_.begin(), states_.end(), [&](const State& s) {
        const Line* doubled = Doubled(s);
        return doubled && doubled->code == requestCode;
    });
}

uint32_t OwedLines::NextSync(uint32_t requestCode) const {
    // The elements some explanation still owes a line of, or may see a doubled
    // answer of: an arrival of such an element may be that answer.
    uint32_t owed = 0;
    for (const State& s : states_) {
        for (uint64_t j = s.p; j < next_; ++j) {
            const uint32_t code = At(j).code;
            owed |= code == kAnyElement ? 3u : SyncBit(code);
        }
        if (const Line* doubled = Doubled(s)) owed |= SyncBit(doubled->code);
    }
    // An element no explanation owes: its answer can only be the new line's, so
    // every explanation comes to the same place. Rather not the request's own (a
    // doubled answer must never pass for the request's).
    const uint32_t first = requestCode == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    const uint32_t second = first == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    if (!(owed & SyncBit(first))) return first;
    if (!(owed & SyncBit(second))) return second;
    // Both are owed. An explanation that lags behind (its answers late, the
    // refusals between them strays) keeps up with lines that take turns; lines of
    // one element make every explanation pass the lines of the other (an answer
    // of that element skips them), after which the other one is free.
    // A refused element is left for the other (a bridge may refuse one of them).
    const uint32_t again = latestSyncCode_ != 0 ? latestSyncCode_ : first;
    if (!(RefusedElements() & SyncBit(again))) return again;
    return again == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
}

bool OwedLines::LatestSyncDone() const {
    if (latestSync_ == kNoLine) return true;
    return std::all_of(states_.begin(), states_.end(), [&](const State& s) { return s.p > latestSync_; });
}

bool OwedLines::BothSyncRefused() const {
    return refusedIdentify_ >= kRefusalsOfEach && refusedGpio_ >= kRefusalsOfEach;
}

uint32_t OwedLines::RefusedElements() const {
    return (refusedIdentify_ ? SyncBit(kTamarindIdentify) : 0u) | (refusedGpio_ ? SyncBit(kTamarindGpio) : 0u);
}
