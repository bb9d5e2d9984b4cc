#include "kelvo/rmi/owed_reports.h"

#include <algorithm>

namespace kelvo {
namespace {

// The registers catch-ups read end below the Page Description Table's first
// entry's last byte: reading them changes nothing.
constexpr uint16_t kCatchUpEnd = 0x00EF;
// A catch-up read told by its length reads at most this many bytes.
constexpr uint32_t kMostLengthCatchUp = 16;
// A pair's first read: at most this many bytes, and at least the fewest that
// still tell its answers from other reports.
constexpr uint32_t kMostPairLength = 32;
constexpr uint32_t kFewestPairLength = 8;
// How far below the table's end a pair may start.
constexpr uint32_t kMostTableOffset = 32;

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
    perReport_ = perReport;
    requests_.clear();
    cursors_ = {{0, 0}};
    previous_.reset();
    previousMayBe_.clear();
    countSaidNothing_ = false;
    callerRegisters_.reset();
    pairsSent_ = 0;
}

uint32_t OwedReports::Chunk(const Owed& owed, uint32_t report) const {
    return std::min(perReport_, owed.request.count - report * perReport_);
}

uint16_t OwedReports::Start(const Owed& owed, uint32_t report) const {
    return static_cast<uint16_t>(owed.request.address + report * perReport_);
}

void OwedReports::Sent(const Request& request, uint64_t read) {
    if (request.count == 0 || perReport_ == 0) return;
    Owed owed;
    owed.request = request;
    owed.read = read;
    owed.reports = (request.count + perReport_ - 1) / perReport_;
    owed.serial = nextSerial_++;
    requests_.push_back(owed);
}

void OwedReports::SentCatchUp(const CatchUp& catchUp, bool secondRead) {
    if (!secondRead) {
        Sent(catchUp.first, 0);
    } else if (catchUp.second && perReport_ != 0 && !requests_.empty()) {
        // Without it the first is a plain read: a pair's relation needs both.
        const uint64_t first = requests_.back().serial;
        Sent(*catchUp.second, 0);
        requests_.back().pairFirst = first;
        requests_.back().pairShift = static_cast<uint16_t>(catchUp.second->address - catchUp.first.address);
        requests_.back().pairFirstCount = catchUp.first.count;
        ++pairsSent_;
    }
}

void OwedReports::NoteCallerRegisters(const Request& request) {
    if (request.count >= kFewestPairLength) callerRegisters_ = request;
}

bool OwedReports::InStep() const {
    return cursors_.size() == 1 && cursors_[0].first == requests_.size();
}

bool OwedReports::Fits(const Arrival& arrival, size_t request, uint32_t report) const {
    return arrival.whole && (!arrival.count || *arrival.count == Chunk(requests_[request], report));
}

OwedReports::Cursor OwedReports::After(size_t request, uint32_t report) const {
    if (report + 1 < requests_[request].reports) return {request, report + 1};
    return {request + 1, 0};
}

std::vector<OwedReports::Cursor> OwedReports::Candidates(const Arrival* arrival) const {
    std::vector<Cursor> found;
    for (const Cursor& cursor : cursors_) {
        // The next report of the request under way, or the first of any later
        // one (the rest of those between never came).
        if (cursor.first < requests_.size() && (!arrival || Fits(*arrival, cursor.first, cursor.second)))
            found.push_back(cursor);
        for (size_t later = cursor.first + 1; later < requests_.size(); ++later) {
            if (!arrival || Fits(*arrival, later, 0)) found.push_back({later, 0});
        }
    }
    return found;
}

std::optional<std::vector<OwedReports::Cursor>> OwedReports::PairSeen(const Arrival& arrival) const {
    if (!previous_ || !arrival.whole) return std::nullopt;
    std::vector<Cursor> after;
    for (size_t i = 0; i < requests_.size(); ++i) {
        const Owed& second = requests_[i];
        const uint32_t shift = second.pairShift;
        const uint32_t length = second.pairFirstCount;
        if (shift == 0 || length > previous_->size() || length > arrival.data.size()) continue;
        if (std::find(previousMayBe_.begin(), previousMayBe_.end(), second.pairFirst) == previousMayBe_.end())
            continue;
        // Its answer may come next in some explanation.
        const bool reachable = std::any_of(cursors_.begin(), cursors_.end(),
                                           [&](const Cursor& cursor) { return cursor.first <= i; });
        if (!reachable || !Fits(arrival, i, 0)) continue;
        // The bytes compared tell only when they do not repeat: the pair's
        // first answer shifted is what its second shows.
        const std::span<const uint8_t> compared = std::span<const uint8_t>(*previous_).subspan(shift, length - shift);
        if (Periodic(compared)) continue;
        if (std::equal(compared.begin(), compared.end(), arrival.data.begin())) {
            after.push_back(After(i, 0));
        }
    }
    if (after.empty()) return std::nullopt;
    return after;
}

OwedReports::Verdict OwedReports::Arrived(const Arrival& arrival) {
    if (arrival.whole && !arrival.count) countSaidNothing_ = true;
    Verdict verdict;
    const size_t last = requests_.size();
    const bool lastIsRead = last != 0 && requests_[last - 1].read != 0;
    std::vector<Cursor> next;
    std::vector<uint64_t> mayBe;
    if (std::optional<std::vector<Cursor>> pair = PairSeen(arrival)) {
        // The answers of a catch-up pair, one after the other: nothing else shows them.
        next = std::move(*pair);
        for (const Cursor& after : next) mayBe.push_back(requests_[after.first - 1].serial);
    } else {
        const std::vector<Cursor> found = Candidates(&arrival);
        if (found.empty()) {
            // A stray, or an owed report spoilt on the way (any of those that may
            // come next). A read it may be fails.
            const bool mayBeLast =
                lastIsRead && std::any_of(cursors_.begin(), cursors_.end(),
                                          [&](const Cursor& cursor) { return cursor.first < last; });
            if (mayBeLast) verdict = {Verdict::Kind::kFailsRead, requests_[last - 1].read, 0};
            next = cursors_;
            for (const Cursor& taken : Candidates(nullptr)) next.push_back(After(taken.first, taken.second));
        } else {
            bool allLast = lastIsRead;
            bool anyLast = false;
            const Cursor first = found.front();
            for (const Cursor& taken : found) {
                mayBe.push_back(requests_[taken.first].serial);
                const bool isLast = taken.first + 1 == last;
                anyLast = anyLast || (isLast && lastIsRead);
                allLast = allLast && isLast && taken == first;
                next.push_back(After(taken.first, taken.second));
            }
            if (allLast) {
                verdict = {Verdict::Kind::kRead, requests_[last - 1].read, first.second};
            } else if (anyLast) {
                verdict = {Verdict::Kind::kFailsRead, requests_[last - 1].read, 0};
            }
        }
    }
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    previousMayBe_ = std::move(mayBe);
    cursors_ = std::move(next);
    if (arrival.whole) {
        previous_.emplace(arrival.data.begin(), arrival.data.end());
    } else {
        previous_.reset();
    }
    Prune();
    return verdict;
}

void OwedReports::Prune() {
    // Requests every explanation has behind it are done.
    const size_t done = cursors_.front().first;
    if (done == 0) return;
    requests_.erase(requests_.begin(), requests_.begin() + static_cast<std::ptrdiff_t>(done));
    for (Cursor& cursor : cursors_) cursor.first -= done;
}

bool OwedReports::Unambiguous(const std::vector<Owed>& requests) const {
    struct ReportStart {
        uint16_t address;
        size_t request;
        uint32_t report;
    };
    std::vector<ReportStart> starts;
    for (size_t i = 0; i < requests.size(); ++i) {
        for (uint32_t r = 0; r < requests[i].reports; ++r) starts.push_back({this->Start(requests[i], r), i, r});
    }
    for (size_t k = 0; k < requests.size(); ++k) {
        const uint32_t shift = requests[k].pairShift;
        if (shift == 0) continue;
        // Two owed reports that far apart, the earlier first, would show the
        // pair's relation; only the pair itself may.
        for (size_t a = 0; a < starts.size(); ++a) {
            for (size_t b = a + 1; b < starts.size(); ++b) {
                if (static_cast<uint16_t>(starts[b].address - starts[a].address) != shift) continue;
                const bool itself = starts[b].request == k && starts[b].report == 0 && starts[a].request + 1 == k &&
                                    starts[a].report == 0;
                if (!itself) return false;
            }
        }
    }
    return true;
}

std::optional<OwedReports::CatchUp> OwedReports::NextCatchUp(bool byContent, uint32_t following) const {
    if (perReport_ == 0) return std::nullopt;
    if (!byContent) {
        if (requests_.size() + 1 > kMostRequests) return std::nullopt;
        // Its length is no owed report's, nor that of the read that follows.
        std::vector<uint32_t> taken;
        for (const Owed& owed : requests_) {
            for (uint32_t r = 0; r < owed.reports; ++r) taken.push_back(Chunk(owed, r));
        }
        if (following != 0) {
            taken.push_back(std::min(following, perReport_));
            taken.push_back(following % perReport_);
        }
        const uint32_t most = std::min(perReport_, kMostLengthCatchUp);
        for (uint32_t length = 1; length <= most; ++length) {
            if (std::find(taken.begin(), taken.end(), length) == taken.end())
                return CatchUp{{static_cast<uint16_t>(kCatchUpEnd - length), length}, std::nullopt};
        }
        return std::nullopt;
    }
    if (requests_.size() + 2 > kMostRequests) return std::nullopt;
    // Where the pair may read: the table, ending at its first entry or a little
    // lower (a lost pair's registers cannot be read again at another shift
    // while its answers are owed), and registers a caller read (the table may
    // hold bytes that repeat); in turn, so that one that repeats does not hold
    // the link for good.
    std::vector<Request> places;
    const uint32_t tableLength = std::min(perReport_, kMostPairLength);
    if (tableLength >= kFewestPairLength) {
        for (uint32_t lower = 0; lower <= kMostTableOffset; ++lower)
            places.push_back({static_cast<uint16_t>(kCatchUpEnd - tableLength - lower), tableLength});
    }
    if (callerRegisters_) {
        // Within the registers a caller reads, from its first byte or a few
        // later (a lost read of the same registers shows a pair from its first).
        std::vector<Request> caller;
        for (uint32_t later = 0; later + kFewestPairLength <= callerRegisters_->count && later <= kMostTableOffset;
             ++later) {
            const uint32_t length = std::min({callerRegisters_->count - later, perReport_, kMostPairLength});
            if (length >= kFewestPairLength)
                caller.push_back({static_cast<uint16_t>(callerRegisters_->address + later), length});
        }
        places.insert(pairsSent_ % 2 == 1 ? places.begin() : places.end(), caller.begin(), caller.end());
    }
    for (const Request& place : places) {
        for (uint32_t shift = 1; shift <= place.count / 4; ++shift) {
            std::vector<Owed> trial = requests_;
            Owed first;
            first.request = place;
            first.reports = 1;
            Owed second;
            second.request = {static_cast<uint16_t>(place.address + shift), place.count - shift};
            second.reports = 1;
            second.pairShift = shift;
            second.pairFirstCount = place.count;
            trial.push_back(first);
            trial.push_back(second);
            if (Unambiguous(trial)) return CatchUp{first.request, second.request};
        }
    }
    return std::nullopt;
}

}  // namespace kelvo
