#include "tplxapi/engine/ledger.h"

#include <algorithm>

#include "tplxapi/reply/response.h"

namespace {

// A bare ok cannot answer a line that asks for data: it is someone else's.
bool AsksForData(uint32_t element) {
    return element == kTamarindRmi || element == kTamarindMem || element == kTamarindIdentify ||
           element == kTamarindMeasure;
}

bool IsSyncElement(uint32_t element) {
    return element == kTamarindIdentify || element == kTamarindGpio;
}

}  // namespace

OwedLines::OwedLines() : ring_(kCapacity) {
    // Room for every explanation there can be, so accounting never allocates.
    explanations_.reserve(2 * (kCapacity + 1));
    ifGivenBack_.reserve(4 * (kCapacity + 1));
    scratch_.reserve(4 * (kCapacity + 1));
    givenBackScratch_.reserve(4 * (kCapacity + 1));
    Reset();
}

void OwedLines::Reset() {
    base_ = next_ = 0;
    explanations_.assign(1, Explanation{0, false});
    ifGivenBack_.clear();
    holding_ = false;
    latestSync_ = kNoLine;
    latestSyncElement_ = 0;
    latestMayBeAnswered_ = false;
    refused_ = 0;
    refusedBefore_ = 0;
}

uint64_t OwedLines::Sent(const Line& line) {
    // What the call was given is its own once another line goes out.
    ifGivenBack_.clear();
    holding_ = false;
    if (line.sync) {
        latestSyncElement_ = line.element;
        latestMayBeAnswered_ = false;
        const auto owesNewest = [&](const Explanation& e) { return e.firstOwed < next_; };
        if (next_ > base_ && At(next_ - 1).line.sync && At(next_ - 1).line.element == line.element &&
            std::any_of(explanations_.begin(), explanations_.end(), owesNewest)) {
            // One more answer of that element may come: the run covers it, also
            // for an explanation that had the newest line done.
            At(next_ - 1).run = true;
            for (Explanation& e : explanations_)
                if (e.firstOwed == next_) e = Explanation{next_ - 1, false};
            Distinct(&explanations_);
            latestSync_ = next_ - 1;
            return latestSync_;
        }
        latestSync_ = next_;
    }
    At(next_) = Entry{line, false, false};
    return next_++;
}

OwedLines::Fit OwedLines::Fits(const Arrival& x, const Entry& entry) {
    const Line& line = entry.line;
    // A raw line fits anything; once a call took a line for it, an identify or
    // gpio line it may still come as cannot have been confused with a stray.
    if (line.element == kAnyElement) return entry.takenByCall && IsSyncElement(x.element) ? Fit::kNone : Fit::kExact;
    // A line that could not be read, and a refusal, may be any line's answer.
    if (x.element == kUnreadable || x.refusal) return Fit::kFailing;
    if (x.element == line.element)
        return line.length == kAnyLength || x.length == line.length ? Fit::kExact : Fit::kFailing;
    // A bare ok may answer a line that asks for no data, but a stray line looks
    // like one too: taken for sure, it would leave that line's own answer to be
    // taken for a later line's.
    if (x.element == kTamarindOk && !line.sync && !AsksForData(line.element)) return Fit::kFailing;
    // Another element a request line is answered with may be this line's answer
    // gone wrong (the call judges it and fails), or a stray. A bare ok where data
    // was asked, an element no line is answered with, and the sync elements are
    // never a request's answer.
    if (!line.sync && x.element != kTamarindOk && x.element != 0 && !IsSyncElement(x.element)) return Fit::kFailing;
    return Fit::kNone;
}

bool OwedLines::Strayable(const Arrival& x) {
    return !IsSyncElement(x.element);
}

uint32_t OwedLines::SyncBit(uint32_t element) {
    return element == kTamarindIdentify ? 1u : element == kTamarindGpio ? 2u : 0u;
}

uint32_t OwedLines::DoubledElement(const Explanation& e) const {
    if (!e.answerMayRepeat || e.firstOwed == 0 || e.firstOwed - 1 < base_) return 0;
    const Line& line = At(e.firstOwed - 1).line;
    return line.sync ? line.element : 0;
}

