#include "kelvo/rmi/owed_reports.h"

#include <algorithm>

namespace kelvo {
namespace {

constexpr uint32_t kTableLength = OwedReports::kCatchUpEnd - OwedReports::kCatchUpStart;
// A pair's first read: at least this many bytes, so that its answers tell.
constexpr uint32_t kFewestPairLength = 8;

// Whether the bytes repeat with some period up to half their length: then a
// copy, or a read that far off, shows the same bytes, and a report's zero
// padding looks like blank registers.
bool Periodic(std::span<const uint8_t> data) {
    for (size_t period = 1; period <= data.size() / 2; ++period) {
        bool repeats = true;
        for (size_t i = 0; i + period < data.size() && repeats; ++i) repeats = data[i] == data[i + period];
        if (repeats) return true;
    }
    return false;
}

}  // namespace

void OwedReports::Reset(uint32_t perReport) {
    *this = OwedReports();
    perReport_ = perReport;
}

void OwedReports::Resize(uint32_t perReport) {
    if (perReport == 0) {
        Reset(0);
        return;
    }
    perReport_ = perReport;
}

bool OwedReports::SpoiltByCount(const Arrival& arrival, const Cursor& at) const {
    // Only where catch-ups tell by their bytes (pairs; count bytes may say
    // nothing): where they tell by lengths, a catch-up of a length no owed
    // report has would look like the previous one's answer spoilt. Nor a
    // catch-up sent more than once: it may answer any number of times, and
    // every later report could be one more of its answers.
    const bool byContent = countSaidNothing_ || (latest_ && latest_->second);
    return byContent && arrival.count && *arrival.count > Chunk(at.first, at.second) && !requests_[at.first].repeats;
}

uint32_t OwedReports::Chunk(size_t request, uint32_t offset) const {
    return std::min(perReport_, requests_[request].request.count - offset);
}

void OwedReports::Sent(const Request& request, uint64_t read) {
    if (request.count == 0 || perReport_ == 0) return;
    Owed owed;
    owed.request = request;
    owed.read = read;
    owed.serial = nextSerial_++;
    requests_.push_back(owed);
    if (read != 0) {
        // Nothing of its answer came yet, in any explanation.
        heldRead_ = read;
        heldCount_ = request.count;
        heldBytes_ = 0;
        agreeing_ = cursors_;
        disagreeing_.clear();
    }
}

size_t OwedReports::HeldRequest() const {
    size_t at = requests_.size();
    for (size_t i = 0; i < requests_.size(); ++i) {
        if (requests_[i].read == heldRead_) at = i;
    }
    return at;
}

OwedReports::Held OwedReports::HeldAnswer(uint64_t read) const {
    if (read == 0 || read != heldRead_ || agreeing_.empty()) return Held::kUnsure;
    const size_t at = HeldRequest();
    const bool allPast = at == requests_.size() ||
                         std::all_of(cursors_.begin(), cursors_.end(), [&](const Cursor& cursor) { return cursor.first > at; });
    if (!allPast) return Held::kPending;
    if (heldBytes_ != heldCount_) return Held::kUnsure;
    if (disagreeing_.empty()) return Held::kComplete;
    // The others may still be told apart by what comes, unless in step.
    return InStep() ? Held::kUnsure : Held::kPending;
}

void OwedReports::Track(const Arrival& arrival, const std::vector<Cursor>* pairAfter,
                        const std::vector<size_t>* pairSeconds, bool stray, bool alsoStray, Verdict* verdict) {
    if (heldRead_ == 0) return;
    const size_t at = HeldRequest();
    std::vector<Cursor> agree;
    std::vector<Cursor> disagree;
    std::vector<Cursor> extend;
    uint32_t extendBytes = 0;
    auto successors = [&](const Cursor& from, bool agrees) {
        auto keep = [&](const Cursor& after) { (agrees ? agree : disagree).push_back(after); };
        // Taken as a whole chunk at a place, spoilt: the read's own answer is
        // then not what was held.
        auto spoilt = [&](const Cursor& place) {
            const Cursor after = After(place.first, place.second, Chunk(place.first, place.second));
            if (place.first == at) {
                disagree.push_back(after);
            } else {
                keep(after);
            }
        };
        if (pairAfter) {
            for (size_t k = 0; k < pairAfter->size(); ++k) {
                if (from.first <= (*pairSeconds)[k]) keep((*pairAfter)[k]);
            }
            return;
        }
        if (stray) {
            // A stray, or a spoilt report of any answer that may come next:
            // spoilt, the read's is not what was held.
            keep(from);
            for (const Cursor& place : CandidatesFrom(from, nullptr)) {
                spoilt(place);
                // Cut, it may be a piece of that answer whose rest comes next
                // (one of several reports): the read's then has a piece
                // nobody holds.
                const std::optional<Cursor> piece = CutPiece(arrival, place);
                if (!piece) continue;
                if (place.first == at) {
                    disagree.push_back(*piece);
                } else {
                    keep(*piece);
                }
            }
            return;
        }
        // Nobody's: what was held stays as it was.
        if (alsoStray) keep(from);
        for (const Cursor& place : CandidatesFrom(from, nullptr)) {
            // Spoilt: an over-long count at its place (see Arrived).
            if (SpoiltByCount(arrival, place)) spoilt(place);
        }
        for (const Cursor& place : CandidatesFrom(from, &arrival)) {
            const uint32_t bytes = arrival.count ? *arrival.count : Chunk(place.first, place.second);
            const Cursor after = After(place.first, place.second, bytes);
            if (place.first != at) {
                keep(after);
            } else if (agrees && place.second == heldBytes_) {
                extend.push_back(after);
                extendBytes = bytes;
            } else {
                disagree.push_back(after);
            }
        }
    };
    for (const Cursor& cursor : agreeing_) successors(cursor, true);
    for (const Cursor& cursor : disagreeing_) successors(cursor, false);
    if (!extend.empty()) {
        // Held as the read's next piece: where it went elsewhere, the read's
        // answer is not what is held.
        verdict->held = heldBytes_;
        disagree.insert(disagree.end(), agree.begin(), agree.end());
        agree = std::move(extend);
        heldBytes_ += extendBytes;
    }
    for (std::vector<Cursor>* set : {&agree, &disagree}) {
        std::sort(set->begin(), set->end());
        set->erase(std::unique(set->begin(), set->end()), set->end());
    }
    agreeing_ = std::move(agree);
    disagreeing_ = std::move(disagree);
}

std::optional<OwedReports::Cursor> OwedReports::CutPiece(const Arrival& arrival, const Cursor& at) const {
    // A piece carries a byte at least; the rest is told by what comes.
    if (arrival.whole || at.second + 1 >= requests_[at.first].request.count) return std::nullopt;
    return Cursor{at.first, at.second + 1};
}

bool OwedReports::OwesPairSecond(const Request& second, uint32_t shift) const {
    return std::any_of(requests_.begin(), requests_.end(),
                       [&](const Owed& owed) { return owed.pairShift == shift && owed.request == second; });
}

bool OwedReports::LatestStillOwed() const {
    return latest_ && std::any_of(requests_.begin(), requests_.end(),
                                  [&](const Owed& owed) { return owed.serial == latestFirst_; });
}

void OwedReports::SentCatchUp(const CatchUp& catchUp, bool secondRead) {
    if (perReport_ == 0) return;
    const bool copy = IsCopy(catchUp);
    auto latest = [&](uint64_t serial) {
        return std::find_if(requests_.begin(), requests_.end(), [&](const Owed& owed) { return owed.serial == serial; });
    };
    if (!secondRead) {
        if (copy) {
            // The same catch-up again: any number of its answers may come.
            for (uint64_t serial : {latestFirst_, latestSecond_}) {
                if (auto it = latest(serial); serial != 0 && it != requests_.end()) it->repeats = true;
            }
            ++latestCopies_;
        } else {
            Sent(catchUp.first, 0);
            latest_ = catchUp;
            latestFirst_ = requests_.back().serial;
            latestSecond_ = 0;
            latestCopies_ = 1;
            tableRepeats_ = false;
        }
        heardSinceLatest_ = false;
        return;
    }
    // Without it the first is a plain read: a pair's relation needs both. The
    // first is the latest request owed: nothing goes out between.
    if (!catchUp.second || requests_.empty() || requests_.back().serial != latestFirst_) return;
    Owed second;
    second.request = *catchUp.second;
    second.serial = nextSerial_++;
    second.pairShift = static_cast<uint16_t>(catchUp.second->address - catchUp.first.address);
    second.pairFirstCount = catchUp.first.count;
    second.pairFirst = latestFirst_;
    second.repeats = requests_.back().repeats;
    std::vector<Owed> trial = requests_;
    trial.push_back(second);
    second.checkedOnArrival = !Unambiguous(trial, false);
    latestSecond_ = second.serial;
    requests_.push_back(second);
}

bool OwedReports::InStep() const {
    return cursors_.size() == 1 && cursors_[0].first == requests_.size();
}

bool OwedReports::LatestIsNext() const {
    if (!latest_ || !LatestStillOwed()) return false;
    return std::all_of(cursors_.begin(), cursors_.end(), [&](const Cursor& cursor) {
        return cursor.first >= requests_.size() || requests_[cursor.first].serial >= latestFirst_;
    });
}

bool OwedReports::OnlyLatestCopiesOwed() const {
    if (!latest_ || !heardSinceLatest_) return false;
    return std::all_of(cursors_.begin(), cursors_.end(), [&](const Cursor& cursor) {
        if (cursor.first >= requests_.size()) return true;
        const Owed& owed = requests_[cursor.first];
        return owed.repeats && (owed.serial == latestFirst_ || owed.serial == latestSecond_);
    });
}

size_t OwedReports::CopiesStart(size_t request) const {
    const Owed& owed = requests_[request];
    if (owed.repeats && owed.pairShift != 0 && request > 0 && requests_[request - 1].serial == owed.pairFirst)
        return request - 1;
    return request;
}

bool OwedReports::Fits(const Arrival& arrival, size_t request, uint32_t offset) const {
    if (!arrival.whole || offset >= requests_[request].request.count) return false;
    return !arrival.count || (*arrival.count >= 1 && *arrival.count <= Chunk(request, offset));
}

OwedReports::Cursor OwedReports::After(size_t request, uint32_t offset, uint32_t bytes) const {
    const Owed& owed = requests_[request];
    if (offset + bytes < owed.request.count) return {request, offset + bytes};
    if (!owed.repeats) return {request + 1, 0};
    // Another copy of the same catch-up may follow: a pair's second after its first.
    const bool pairSecondNext = request + 1 < requests_.size() && requests_[request + 1].pairFirst == owed.serial;
    return {pairSecondNext ? request + 1 : CopiesStart(request), 0};
}

std::vector<OwedReports::Cursor> OwedReports::Candidates(const Arrival* arrival) const {
    std::vector<Cursor> found;
    for (const Cursor& cursor : cursors_) {
        const std::vector<Cursor> from = CandidatesFrom(cursor, arrival);
        found.insert(found.end(), from.begin(), from.end());
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
}

std::vector<OwedReports::Cursor> OwedReports::CandidatesFrom(const Cursor& cursor, const Arrival* arrival) const {
    std::vector<Cursor> found;
    auto consider = [&](size_t request, uint32_t offset) {
        if (!arrival || Fits(*arrival, request, offset)) found.push_back({request, offset});
    };
    if (cursor.first >= requests_.size()) return found;
    // The rest of the answer under way, or the first report of any later
    // one (the rest of those between never came), or of another copy. A
    // pair's second answer right after its first shows the first's bytes
    // shifted: a report that does not is not that answer.
    if (!arrival || cursor.second != 0 || ShowsPairFirst(*arrival, cursor.first)) consider(cursor.first, cursor.second);
    if (requests_[cursor.first].repeats) {
        for (size_t copy = CopiesStart(cursor.first); copy <= cursor.first; ++copy) {
            if (copy != cursor.first || cursor.second != 0) consider(copy, 0);
        }
    }
    for (size_t later = cursor.first + 1; later < requests_.size(); ++later) consider(later, 0);
    return found;
}

bool OwedReports::ShowsPairFirst(const Arrival& arrival, size_t request) const {
    const Owed& second = requests_[request];
    if (std::find(afterPairFirst_.begin(), afterPairFirst_.end(), second.serial) == afterPairFirst_.end())
        return true;
    const uint32_t shift = second.pairShift;
    const uint32_t length = second.pairFirstCount;
    // Too few bytes to compare: it may be.
    if (pairFirstData_.size() < length || arrival.data.size() < length - shift) return true;
    return std::equal(pairFirstData_.begin() + shift, pairFirstData_.begin() + length, arrival.data.begin());
}

std::optional<std::vector<OwedReports::Cursor>> OwedReports::PairSeen(const Arrival& arrival, std::vector<uint64_t>* seen,
                                                                      std::vector<size_t>* seconds) const {
    if (!previous_ || !arrival.whole) return std::nullopt;
    // Saying nothing of its count right after a piece that said its own, the
    // previous report may be that answer's rest, from anywhere in it: its
    // bytes show no pair.
    if (previousFollowsPiece_ && !previousCount_) return std::nullopt;
    std::vector<Cursor> after;
    for (size_t i = 0; i < requests_.size(); ++i) {
        const Owed& second = requests_[i];
        const uint32_t shift = second.pairShift;
        const uint32_t length = second.pairFirstCount;
        if (shift == 0 || length > previous_->size() || length - shift > arrival.data.size()) continue;
        if (previousCount_ && *previousCount_ != length) continue;
        if (arrival.count && *arrival.count != length - shift) continue;
        // The previous report may be its first's answer, or fitted no place
        // (a stray may have been taken for that answer before).
        if (!previousFitNothing_ &&
            std::find(previousMayBe_.begin(), previousMayBe_.end(), second.pairFirst) == previousMayBe_.end())
            continue;
        // Its answer may come next in some explanation.
        const bool reachable = std::any_of(cursors_.begin(), cursors_.end(),
                                           [&](const Cursor& cursor) { return cursor.first <= i; });
        if (!reachable || !Fits(arrival, i, 0)) continue;
        // The bytes compared tell only when they do not repeat: the pair's
        // first answer shifted is what its second shows.
        const std::span<const uint8_t> compared = std::span<const uint8_t>(*previous_).subspan(shift, length - shift);
        if (Periodic(compared)) continue;
        if (second.checkedOnArrival && ShownOtherwise(arrival, second)) continue;
        if (std::equal(compared.begin(), compared.end(), arrival.data.begin())) {
            after.push_back(After(i, 0, length - shift));
            seen->push_back(second.serial);
            if (seconds) seconds->push_back(i);
        }
    }
    if (after.empty()) return std::nullopt;
    return after;
}

bool OwedReports::ShownOtherwise(const Arrival& arrival, const Owed& second) const {
    const std::vector<Cursor> places = Candidates(&arrival);
    for (const Place& before : previousPlaces_) {
        for (const Cursor& at : places) {
            const Owed& owed = requests_[at.first];
            if (before.serial == second.pairFirst && before.offset == 0 && owed.serial == second.serial &&
                at.second == 0)
                continue;
            const auto apart = static_cast<uint16_t>(owed.request.address + at.second - before.firstRegister);
            if (apart == second.pairShift) return true;
        }
    }
    return false;
}

OwedReports::Verdict OwedReports::Arrived(const Arrival& arrival) {
    if (arrival.whole && !arrival.count) countSaidNothing_ = true;
    Verdict verdict;
    // The newest read's request: a read waits for its answer only, whether
    // catch-ups went after it (a read without a time-out asking again) or not.
    size_t newest = requests_.size();
    for (size_t i = requests_.size(); i-- > 0;) {
        if (requests_[i].read != 0) {
            newest = i;
            break;
        }
    }
    const bool hasRead = newest != requests_.size();
    // Too long for any report that may come next: no answer sends it.
    const std::vector<Cursor> any = Candidates(nullptr);
    verdict.overLong = arrival.whole && arrival.count && !any.empty() &&
                       std::all_of(any.begin(), any.end(), [&](const Cursor& at) {
                           return *arrival.count > Chunk(at.first, at.second);
                       });
    std::vector<Cursor> next;
    std::vector<uint64_t> mayBe;
    std::vector<Place> places;
    // The pairs' seconds next only where this report is taken as their first's
    // whole answer, and the places reached otherwise.
    std::vector<uint64_t> afterFirst;
    std::vector<Cursor> reachedOtherwise;
    // Every request whose answer it may end, spoilt or not.
    std::vector<uint64_t> mayAnswer;
    auto ends = [&](const Cursor& at, uint32_t bytes) {
        if (at.second + bytes >= requests_[at.first].request.count) mayAnswer.push_back(requests_[at.first].serial);
    };
    std::vector<size_t> pairSeconds;
    // It fits no place: a stray, or a spoilt report of one.
    bool strayOnly = false;
    if (std::optional<std::vector<Cursor>> pair = PairSeen(arrival, &mayAnswer, &pairSeconds)) {
        // The answers of a catch-up pair, one after the other: nothing else shows them.
        Track(arrival, &*pair, &pairSeconds, false, false, &verdict);
        verdict.latestAnswered =
            latestSecond_ != 0 && std::all_of(pairSeconds.begin(), pairSeconds.end(),
                                              [&](size_t i) { return requests_[i].serial == latestSecond_; });
        next = std::move(*pair);
    } else {
        const std::vector<Cursor> found = Candidates(&arrival);
        // Too quick for the latest catch-up pair's answer: where it would be
        // that answer (or a later request's), it may as well be a stray. (The
        // pair's two answers, one after the other, still bring the link back
        // however quick; a single catch-up tells by its length alone, and a
        // module turned quick would then never be in step again.)
        const bool alsoStray =
            arrival.tooQuick && latest_ && latest_->second && std::any_of(found.begin(), found.end(), [&](const Cursor& at) {
                return requests_[at.first].serial >= latestFirst_;
            });
        Track(arrival, nullptr, nullptr, found.empty(), alsoStray, &verdict);
        if (found.empty()) {
            // A stray, or a report of any answer that may come next spoilt on
            // the way (taken as a whole chunk of it). A read it may be fails.
            const bool mayBeNewest =
                hasRead && std::any_of(cursors_.begin(), cursors_.end(),
                                       [&](const Cursor& cursor) { return cursor.first <= newest; });
            if (mayBeNewest) {
                verdict.kind = Verdict::Kind::kFailsRead;
                verdict.read = requests_[newest].read;
                verdict.offset = 0;
            }
            strayOnly = true;
            next = cursors_;
            for (const Cursor& taken : any) {
                ends(taken, Chunk(taken.first, taken.second));
                next.push_back(After(taken.first, taken.second, Chunk(taken.first, taken.second)));
                reachedOtherwise.push_back(next.back());
                if (const std::optional<Cursor> piece = CutPiece(arrival, taken)) next.push_back(*piece);
            }
        } else {
            bool allNewest = hasRead;
            bool anyNewest = false;
            bool allLatest = latest_.has_value() && !alsoStray;
            for (const Cursor& taken : found) {
                mayBe.push_back(requests_[taken.first].serial);
                const Owed& owed = requests_[taken.first];
                places.push_back({owed.serial, taken.second,
                                  static_cast<uint16_t>(owed.request.address + taken.second)});
                const bool isNewest = hasRead && taken.first == newest;
                anyNewest = anyNewest || isNewest;
                allNewest = allNewest && isNewest && taken == found.front();
                allLatest = allLatest && (owed.serial == latestFirst_ || owed.serial == latestSecond_);
                const uint32_t bytes = arrival.count ? *arrival.count : Chunk(taken.first, taken.second);
                ends(taken, bytes);
                const Cursor after = After(taken.first, taken.second, bytes);
                const bool pairSecond = after.second == 0 && after.first == taken.first + 1 &&
                                        after.first < requests_.size() && taken.second == 0 &&
                                        requests_[after.first].pairShift != 0 &&
                                        requests_[after.first].pairFirst == requests_[taken.first].serial;
                if (pairSecond) {
                    afterFirst.push_back(requests_[after.first].serial);
                } else {
                    reachedOtherwise.push_back(after);
                }
                next.push_back(after);
            }
            // Over-long for a place that may come next: that place's answer,
            // its count byte spoilt on the way (taken as a whole chunk of it),
            // whatever else it fits.
            for (const Cursor& at : any) {
                if (!SpoiltByCount(arrival, at)) continue;
                const bool isNewest = hasRead && at.first == newest;
                anyNewest = anyNewest || isNewest;
                allNewest = false;
                allLatest = false;
                ends(at, Chunk(at.first, at.second));
                const Cursor after = After(at.first, at.second, Chunk(at.first, at.second));
                reachedOtherwise.push_back(after);
                next.push_back(after);
            }
            if (alsoStray) {
                // Every explanation as it was, the report nobody's.
                next.insert(next.end(), cursors_.begin(), cursors_.end());
                reachedOtherwise.insert(reachedOtherwise.end(), cursors_.begin(), cursors_.end());
                allNewest = false;
            }
            verdict.latestAnswered = allLatest;
            if (allNewest) {
                verdict.kind = Verdict::Kind::kRead;
                verdict.read = requests_[newest].read;
                verdict.offset = found.front().second;
                verdict.overLong = false;
            } else if (anyNewest) {
                verdict.kind = Verdict::Kind::kFailsRead;
                verdict.read = requests_[newest].read;
                verdict.offset = 0;
            }
        }
    }
    for (uint64_t serial : {latestFirst_, latestSecond_}) {
        if (serial != 0 && std::find(mayAnswer.begin(), mayAnswer.end(), serial) != mayAnswer.end())
            heardSinceLatest_ = true;
    }
    // Whether the latest pair can tell: bytes that may be its first answer.
    if (latest_ && latest_->second &&
        std::find(mayBe.begin(), mayBe.end(), latestFirst_) != mayBe.end()) {
        const uint32_t shift = static_cast<uint16_t>(latest_->second->address - latest_->first.address);
        const uint32_t length = latest_->first.count;
        tableRepeats_ = arrival.data.size() >= length && Periodic(arrival.data.subspan(shift, length - shift));
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    // The seconds whose answer must show the first's bytes shifted: those of
    // the pairs it may be the first answer of, or, where it fitted no place (a
    // stray between a pair's two answers, so no first answer either), those
    // still waiting; unless a place it may be spoilt at reaches one otherwise.
    const std::vector<uint64_t> waiting = strayOnly ? std::move(afterPairFirst_) : std::move(afterFirst);
    afterPairFirst_.clear();
    for (uint64_t serial : waiting) {
        const bool otherwise = std::any_of(reachedOtherwise.begin(), reachedOtherwise.end(), [&](const Cursor& at) {
            return at.second == 0 && at.first < requests_.size() && requests_[at.first].serial == serial;
        });
        if (!otherwise) afterPairFirst_.push_back(serial);
    }
    if (!strayOnly && !waiting.empty()) pairFirstData_.assign(arrival.data.begin(), arrival.data.end());
    previousMayBe_ = std::move(mayBe);
    previousFitNothing_ = strayOnly;
    previousPlaces_ = std::move(places);
    cursors_ = std::move(next);
    previousFollowsPiece_ = lastWasPiece_;
    lastWasPiece_ = arrival.whole && arrival.count.has_value();
    if (arrival.whole) {
        previous_.emplace(arrival.data.begin(), arrival.data.end());
        previousCount_ = arrival.count;
    } else {
        previous_.reset();
        previousCount_.reset();
    }
    Prune();
    return verdict;
}

void OwedReports::Prune() {
    // Requests every explanation has behind it are done; a copy's pair stays whole.
    size_t done = requests_.size();
    for (const Cursor& cursor : cursors_) {
        done = std::min(done, cursor.first < requests_.size() ? CopiesStart(cursor.first) : cursor.first);
    }
    if (done == 0) return;
    requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(done));
    for (std::vector<Cursor>* set : {&cursors_, &agreeing_, &disagreeing_}) {
        for (Cursor& cursor : *set) cursor.first -= done;
    }
}

bool OwedReports::Unambiguous(const std::vector<Owed>& requests, bool pastCallerReads) const {
    const size_t k = requests.size() - 1;  // the pair's second, just added
    const uint32_t shift = requests[k].pairShift;
    const uint32_t length = requests[k].pairFirstCount;
    for (size_t x = 0; x < requests.size(); ++x) {
        if (requests[x].request.count < length || (pastCallerReads && requests[x].read != 0)) continue;
        // Reports that may follow one of x: a later request's first, or another copy's.
        size_t from = x + 1;
        if (requests[x].repeats) from = x > 0 && requests[x].pairShift != 0 ? x - 1 : x;
        for (size_t y = from; y < requests.size(); ++y) {
            if (y == k || std::min(perReport_, requests[y].request.count) < length - shift) continue;
            // A report of `length` bytes from any place of x's answer, then y's
            // first: that far apart, they would show the pair's relation.
            const uint32_t apart = static_cast<uint16_t>(requests[y].request.address - requests[x].request.address - shift);
            if (apart <= requests[x].request.count - length) return false;
        }
    }
    return true;
}

std::optional<OwedReports::CatchUp> OwedReports::FreshCatchUp(bool byContent, uint32_t following) const {
    if (requests_.size() + 2 > kMostShapes) return std::nullopt;
    if (!byContent) {
        // A length no owed report can have, so its report tells; rather not
        // the following read's either.
        uint32_t longest = 0;
        for (const Owed& owed : requests_) longest = std::max(longest, std::min(perReport_, owed.request.count));
        const uint32_t most = std::min(perReport_, kTableLength);
        std::optional<uint32_t> chosen;
        for (uint32_t length = longest + 1; length <= most; ++length) {
            const bool followingsChunk = following != 0 && (length == std::min(following, perReport_) ||
                                                            length == following % perReport_);
            if (!chosen || !followingsChunk) chosen = length;
            if (!followingsChunk) break;
        }
        if (chosen) return CatchUp{{static_cast<uint16_t>(kCatchUpEnd - *chosen), *chosen}, std::nullopt};
    }
    // A pair within the table's registers; failing that, one that a piece of
    // a caller's read over them (a host sending register numbers alone) may
    // seem to show, checked as its answers come.
    for (const bool pastCallerReads : {false, true}) {
        for (uint32_t length = std::min(perReport_, kTableLength); length >= kFewestPairLength; --length) {
            for (uint32_t lower = 0; lower + length <= kTableLength; ++lower) {
                const auto address = static_cast<uint16_t>(kCatchUpEnd - length - lower);
                for (uint32_t shift = 1; shift <= length / 2; ++shift) {
                    std::vector<Owed> trial = requests_;
                    Owed first;
                    first.request = {address, length};
                    first.serial = nextSerial_;
                    Owed second;
                    second.request = {static_cast<uint16_t>(address + shift), length - shift};
                    // Not the shape of a pair whose second answer may still
                    // come: where a stray was taken for its first, its
                    // answers would read as this pair's.
                    if (OwesPairSecond(second.request, shift)) continue;
                    second.pairShift = shift;
                    second.pairFirstCount = length;
                    second.pairFirst = first.serial;
                    trial.push_back(first);
                    trial.push_back(second);
                    if (Unambiguous(trial, pastCallerReads)) return CatchUp{first.request, second.request};
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<OwedReports::CatchUp> OwedReports::NextCatchUp(bool byContent, uint32_t following) const {
    if (perReport_ == 0) return std::nullopt;
    const bool latestOwed = LatestStillOwed();
    // Unheard: the same catch-up again, so that no silence adds a shape.
    if (latestOwed && !heardSinceLatest_) return latest_;
    if (std::optional<CatchUp> fresh = FreshCatchUp(byContent, following)) return fresh;
    if (latestOwed) return latest_;
    return std::nullopt;
}

}  // namespace kelvo