void OwedLines::Distinct(std::vector<Explanation>* explanations) {
    auto before = [](const Explanation& l, const Explanation& r) {
        return l.firstOwed != r.firstOwed ? l.firstOwed < r.firstOwed : l.answerMayRepeat < r.answerMayRepeat;
    };
    auto same = [](const Explanation& l, const Explanation& r) {
        return l.firstOwed == r.firstOwed && l.answerMayRepeat == r.answerMayRepeat;
    };
    std::sort(explanations->begin(), explanations->end(), before);
    explanations->erase(std::unique(explanations->begin(), explanations->end(), same), explanations->end());
}

bool OwedLines::MayAnswerLineBefore(const Arrival& x, uint64_t waited) const {
    // Only where a length tells answers apart (a slow command, an identify, a
    // split reply of a line without one costs nothing).
    return waited != kNoLine && waited > base_ && waited < next_ && At(waited - 1).takenByCall &&
           !At(waited - 1).line.sync && At(waited - 1).line.length != kAnyLength &&
           Fits(x, At(waited - 1)) == Fit::kExact;
}

void OwedLines::Move(std::vector<Explanation>* explanations, const Arrival& x) {
    givenBackScratch_.clear();
    Tally ignored;
    Step(*explanations, x, kNoLine, Pace::kUsual, true, &givenBackScratch_, &ignored);
    explanations->swap(givenBackScratch_);
    Distinct(explanations);
}

void OwedLines::Step(const std::vector<Explanation>& from, const Arrival& x, uint64_t waited, Pace pace,
                     bool callMayTake, std::vector<Explanation>* to, Tally* tally) const {
    const bool early = pace == Pace::kEarly;
    for (const Explanation& e : from) {
        bool takenForSure = false;
        for (uint64_t j = e.firstOwed; j < next_; ++j) {
            const Entry& entry = At(j);
            const Fit fit = Fits(x, entry);
            if (fit == Fit::kNone) continue;
            // The answer of line j, the lines between lost; a run may answer again.
            to->push_back(Explanation{j + 1, entry.line.sync});
            if (entry.run) to->push_back(Explanation{j, false});
            if (j == waited) {
                tally->forCall = true;
                takenForSure |= callMayTake && fit == Fit::kExact && !early;
            } else {
                tally->forOther = true;
            }
            if (entry.line.sync) {
                tally->heard |= fit == Fit::kExact;
                tally->answersLatest |= j == latestSync_;
            }
        }
        const uint32_t doubled = DoubledElement(e);
        if (doubled != 0 && x.element == doubled) {
            to->push_back(Explanation{e.firstOwed, false});
            // A raw request takes a copy of a sync answer as its own (TCP and USB
            // never make one); any other call may not.
            if (waited == kNoLine || At(waited).line.element != kAnyElement) tally->forOther = true;
            tally->heard = true;
        }
        if (Strayable(x) && !takenForSure) {
            to->push_back(Explanation{e.firstOwed, false});
            // An exact fit the call takes though it came early stays a possible
            // stray without keeping it from the call.
            bool exactForCall = false;
            if (waited >= e.firstOwed && waited < next_) exactForCall = Fits(x, At(waited)) == Fit::kExact;
            if (!(exactForCall && early)) tally->stray = true;
        }
    }
}

OwedLines::Accounted OwedLines::Arrived(const Arrival& x, uint64_t waited, Pace pace) {
    scratch_.clear();
    Tally tally;
    Step(explanations_, x, waited, pace, !holding_, &scratch_, &tally);
    // The call's line is the only one owed.
    const bool onlyWaited = waited != kNoLine && std::all_of(explanations_.begin(), explanations_.end(),
                                                             [&](const Explanation& e) { return e.firstOwed == waited; });
    Accounted accounted{Verdict::kNoCall, tally.heard, tally.answersLatest && x.refusal};
    if (scratch_.empty()) {
        // Nothing explains it (the bridge broke its promise): keep what was known.
        return accounted;
    }
    if (tally.forCall) {
        if (holding_) {
            // The call's line may take a second arrival: the one it holds may be
            // the line before's answer.
            accounted.verdict = Verdict::kFailCall;
        } else if (!tally.forOther && (!tally.stray || onlyWaited)) {
            accounted.verdict = Verdict::kCall;
        } else {
            accounted.verdict = Verdict::kFailCall;
        }
    }
    if (accounted.verdict == Verdict::kFailCall) {
        // The call takes nothing: an exact fit for it may be a stray as well.
        scratch_.clear();
        Tally ignored;
        Step(explanations_, x, waited, pace, false, &scratch_, &ignored);
    }
    // An earlier arrival is still being judged by its call, which waits on
    // nothing now.
    if (!ifGivenBack_.empty()) Move(&ifGivenBack_, x);
    if (accounted.verdict == Verdict::kFailCall) holding_ = false;
    // Later than this link answers, however much later, an exact fit may be the
    // answer of the line before, of the same shape, whose call took a stray: the
    // call holds it (a raw request takes it whole at once).
    const bool later = pace == Pace::kSlow || pace == Pace::kLate;
    const bool mayBeLineBefores = accounted.verdict == Verdict::kCall && later &&
                                  Fits(x, At(waited)) == Fit::kExact && MayAnswerLineBefore(x, waited);
    if (accounted.verdict == Verdict::kCall) {
        At(waited).takenByCall = true;
        // Turned down, it was a stray: the call's line still owed.
        ifGivenBack_.clear();
        for (const Explanation& e : explanations_) ifGivenBack_.push_back(Explanation{e.firstOwed, false});
        Distinct(&ifGivenBack_);
    }
    Distinct(&scratch_);
    if (mayBeLineBefores) {
        if (At(waited).line.element != kAnyElement) {
            accounted.verdict = Verdict::kHold;
            holding_ = true;
        }
        // It may be the line before's answer, the call's line still owed: kept
        // also once the call keeps it, so the next request gets back in step.
        scratch_.insert(scratch_.end(), ifGivenBack_.begin(), ifGivenBack_.end());
        Distinct(&scratch_);
    }
    explanations_.assign(scratch_.begin(), scratch_.end());

    if (tally.answersLatest) latestMayBeAnswered_ = true;
    if (accounted.refusesLatest) refused_ |= SyncBit(latestSyncElement_);
    // The bridge answers that element again.
    if (tally.heard) {
        refused_ &= ~SyncBit(x.element);
        refusedBefore_ &= ~SyncBit(x.element);
    }
    Trim();
    return accounted;
}

void OwedLines::Keep() {
    holding_ = false;
}

void OwedLines::Release() {
    holding_ = false;
    GiveBack();
}

void OwedLines::GiveBack() {
    if (ifGivenBack_.empty()) return;
    scratch_.assign(explanations_.begin(), explanations_.end());
    scratch_.insert(scratch_.end(), ifGivenBack_.begin(), ifGivenBack_.end());
    ifGivenBack_.clear();
    Distinct(&scratch_);
    explanations_.assign(scratch_.begin(), scratch_.end());
    Trim();
}

bool OwedLines::Accepts(const Line& line, uint32_t element, bool errorCode) {
    if (errorCode) return false;
    return element == line.element || (element == kTamarindOk && !AsksForData(line.element));
}

void OwedLines::Trim() {
    // Lines every explanation has done are dropped, but the one a doubled answer
    // may still come for.
    uint64_t first = next_;
    for (const Explanation& e : explanations_) first = std::min(first, e.firstOwed);
    for (const Explanation& e : ifGivenBack_) first = std::min(first, e.firstOwed);
    const uint64_t keepFrom = first == 0 ? 0 : first - 1;
    if (keepFrom > base_) base_ = keepFrom;
}

bool OwedLines::InStep() const {
    return std::all_of(explanations_.begin(), explanations_.end(),
                       [&](const Explanation& e) { return e.firstOwed == next_; });
}

bool OwedLines::Ready(uint32_t requestElement) const {
    const uint32_t other = requestElement == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    if (!InStep()) {
        // An identify, where gpio is refused (a bridge without pins, one
        // updating its own firmware), brings the explanations together itself
        // when no explanation owes an identify line nor may see a doubled
        // answer of one: its answer can only be its own and passes every
        // earlier line. A sync identify first would leave a doubled answer that
        // could pass for the request's, and nothing left to tell them apart.
        // Not past a run of sync lines: any number of its answers may follow
        // the identify's, and only an identify could pass them.
        return requestElement == kTamarindIdentify && (refused_ & SyncBit(other)) &&
               !(OwedSyncElements() & SyncBit(kTamarindIdentify)) && !OwesRun();
    }
    // A raw request takes any line: a doubled sync answer is as ambiguous to it as
    // a stray, and it fails on one (see Arrived).
    if (requestElement == kAnyElement) return true;
    // Only a line of the other element could end the chance of a doubled answer;
    // a bridge that refuses it leaves the doubt (a stated limit).
    if (IsSyncElement(requestElement) && (refused_ & SyncBit(other))) return true;
    return std::none_of(explanations_.begin(), explanations_.end(),
                        [&](const Explanation& e) { return DoubledElement(e) == requestElement; });
}

uint32_t OwedLines::OwedSyncElements() const {
    uint32_t owed = 0;
    for (const Explanation& e : explanations_) {
        for (uint64_t j = e.firstOwed; j < next_; ++j) {
            const Entry& entry = At(j);
            if (entry.line.element == kAnyElement)
                owed |= entry.takenByCall ? 0u : kBothElements;
            else
                owed |= SyncBit(entry.line.element);
        }
        owed |= SyncBit(DoubledElement(e));
    }
    return owed;
}

bool OwedLines::OwesRun() const {
    return std::any_of(explanations_.begin(), explanations_.end(), [&](const Explanation& e) {
        for (uint64_t j = e.firstOwed; j < next_; ++j)
            if (At(j).run) return true;
        return false;
    });
}

uint32_t OwedLines::NextSync(uint32_t requestElement) const {
    const uint32_t owed = OwedSyncElements();
    // An element no explanation owes, that the bridge answers: its answer can only
    // be the new line's, so every explanation comes to the same place. Rather
    // not the request's own (a doubled answer must never pass for the request's).
    const uint32_t first = requestElement == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    const uint32_t second = first == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    for (uint32_t element : {first, second})
        if (!((owed | refused_) & SyncBit(element))) return element;
    // Both are owed. Lines of one element, joined into one entry, make every
    // explanation pass the lines of the other (an answer of that element skips
    // them), after which the other one is free.
    if (refused_ == 0 && owed == kBothElements) return latestSyncElement_ != 0 ? latestSyncElement_ : first;
    // Only an element still owed is left, the other refused: no answer can tell
    // how many of its answers are still to come.
    return kNoSync;
}

bool OwedLines::LatestSyncDone() const {
    if (latestSync_ == kNoLine) return true;
    return std::all_of(explanations_.begin(), explanations_.end(),
                       [&](const Explanation& e) { return e.firstOwed > latestSync_; });
}

uint64_t AnswerPace::Quickest() const {
    return *std::min_element(recent_, recent_ + count_);
}

bool AnswerPace::Early(uint64_t took) const {
    // One answer is no pace yet: a connection's first one includes its set-up.
    if (count_ < kRecent) return false;
    return 2 * took + margins_.early < Quickest();
}

bool AnswerPace::Late(uint64_t took) const {
    if (count_ == 0) return false;
    // From the quicker too: a stray taken late must not make the answer it
    // stood for look on time.
    return took > kLateTimes * Quickest() + margins_.late;
}

bool AnswerPace::Slow(uint64_t took) const {
    if (count_ == 0) return false;
    return took > kSlowTimes * Quickest() + margins_.slow;
}

OwedLines::Pace AnswerPace::Of(uint64_t took) const {
    if (Early(took)) return OwedLines::Pace::kEarly;
    if (Late(took)) return OwedLines::Pace::kLate;
    if (Slow(took)) return OwedLines::Pace::kSlow;
    return OwedLines::Pace::kUsual;
}

uint64_t AnswerPace::HoldFor() const {
    return (count_ == 0 ? 0 : kHoldTimes * Quickest()) + margins_.hold;
}

void AnswerPace::Took(uint64_t took) {
    if (Early(took)) {
        slowestEarly_ = earlyInARow_ == 0 ? took : std::max(slowestEarly_, took);
        if (++earlyInARow_ < kEarlyToTrust) return;
        // The link got faster: its pace starts again from these answers alone.
        took = slowestEarly_;
        count_ = 0;
        nextSlot_ = 0;
    }
    earlyInARow_ = 0;
    recent_[nextSlot_] = took;
    nextSlot_ = (nextSlot_ + 1) % kRecent;
    count_ = std::min(count_ + 1, kRecent);
}
