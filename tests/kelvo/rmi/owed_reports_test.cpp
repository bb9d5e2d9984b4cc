#include "kelvo/rmi/owed_reports.h"
#include "kelvo/rmi/reply_pace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

// The ledger of owed reports, driven through every short sequence against a
// model module that answers its read requests in order, in model time. Each
// request's answer comes on time, late past its read's time-out, very late
// (past several reads), never, with its first report cut on the way, while the
// host hears that sending it failed, in smaller reports (a counting module), or
// with its later reports missing. The host side does what a read of the device
// does (device.cpp): it hears of what is queued, sends the catch-ups the ledger
// asks for (the same one again, at the pace the module's answers set, while
// none is answered) until in step, then its own request, and takes a report
// only where the ledger gives it to that read; a read whose answer is overdue
// at the module's pace gets back in step and asks again, holding what may be
// its own answer meanwhile (HeldAnswer); the device's pace (reply_pace.h,
// driven here, not copied) decides when a catch-up goes and whether a quick
// reply leaves its answer owed.
//
// Checks, each able to fail: no read takes a report not its own (a stray that
// fits a read exactly is the stated limit: at most one read takes wrong
// bytes for it); every read ends by its time-out; no catch-up reads outside
// the table's registers; once the faults stop, the first read with
// kRecoveryTimeoutMs succeeds after catch-ups of at most kMostRecoveryShapes
// shapes (kAnswersAgainTimeoutMs after a silence whose answers were lost), the
// read after it with one at most, and the next with none.
namespace owed_reports_test {

using kelvo::OwedReports;
using Verdict = OwedReports::Verdict;

constexpr uint32_t kInputLength = 64;
constexpr uint32_t kPerReport = kInputLength - 2;
constexpr long kTimeoutMs = 100;
constexpr long kOnTimeMs = 1;
constexpr long kLateMs = kTimeoutMs + 150;
constexpr long kVeryLateMs = 3000;
// A read after the faults stopped has this long, and sends catch-ups of at
// most this many shapes (copies of one catch-up count once).
constexpr long kRecoveryTimeoutMs = 6000;
constexpr uint32_t kMostRecoveryShapes = 3;
// After a silence whose answers were lost, the first read with this long succeeds.
constexpr long kAnswersAgainTimeoutMs = 2000;
// Catch-ups a read of 2 s sends while the module is silent (a pair counting
// twice): a copy at its start, once the undoubled wait passed, and one more at
// most, the wait having doubled.
constexpr uint32_t kMostCatchUpsPerSilentRead = 2;

// Not among the fates every sequence runs: kStrayFirst, a catch-up's answer
// comes on time right behind a stray that fits any read; kCountOver, the first
// report's count byte says one more than it carries; kDropFirst, the first
// report never reaches the host (a wrong report ID); kSplitCut, the answer
// comes in smaller reports and the first is cut on the way.
enum class Fate {
    kOnTime, kLate, kVeryLate, kLost, kCut, kWriteFails, kSplit, kCutTail, kStrayFirst, kCountOver, kDropFirst,
    kSplitCut
};
constexpr Fate kAllFates[] = {Fate::kOnTime, Fate::kLate,       Fate::kVeryLate, Fate::kLost,
                              Fate::kCut,    Fate::kWriteFails, Fate::kSplit,    Fate::kCutTail};

enum class ModuleKind {
    kCounting,   // the count byte says each report's data count
    kCountZero,  // every count byte 0 (says nothing)
    kRepeating,  // count byte 0, and the table mostly zero (0xE3-0xEE)
    kOneByte,    // count byte 0, and the table all one byte: no catch-up tells
};

struct ReadKind {
    uint16_t address;
    uint32_t count;
};
// Reads of different registers and lengths, one of two reports.
constexpr ReadKind kReads[] = {{0x0210, 4}, {0x0230, 12}, {0x0250, 70}};

struct Report {
    long due = 0;
    std::vector<uint8_t> bytes;
    // Whose it is: the request, and where in its answer its data start (a stray: request 0).
    uint64_t request = 0;
    uint32_t offset = 0;
};

struct Outcome {
    bool wrong = false;  // a read took a report not its own
    bool pastTimeout = false;
    bool outsideTable = false;  // a catch-up read registers outside the table
    bool succeeded = false;
    uint32_t catchUps = 0;  // catch-up requests the read sent
    uint32_t shapes = 0;    // of them, of a shape not sent before
    uint32_t resends = 0;   // times its answer was overdue and it asked again
    std::string note;
};

class Model {
  public:
    Model(ModuleKind kind, std::vector<Fate> fates, bool slow) : kind_(kind), fates_(std::move(fates)), slow_(slow) {
        ledger_.Reset(kPerReport);
    }

    uint8_t Register(uint32_t address) const {
        if (address >= OwedReports::kCatchUpStart && address < OwedReports::kCatchUpEnd) {
            if (kind_ == ModuleKind::kOneByte) return 0x5A;
            if (kind_ == ModuleKind::kRepeating && address < 0xEF) return 0;
        }
        return static_cast<uint8_t>(address * 7 + 3);
    }

    // A read as the device makes it. `faulty`: the fates apply (on time once
    // they are used up; always late on a slow module).
    Outcome Read(const ReadKind& read, long timeoutMs, bool faulty) {
        faulty_ = faulty;
        Outcome outcome;
        const long start = now_;
        const long deadline = now_ + timeoutMs;
        // What came before the request: in step it is no one's.
        if (ledger_.InStep()) {
            while (!queue_.empty() && queue_.front().due <= now_) Pop();
        } else {
            while (!queue_.empty() && queue_.front().due <= now_) Feed(Pop(), 0, &outcome);
        }
        if (!CatchUp(read.count, deadline, nullptr, &outcome)) return End(outcome, start, timeoutMs);
        const uint64_t id = ++lastRead_;
        // Its requests (it asks again when its answer is overdue): the answer
        // of any of them is its own.
        std::vector<uint64_t> own;
        long requested = 0;
        auto ask = [&] {
            catchUpFirstSent_.reset();
            ledger_.Sent({read.address, read.count}, id);
            own.push_back(lastRequest_ + 1);
            readRequests_.push_back({id, lastRequest_ + 1});
            requested = now_;
            catchUpSent_ = now_;
            pace_.Asked(static_cast<uint64_t>(now_));
            return Send({read.address, read.count});
        };
        if (!ask()) return End(outcome, start, timeoutMs);
        uint32_t received = 0;
        std::optional<long> replied;
        long heardSince = requested;
        bool mayResend = true;
        // The pieces taken: whose each is (request, offset) and where it went.
        struct Piece {
            uint64_t request;
            uint32_t offset;
            uint32_t at;
        };
        std::vector<Piece> pieces;
        // Takes a piece of its answer; false when it cannot (too long for its place).
        auto accept = [&](const Report& report) {
            const uint32_t chunk = std::min(kPerReport, read.count - received);
            const uint32_t bytes = kind_ == ModuleKind::kCounting || report.bytes[1] != 0 ? report.bytes[1] : chunk;
            if (bytes > chunk) return false;
            pieces.push_back({report.request, report.offset, received});
            received += bytes;
            return true;
        };
        auto restart = [&] {
            received = 0;
            pieces.clear();
            replied.reset();
        };
        while (received < read.count) {
            long wait = deadline - now_;
            if (mayResend) wait = std::min(wait, heardSince + static_cast<long>(pace_.WaitMs()) - now_);
            std::optional<Report> report = Take(wait);
            if (!report && now_ < deadline) {
                if (!pace_.CallMayWait(static_cast<uint64_t>(deadline - now_),
                                       pace_.UnaskedMs(static_cast<uint64_t>(now_)))) {
                    mayResend = false;
                    continue;
                }
                // Overdue: back in step and ask again, holding what may be
                // its own answer's next piece meanwhile (as the device does).
                pace_.Resent();
                bool confirmed = false;
                auto hold = [&](const Verdict& verdict, const Report& piece) {
                    if (verdict.held && *verdict.held == received && accept(piece) && !replied)
                        replied = now_ - requested;
                    switch (ledger_.HeldAnswer(id)) {
                        case OwedReports::Held::kComplete:
                            confirmed = received == read.count;
                            return confirmed;
                        case OwedReports::Held::kPending:
                            return false;
                        case OwedReports::Held::kUnsure:
                            break;
                    }
                    restart();
                    return false;
                };
                ++outcome.resends;
                if (!CatchUp(read.count, deadline, hold, &outcome)) return End(outcome, start, timeoutMs);
                if (confirmed) break;
                if (!ask()) return End(outcome, start, timeoutMs);
                restart();
                heardSince = requested;
                continue;
            }
            if (!report) return End(outcome, start, timeoutMs);
            if (report->bytes.size() == kInputLength && kind_ == ModuleKind::kCounting && report->bytes[1] == 0)
                continue;  // adds nothing
            const Verdict verdict = Feed(*report, id, &outcome);
            if (verdict.overLong && verdict.kind == Verdict::Kind::kNoRead) return End(outcome, start, timeoutMs);
            if (verdict.read != id || verdict.kind == Verdict::Kind::kNoRead) continue;
            if (verdict.kind == Verdict::Kind::kFailsRead || verdict.offset != received) {
                return End(outcome, start, timeoutMs);
            }
            if (!replied) replied = now_ - requested;
            heardSince = std::max(heardSince, now_);
            if (!accept(*report)) return End(outcome, start, timeoutMs);
        }
        // What it returns is one of its own requests' answer, piece after piece.
        for (const Piece& piece : pieces) {
            // A reply whose first report was dropped reads in step as one in
            // smaller reports: no host can tell, and it costs that read alone.
            const bool dropped =
                std::find(droppedFirst_.begin(), droppedFirst_.end(), piece.request) != droppedFirst_.end();
            if (std::find(own.begin(), own.end(), piece.request) == own.end() ||
                piece.request != pieces.front().request || (piece.offset != piece.at && !dropped)) {
                outcome.wrong = true;
                outcome.note = "read took bytes " + std::to_string(piece.offset) + " of request " +
                               std::to_string(piece.request) + " as its bytes " + std::to_string(piece.at) +
                               " (its requests " + std::to_string(own.front()) + "-" + std::to_string(own.back()) + ")";
                break;
            }
        }
        if (replied && pace_.ReadReplied(static_cast<uint64_t>(*replied))) {
            ledger_.StillMayCome({read.address, read.count});
        }
        catchUpSent_.reset();
        outcome.succeeded = true;
        return End(outcome, start, timeoutMs);
    }

    // Catch-ups until in step, as the device sends them; `own` (a read that
    // asked again) looks at each report for its own answer and ends the wait
    // once it has it. False: the read ends there.
    using OwnAnswer = std::function<bool(const Verdict&, const Report&)>;
    bool CatchUp(uint32_t following, long deadline, const OwnAnswer& own, Outcome* outcomePtr) {
        Outcome& outcome = *outcomePtr;
        bool sentByThisRead = false;
        while (!ledger_.InStep()) {
            const long since = catchUpSent_ ? now_ - *catchUpSent_ : 0;
            const bool due = !catchUpSent_ || static_cast<uint64_t>(since) >=
                                                  pace_.CatchUpWaitMs(catchUpFirstSent_.has_value(), ledger_.LatestMayBeAnswered(), sentByThisRead);
            std::optional<OwedReports::CatchUp> next;
            if (due || ledger_.OnlyLatestCopiesOwed()) {
                next = ledger_.NextCatchUp(kind_ != ModuleKind::kCounting || ledger_.CountSaidNothing(), following);
                if (!next) return false;
                if (!due && ledger_.IsCopy(*next)) next.reset();
            }
            if (next) {
                if (catchUpFirstSent_) pace_.Resent();
                if (!ledger_.IsCopy(*next)) {
                    catchUpFirstSent_ = now_;
                    latestCatchUp_.clear();
                }
                // The requests the module numbers next: this catch-up's (and its copies').
                latestCatchUp_.push_back(lastRequest_ + 1);
                if (next->second) latestCatchUp_.push_back(lastRequest_ + 2);
                catchUpSent_ = now_;
                sentByThisRead = true;
                ledger_.SentCatchUp(*next, false);
                outcome.shapes += ledger_.LatestCopies() == 1 ? 1 : 0;
                ++outcome.catchUps;
                ++catchUpsSent_;
                CheckTable(next->first, &outcome);
                bool sent = Send(next->first, true);
                if (sent && next->second) {
                    ledger_.SentCatchUp(*next, true);
                    ++outcome.catchUps;
                    ++catchUpsSent_;
                    CheckTable(*next->second, &outcome);
                    sent = Send(*next->second, true);
                }
                if (!sent) return false;
            }
            long wait = deadline - now_;
            bool resendFirst = false;
            if (catchUpSent_) {
                const long resendAt =
                    *catchUpSent_ + static_cast<long>(pace_.CatchUpWaitMs(catchUpFirstSent_.has_value(), ledger_.LatestMayBeAnswered(), sentByThisRead));
                if (resendAt - now_ < wait) {
                    wait = std::max(0L, resendAt - now_);
                    resendFirst = true;
                }
            }
            std::optional<Report> report = Take(wait);
            if (!report) {
                if (resendFirst && now_ < deadline) continue;
                return false;
            }
            const Verdict verdict = Feed(*report, 0, &outcome);
            if (verdict.overLong) return false;
            if (own && own(verdict, *report)) return true;
            if (ledger_.TableRepeats()) return false;
        }
        return true;
    }

    // Lets model time pass with nothing read.
    void Idle(long ms) { now_ += ms; }
    // The device closes and opens again: the reader's queue goes, and what
    // comes while closed is lost; the ledger stays.
    void CloseAndOpen(long closedMs) {
        now_ += closedMs;
        while (!queue_.empty() && queue_.front().due <= now_) queue_.pop_front();
    }
    // The device object goes (its handle destroyed) and a new one opens the
    // same device: what it left out of step stays with the device, its pace
    // included; a ledger in step is dropped with everything in it.
    void NewObject(long closedMs) {
        CloseAndOpen(closedMs);
        if (!ledger_.InStep()) return;
        ledger_.Reset(kPerReport);
        pace_ = kelvo::ReplyPace();
        catchUpSent_.reset();
        catchUpFirstSent_.reset();
    }
    // A stray report that fits the next read of `read` exactly, coming `inMs` from now.
    void Stray(const ReadKind& read, long inMs) {
        Report report = MakeReport(0, read.address + 1000, 0, std::min(kPerReport, read.count), now_ + inMs);
        auto at = std::find_if(queue_.begin(), queue_.end(), [&](const Report& r) { return r.due > report.due; });
        queue_.insert(at, std::move(report));
    }
    // From now on the module answers every request this long after it came, in order.
    void SetPace(long paceMs) { paceMs_ = paceMs; }
    const OwedReports& Ledger() const { return ledger_; }
    uint64_t CatchUpsSent() const { return catchUpsSent_; }

  private:
    Outcome& End(Outcome& outcome, long start, long timeoutMs) {
        if (now_ > start + timeoutMs) outcome.pastTimeout = true;
        return outcome;
    }

    void CheckTable(const OwedReports::Request& request, Outcome* outcome) const {
        if (request.address < OwedReports::kCatchUpStart || request.address + request.count > OwedReports::kCatchUpEnd)
            outcome->outsideTable = true;
    }

    Fate NextFate() {
        if (faulty_ && slow_) return Fate::kLate;
        if (!faulty_ || used_ >= fates_.size()) return Fate::kOnTime;
        return fates_[used_++];
    }

    Report MakeReport(uint64_t request, uint32_t address, uint32_t offset, uint32_t bytes, long due) const {
        Report report;
        report.due = due;
        report.request = request;
        report.offset = offset;
        report.bytes.assign(kInputLength, 0);
        report.bytes[0] = 0x0B;
        report.bytes[1] = kind_ == ModuleKind::kCounting ? static_cast<uint8_t>(bytes) : 0;
        for (uint32_t i = 0; i < bytes; ++i) report.bytes[2 + i] = Register(address + offset + i);
        return report;
    }

    // The module takes a request and queues its answer, in order after every
    // earlier one; false when the host hears that sending failed.
    bool Send(const OwedReports::Request& request, bool catchUp = false) {
        const uint64_t id = ++lastRequest_;
        const Fate fate = NextFate();
        if (fate == Fate::kLost) return true;
        if (fate == Fate::kStrayFirst && catchUp) {
            lastDue_ = std::max(now_ + kOnTimeMs, lastDue_);
            queue_.push_back(MakeReport(0, 0x0400, 0, kPerReport, lastDue_));
        }
        long due = now_ + (fate == Fate::kLate ? kLateMs : fate == Fate::kVeryLate ? kVeryLateMs : kOnTimeMs);
        if (paceMs_ != 0) due = now_ + paceMs_;
        due = std::max(due, lastDue_);
        lastDue_ = due;
        for (uint32_t at = 0; at < request.count; at += kPerReport) {
            const uint32_t chunk = std::min(kPerReport, request.count - at);
            if (fate == Fate::kSplit && kind_ == ModuleKind::kCounting) {
                // A report that adds nothing, then the chunk in two.
                queue_.push_back(MakeReport(id, request.address, at, 0, due));
                const uint32_t first = std::max(1u, chunk / 3);
                queue_.push_back(MakeReport(id, request.address, at, first, due));
                if (chunk > first) queue_.push_back(MakeReport(id, request.address, at + first, chunk - first, due));
                continue;
            }
            if (fate == Fate::kSplit || fate == Fate::kSplitCut) {
                // Where the count byte says 0 of a whole report, a smaller one says its count.
                const uint32_t first = std::max(1u, chunk / 3);
                Report piece = MakeReport(id, request.address, at, first, due);
                piece.bytes[1] = static_cast<uint8_t>(first);
                if (fate == Fate::kSplitCut && at == 0) piece.bytes.resize(10);
                queue_.push_back(std::move(piece));
                if (chunk > first) queue_.push_back(MakeReport(id, request.address, at + first, chunk - first, due));
                continue;
            }
            if (fate == Fate::kDropFirst && at == 0) {
                droppedFirst_.push_back(id);
                continue;
            }
            Report report = MakeReport(id, request.address, at, chunk, due);
            if (fate == Fate::kCountOver && at == 0) report.bytes[1] = static_cast<uint8_t>(chunk + 1);
            if (fate == Fate::kCut && at == 0) report.bytes.resize(10);
            queue_.push_back(std::move(report));
            if (fate == Fate::kCutTail) break;
        }
        return fate != Fate::kWriteFails;
    }

    Report Pop() {
        Report report = std::move(queue_.front());
        queue_.pop_front();
        return report;
    }

    // The next report within `wait` ms (a negative wait: none), model time moving on.
    std::optional<Report> Take(long wait) {
        if (wait < 0) wait = 0;
        if (!queue_.empty() && queue_.front().due <= now_ + wait) {
            now_ = std::max(now_, queue_.front().due);
            return Pop();
        }
        now_ += wait;
        return std::nullopt;
    }

    Verdict Feed(const Report& report, uint64_t waiting, Outcome* outcome) {
        OwedReports::Arrival arrival;
        arrival.whole = report.bytes.size() == kInputLength;
        uint32_t data = kPerReport;
        if (arrival.whole && kind_ == ModuleKind::kCounting) {
            if (report.bytes[1] == 0) return {};  // adds nothing
            arrival.count = report.bytes[1];
            data = std::min<uint32_t>(data, report.bytes[1]);
        } else if (arrival.whole && report.bytes[1] != 0) {
            // The SPB form: 0 says nothing, any other count what it carries.
            arrival.count = report.bytes[1];
            data = std::min<uint32_t>(data, report.bytes[1]);
        }
        if (arrival.whole) arrival.data = std::span<const uint8_t>(report.bytes).subspan(2, data);
        // As the device does: sooner after the latest catch-up went than the module answers.
        arrival.tooQuick = catchUpFirstSent_ && catchUpSent_ &&
                           pace_.TooQuick(static_cast<uint64_t>(std::max(0L, now_ - *catchUpSent_)));
        const bool answeredBefore = ledger_.LatestMayBeAnswered();
        const bool latestIsNext = ledger_.LatestIsNext();
        const Verdict verdict = ledger_.Arrived(arrival);
        if (!answeredBefore && latestIsNext && ledger_.LatestMayBeAnswered() && catchUpFirstSent_) {
            pace_.CatchUpAnswered(static_cast<uint64_t>(std::max(0L, report.due - *catchUpFirstSent_)),
                                  ledger_.LatestCopies());
        }
        if (verdict.latestAnswered && catchUpFirstSent_)
            pace_.LatestAnsweredWithin(static_cast<uint64_t>(std::max(0L, now_ - *catchUpFirstSent_)));
        // What tells the module's pace is that catch-up's answer for sure, or
        // a stray in its place (where nothing doubts it: the stated limit),
        // never another request's report.
        if (verdict.latestAnswered && report.request != 0 &&
            std::find(latestCatchUp_.begin(), latestCatchUp_.end(), report.request) == latestCatchUp_.end()) {
            outcome->wrong = true;
            outcome->note = "request " + std::to_string(report.request) +
                            "'s report was taken as the latest catch-up's answer";
        }
        // A verdict for a read that gave up reaches no one; for one waiting, Read checks it.
        if (verdict.kind == Verdict::Kind::kRead && verdict.read != waiting) {
            bool itsOwn = false;
            for (const auto& [read, request] : readRequests_) itsOwn = itsOwn || (read == verdict.read && request == report.request);
            if (!itsOwn) {
                outcome->wrong = true;
                outcome->note = "a report given to an earlier read was not its own";
            }
        }
        return verdict;
    }

    ModuleKind kind_;
    std::vector<Fate> fates_;
    bool slow_;
    bool faulty_ = true;
    size_t used_ = 0;
    OwedReports ledger_;
    long now_ = 0;
    long lastDue_ = 0;
    uint64_t lastRequest_ = 0;
    uint64_t lastRead_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> readRequests_;
    std::vector<uint64_t> droppedFirst_;
    std::deque<Report> queue_;
    // The device's pace, and when the latest request or catch-up went and when
    // the latest catch-up first went.
    long paceMs_ = 0;
    kelvo::ReplyPace pace_;
    std::optional<long> catchUpSent_;
    std::optional<long> catchUpFirstSent_;
    std::vector<uint64_t> latestCatchUp_;
    uint64_t catchUpsSent_ = 0;
};

struct Tally {
    long sequences = 0;
    long reads = 0;
    long successes = 0;
    uint32_t mostRecoveryCatchUps = 0;
    uint32_t mostRecoveryShapes = 0;
    size_t mostOwed = 0;
};

std::string Describe(ModuleKind kind, const std::vector<int>& reads, const std::vector<Fate>& fates, bool slow) {
    static const char* const kNames[] = {"counting", "count-0", "repeating", "one-byte"};
    std::string text = kNames[static_cast<int>(kind)];
    text += slow ? " slow" : "";
    text += " reads";
    for (int r : reads) text += " " + std::to_string(r);
    text += " fates";
    for (Fate f : fates) text += " " + std::to_string(static_cast<int>(f));
    return text;
}

void CheckRead(const Outcome& outcome, const std::string& what) {
    ASSERT_FALSE(outcome.wrong) << what << ": " << outcome.note;
    ASSERT_FALSE(outcome.pastTimeout) << what;
    ASSERT_FALSE(outcome.outsideTable) << what;
}

void Recover(Model& model, ModuleKind kind, int readIndex, const std::string& what, Tally* tally,
             long timeoutMs = kRecoveryTimeoutMs) {
    // The faults stop: the next read with time enough succeeds, after a bounded
    // number of catch-up shapes; so do the ones after it, a quick reply after
    // slow ones costing one catch-up at most.
    const Outcome recovery = model.Read(kReads[readIndex % 3], timeoutMs, false);
    CheckRead(recovery, what + ": recovery");
    if (kind == ModuleKind::kOneByte) return;  // no catch-up can tell: reads fail, never wrong
    ASSERT_TRUE(recovery.succeeded) << what << ": recovery";
    ASSERT_LE(recovery.shapes, kMostRecoveryShapes) << what << ": recovery";
    tally->mostRecoveryCatchUps = std::max(tally->mostRecoveryCatchUps, recovery.catchUps);
    tally->mostRecoveryShapes = std::max(tally->mostRecoveryShapes, recovery.shapes);
    const Outcome next = model.Read(kReads[(readIndex + 1) % 3], kTimeoutMs, false);
    CheckRead(next, what + ": after recovery");
    ASSERT_TRUE(next.succeeded && next.shapes <= 1) << what << ": after recovery";
    const Outcome then = model.Read(kReads[(readIndex + 2) % 3], kTimeoutMs, false);
    ASSERT_TRUE(then.succeeded && then.catchUps == 0) << what << ": after recovery";
}

void RunOne(ModuleKind kind, const std::vector<int>& reads, const std::vector<Fate>& fates, bool slow,
            int closeAfter, Tally* tally, bool newObject = false) {
    Model model(kind, fates, slow);
    ++tally->sequences;
    const std::string what = Describe(kind, reads, fates, slow) +
                             (closeAfter >= 0 ? (newObject ? " new object after " : " closed after ") +
                                                    std::to_string(closeAfter)
                                              : "");
    for (size_t i = 0; i < reads.size(); ++i) {
        const Outcome outcome = model.Read(kReads[reads[i]], kTimeoutMs, true);
        ++tally->reads;
        tally->successes += outcome.succeeded ? 1 : 0;
        tally->mostOwed = std::max(tally->mostOwed, model.Ledger().OwedShapes());
        CheckRead(outcome, what + ": read " + std::to_string(i));
        if (::testing::Test::HasFatalFailure()) return;
        if (static_cast<int>(i) == closeAfter) {
            if (newObject) {
                model.NewObject(200);
            } else {
                model.CloseAndOpen(200);
            }
        }
    }
    Recover(model, kind, reads.back() + 1, what, tally);
}

std::vector<Fate> FatesOf(ModuleKind kind) {
    std::vector<Fate> fates;
    for (Fate fate : kAllFates) {
        // Only a counting module can say a report carries less than its chunk.
        if (fate != Fate::kSplit || kind == ModuleKind::kCounting) fates.push_back(fate);
    }
    return fates;
}

// Every read sequence of 1-4 reads of the three kinds, each with every fate
// list of up to 4 faults for one read, 3 for two or three, 2 for four
// (consumed by the requests in the order they go out, catch-ups included);
// each also on a slow module, and (two reads or more, up to one fault) with
// the device closed and opened again after the first read, and with a new
// device object (a new handle) taking over the ledger there.
void RunAll(ModuleKind kind, Tally* tally) {
    const std::vector<Fate> kinds = FatesOf(kind);
    for (size_t n = 1; n <= 4; ++n) {
        const size_t mostFaults = n == 1 ? 4 : n <= 3 ? 3 : 2;
        std::vector<int> reads(n, 0);
        for (;;) {
            for (size_t f = 0; f <= mostFaults; ++f) {
                std::vector<size_t> at(f, 0);
                for (;;) {
                    std::vector<Fate> fates;
                    for (size_t i : at) fates.push_back(kinds[i]);
                    RunOne(kind, reads, fates, false, -1, tally);
                    if (::testing::Test::HasFatalFailure()) return;
                    if (n >= 2 && f <= 1) {
                        RunOne(kind, reads, fates, false, 0, tally);
                        if (::testing::Test::HasFatalFailure()) return;
                        RunOne(kind, reads, fates, false, 0, tally, true);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    size_t d = 0;
                    while (d < f && at[d] + 1 == kinds.size()) at[d++] = 0;
                    if (d == f) break;
                    ++at[d];
                }
            }
            // A slow module: every answer late while the faults last.
            RunOne(kind, reads, {}, true, -1, tally);
            if (::testing::Test::HasFatalFailure()) return;
            size_t d = 0;
            while (d < n && reads[d] == 2) reads[d++] = 0;
            if (d == n) break;
            ++reads[d];
        }
    }
}

void Check(ModuleKind kind, const char* name) {
    Tally tally;
    RunAll(kind, &tally);
    std::printf("figures: %s module: %ld sequences, %ld reads under faults, %ld succeeded, at most %zu shapes "
                "owed, at most %u catch-up requests of %u shapes in the first read after the faults\n",
                name, tally.sequences, tally.reads, tally.successes, tally.mostOwed, tally.mostRecoveryCatchUps,
                tally.mostRecoveryShapes);
    EXPECT_LE(tally.mostOwed, OwedReports::kMostShapes);
}

TEST(OwedReportsExhaustive, CountingModule) {
    Check(ModuleKind::kCounting, "counting");
}

TEST(OwedReportsExhaustive, CountZeroModule) {
    Check(ModuleKind::kCountZero, "count-0");
}

TEST(OwedReportsExhaustive, CountZeroModuleWithRepeatingTableBytes) {
    Check(ModuleKind::kRepeating, "count-0, table bytes 0xE3-0xEE zero");
}

TEST(OwedReportsExhaustive, CountZeroModuleWhoseTableIsOneByteFailsReadsButNeverWrongly) {
    Check(ModuleKind::kOneByte, "count-0, table all one byte");
}

// A module silent for a stretch while reads go on (each giving up), its
// answers lost or held back and sent once it answers again. However long the
// silence, the catch-ups it costs stay one shape, no read sends more than a
// copy or two, and once it answers again the first read with 2 s succeeds.
TEST(OwedReportsExhaustive, ASilenceOfAnyLengthIsSurvived) {
    long sequences = 0;
    uint64_t mostCatchUps = 0;
    size_t mostOwedLost = 0;
    size_t mostOwedHeld = 0;
    for (ModuleKind kind : {ModuleKind::kCounting, ModuleKind::kCountZero, ModuleKind::kRepeating}) {
        for (int first : {0, 1, 2}) {
            for (bool gaveUpBefore : {false, true}) {
                for (Fate silence : {Fate::kLost, Fate::kVeryLate}) {
                    for (int silentReads : {1, 2, 5, 12, 40, 80}) {
                        ++sequences;
                        std::vector<Fate> fates;
                        if (gaveUpBefore) fates.push_back(Fate::kLate);
                        // Every request during the silence, catch-ups included.
                        fates.insert(fates.end(), 1000, silence);
                        Model model(kind, fates, false);
                        const std::string what = Describe(kind, {first}, {silence}, false) + " silent reads " +
                                                 std::to_string(silentReads) + (gaveUpBefore ? " after a late one" : "");
                        for (int i = 0; i < silentReads; ++i) {
                            const Outcome outcome = model.Read(kReads[(first + i) % 3], 2000, true);
                            CheckRead(outcome, what + ": read " + std::to_string(i));
                            // Not flooded: a read sends one copy of the catch-up
                            // unanswered, and another only after twice the wait.
                            if (silence == Fate::kLost && i > 0) {
                                ASSERT_LE(outcome.catchUps, 2u * kMostCatchUpsPerSilentRead) << what;
                            }
                            if (::testing::Test::HasFatalFailure()) return;
                            size_t& most = silence == Fate::kLost ? mostOwedLost : mostOwedHeld;
                            most = std::max(most, model.Ledger().OwedShapes());
                            model.Idle(500);
                        }
                        // Lost: the unheard catch-ups are one shape. Held back
                        // (a module seconds slow): shapes stay within the bound.
                        ASSERT_LE(model.Ledger().OwedShapes(), silence == Fate::kLost ? 3u : OwedReports::kMostShapes - 2)
                            << what;
                        if (silence == Fate::kLost) mostCatchUps = std::max(mostCatchUps, model.CatchUpsSent());
                        Tally tally;

                        // Once it answers, a read with 2 s is enough (answers
                        // held back come 3 s late: those take a longer one).
                        Recover(model, kind, first, what, &tally,
                                silence == Fate::kLost ? kAnswersAgainTimeoutMs : kRecoveryTimeoutMs);
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                }
            }
        }
    }
    std::printf("figures: silences: %ld sequences, up to %llu catch-up requests unheard, at most %zu shapes owed "
                "(answers lost), %zu (answers held back 3 s)\n",
                sequences, static_cast<unsigned long long>(mostCatchUps), mostOwedLost, mostOwedHeld);
    // The silences did go on long enough for many catch-ups to go unanswered.
    EXPECT_GE(mostCatchUps, 40u);
}

// On a module whose reports come 150 ms late, a stray report that fits a read
// exactly gives wrong bytes to that read at most: no later read is shifted.
TEST(OwedReportsExhaustive, AFittingStrayOnASlowModuleCostsOneReadAtMost) {
    long sequences = 0;
    for (ModuleKind kind : {ModuleKind::kCounting, ModuleKind::kCountZero}) {
        for (int strayRead = 0; strayRead < 3; ++strayRead) {
            for (long strayIn : {0L, 5L, 60L, 140L}) {
                for (int first = 0; first < 3; ++first) {
                    ++sequences;
                    Model model(kind, {}, true);
                    int wrong = 0;
                    for (int i = 0; i < 8; ++i) {
                        const ReadKind& read = kReads[(first + i) % 3];
                        if (i == strayRead + 1) model.Stray(read, strayIn);
                        const Outcome outcome = model.Read(read, 1000, true);
                        ASSERT_FALSE(outcome.pastTimeout);
                        ASSERT_FALSE(outcome.outsideTable);
                        wrong += outcome.wrong ? 1 : 0;
                        model.Idle(10);
                    }
                    EXPECT_LE(wrong, 1) << "stray before read " << strayRead + 1 << " in " << strayIn << " ms";
                }
            }
        }
    }
    std::printf("figures: slow module with a fitting stray: %ld sequences\n", sequences);
}

// A stray that fits any read comes right before one of the catch-ups' answers
// (between a pair's two, or before its first), on a module that answers at
// once, one whose answers take 150 ms (the stray coming at once, behind
// the answers due before it), or one that turned that slow after a read in
// step heard it answer at once (no clock can doubt the stray there): no read
// takes a report not its own, and the reads after succeed as usual.
TEST(OwedReportsExhaustive, AStrayAmongCatchUpAnswersReachesNoRead) {
    long sequences = 0;
    struct Pace {
        long ms;
        bool learnt;  // heard by a read in step before the faults
    };
    for (ModuleKind kind : {ModuleKind::kCountZero, ModuleKind::kRepeating}) {
        for (int first = 0; first < 3; ++first) {
            for (Fate gaveUp : {Fate::kLate, Fate::kVeryLate, Fate::kLost, Fate::kCut, Fate::kCutTail}) {
                for (size_t strayAt = 1; strayAt <= 6; ++strayAt) {
                  for (const Pace pace : {Pace{0, true}, Pace{150, true}, Pace{150, false}}) {
                    const long paceMs = pace.ms;
                    ++sequences;
                    std::vector<Fate> fates(strayAt + 1, Fate::kOnTime);
                    fates[0] = gaveUp;
                    fates[strayAt] = Fate::kStrayFirst;
                    Model model(kind, fates, false);
                    if (paceMs != 0) {
                        // Its pace learnt from a read in step first, or the
                        // module heard answering at once and slow from then on.
                        if (pace.learnt) model.SetPace(paceMs);
                        CheckRead(model.Read(kReads[(first + 2) % 3], 1000, false), "in step");
                        model.SetPace(paceMs);
                    }
                    const std::string what = Describe(kind, {first}, fates, false) + " pace " + std::to_string(paceMs) +
                                             (pace.learnt ? "" : " unheard");
                    // The reads after the first wait long enough for the catch-ups' answers.
                    for (int i = 0; i < 3; ++i) {
                        CheckRead(model.Read(kReads[(first + i) % 3], i == 0 ? kTimeoutMs : 1000, true),
                                  what + ": read " + std::to_string(i));
                        if (::testing::Test::HasFatalFailure()) return;
                    }
                    if (paceMs == 0) {
                        Tally tally;
                        Recover(model, kind, first, what, &tally);
                    } else {
                        // Reads with time for a few answers get back in step and succeed.
                        for (int i = 0; i < 3; ++i) {
                            const Outcome outcome = model.Read(kReads[(first + i) % 3], 3000, false);
                            CheckRead(outcome, what + ": after " + std::to_string(i));
                            ASSERT_TRUE(outcome.succeeded) << what << ": after " << i;
                        }
                    }
                    if (::testing::Test::HasFatalFailure()) return;
                  }
                }
            }
        }
    }
    std::printf("figures: a stray among catch-up answers: %ld sequences\n", sequences);
}

// A module that turns slow, answering every request in order and losing none,
// as slow as a second and more: once a read gave up on it, reads whose
// time-out spans a few of its round trips get back in step and succeed, each
// sending a few catch-ups at most, and the reads after them need none.
TEST(OwedReportsExhaustive, AModuleSlowerThanASecondIsReadAgainOnceInStep) {
    long sequences = 0;
    uint32_t mostCatchUps = 0;
    for (ModuleKind kind : {ModuleKind::kCounting, ModuleKind::kCountZero, ModuleKind::kRepeating}) {
        for (long paceMs : {300L, 900L, 1050L, 1200L, 1500L, 2500L}) {
            for (int first = 0; first < 3; ++first) {
                for (int start = 0; start < 4; ++start) {
                    // The module slow from the first read on, or after one
                    // read in step; the read that gives up with a third of
                    // the pace, or with a second.
                    const bool readBefore = start % 2 == 1;
                    const long giveUpMs = start < 2 ? paceMs / 3 : std::min(1000L, paceMs - 1);
                    ++sequences;
                    Model model(kind, {}, false);
                    const std::string what = Describe(kind, {first}, {}, false) + " pace " + std::to_string(paceMs) +
                                             (readBefore ? " after a read in step" : "") + " giving up at " +
                                             std::to_string(giveUpMs);
                    if (readBefore) CheckRead(model.Read(kReads[(first + 2) % 3], 100, false), what);
                    model.SetPace(paceMs);
                    const Outcome gaveUp = model.Read(kReads[first], giveUpMs, false);
                    CheckRead(gaveUp, what + ": gives up");
                    ASSERT_FALSE(gaveUp.succeeded) << what;
                    for (int i = 1; i <= 4; ++i) {
                        const Outcome outcome = model.Read(kReads[(first + i) % 3], 10000, false);
                        CheckRead(outcome, what + ": read " + std::to_string(i));
                        ASSERT_TRUE(outcome.succeeded) << what << ": read " << i;
                        mostCatchUps = std::max(mostCatchUps, outcome.catchUps);
                        if (i >= 2) {
                            ASSERT_EQ(outcome.catchUps, 0u) << what << ": read " << i;
                        }
                    }
                }
            }
        }
    }
    std::printf("figures: slow modules after a give-up: %ld sequences, at most %u catch-up requests in a read\n",
                sequences, mostCatchUps);
    EXPECT_LE(mostCatchUps, 8u);
}

// Calls `run` with every sequence of 1 to mostReads reads of the three kinds,
// each with every list of fewestFaults to mostFaults fates drawn from `kinds`
// (consumed by the requests in the order they go out); stops at a fatal failure.
template <typename Run>
void ForEachSequence(size_t mostReads, size_t fewestFaults, size_t mostFaults, const std::vector<Fate>& kinds,
                     Run run) {
    for (size_t n = 1; n <= mostReads; ++n) {
        std::vector<int> reads(n, 0);
        for (;;) {
            for (size_t f = fewestFaults; f <= mostFaults; ++f) {
                std::vector<size_t> at(f, 0);
                for (;;) {
                    std::vector<Fate> fates;
                    for (size_t i : at) fates.push_back(kinds[i]);
                    run(reads, fates);
                    if (::testing::Test::HasFatalFailure()) return;
                    size_t d = 0;
                    while (d < f && at[d] + 1 == kinds.size()) at[d++] = 0;
                    if (d == f) break;
                    ++at[d];
                }
            }
            size_t d = 0;
            while (d < n && reads[d] == 2) reads[d++] = 0;
            if (d == n) break;
            ++reads[d];
        }
    }
}

// Reads with time enough to ask again, on modules that answer late, very
// late, never, or in pieces of which the first is cut: while a read's answer
// is overdue it gets back in step and asks again, holding what may be its own
// answer meanwhile, and what it returns is one of its own requests' answer.
// Seen on the bench: a read whose request was lost, then a catch-up pair whose
// first answer came in two reports, the first cut; the read took the rest of
// that answer as its own.
TEST(OwedReportsExhaustive, AReadThatAsksAgainReturnsOnlyItsOwnAnswer) {
    constexpr long kAskingAgainTimeoutMs = 4000;
    const std::vector<Fate> kinds = {Fate::kOnTime, Fate::kLate,  Fate::kVeryLate, Fate::kLost,
                                     Fate::kCut,    Fate::kSplit, Fate::kSplitCut, Fate::kCutTail};
    long sequences = 0;
    uint64_t askedAgain = 0;
    for (ModuleKind module : {ModuleKind::kCounting, ModuleKind::kCountZero, ModuleKind::kRepeating}) {
        ForEachSequence(2, 1, 3, kinds, [&](const std::vector<int>& reads, const std::vector<Fate>& fates) {
            Model model(module, fates, false);
            const std::string what = Describe(module, reads, fates, false);
            ++sequences;
            for (size_t i = 0; i < reads.size(); ++i) {
                const Outcome outcome = model.Read(kReads[reads[i]], kAskingAgainTimeoutMs, true);
                askedAgain += outcome.resends;
                CheckRead(outcome, what + ": read " + std::to_string(i));
                if (::testing::Test::HasFatalFailure()) return;
            }
            for (int i = 0; i < 3; ++i) {
                CheckRead(model.Read(kReads[i], kRecoveryTimeoutMs, false), what + ": after " + std::to_string(i));
                if (::testing::Test::HasFatalFailure()) return;
            }
        });
        if (::testing::Test::HasFatalFailure()) return;
    }
    std::printf("figures: reads that ask again: %ld sequences, %llu times asked again\n", sequences,
                static_cast<unsigned long long>(askedAgain));
    EXPECT_GT(askedAgain, 0u);
}

// ---- single rules ----

OwedReports::Arrival Whole(const std::vector<uint8_t>& report) {
    OwedReports::Arrival arrival;
    arrival.whole = true;
    if (report[1] != 0) arrival.count = report[1];
    arrival.data = std::span<const uint8_t>(report).subspan(2, report[1] != 0 ? report[1] : kPerReport);
    return arrival;
}

std::vector<uint8_t> DataReport(uint8_t count, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> report(kInputLength, 0);
    report[0] = 0x0B;
    report[1] = count;
    std::copy(data.begin(), data.end(), report.begin() + 2);
    return report;
}

// A module whose count byte says 0 on whole reports (HID over I2C), while
// reports carry a count byte one more than their data (count-over), lose
// their first report (a wrong ID) or come in smaller reports saying their
// counts: no read, those after the faults included, takes a report not its
// own. Seen on the bench with four threads sharing a handle: a catch-up
// pair's first answer said one byte more than it carried, fitted only as a
// piece of an earlier long read's answer, and the explanation in which it was
// that answer spoilt went; the link was then taken to be in step with the
// pair's second answer still to come, and the next read returned it.
TEST(OwedReportsExhaustive, ACountByteSpoiltOnACountZeroModuleGivesNoReadAnothersReport) {
    const std::vector<Fate> kinds = {Fate::kOnTime, Fate::kLate,      Fate::kVeryLate, Fate::kLost,
                                     Fate::kCountOver, Fate::kDropFirst, Fate::kSplit};
    long sequences = 0;
    ForEachSequence(3, 1, 3, kinds, [&](const std::vector<int>& reads, const std::vector<Fate>& fates) {
        Model model(ModuleKind::kCountZero, fates, false);
        const std::string what = Describe(ModuleKind::kCountZero, reads, fates, false);
        ++sequences;
        for (size_t i = 0; i < reads.size(); ++i) {
            ASSERT_FALSE(model.Read(kReads[reads[i]], kTimeoutMs, true).wrong) << what << ": read " << i;
        }
        // The reads after the faults: what they take is theirs.
        for (int i = 0; i < 3; ++i) {
            ASSERT_FALSE(model.Read(kReads[i], kRecoveryTimeoutMs, false).wrong) << what << ": after " << i;
        }
    });
    std::printf("figures: count-0 module with spoilt count bytes: %ld sequences\n", sequences);
}

TEST(OwedReportsRules, InStepAReadTakesItsReportsInPiecesAndAStrayFailsIt) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    EXPECT_TRUE(ledger.InStep());
    ledger.Sent({0x10, 70}, 7);
    EXPECT_FALSE(ledger.InStep());
    Verdict v = ledger.Arrived(Whole(DataReport(62, {})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_EQ(v.read, 7u);
    EXPECT_EQ(v.offset, 0u);
    // The rest in two smaller reports.
    v = ledger.Arrived(Whole(DataReport(3, {})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_EQ(v.offset, 62u);
    v = ledger.Arrived(Whole(DataReport(5, {})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_EQ(v.offset, 65u);
    EXPECT_TRUE(ledger.InStep());
    // Nothing owed: a stray reaches no read.
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(5, {}))).kind, Verdict::Kind::kNoRead);
    EXPECT_TRUE(ledger.InStep());
    // A count above the expected chunk, or a cut report, may be the read's own spoilt: it fails.
    ledger.Sent({0x10, 6}, 8);
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(7, {}))).kind, Verdict::Kind::kFailsRead);
    OwedReports::Arrival cut;
    EXPECT_EQ(ledger.Arrived(cut).kind, Verdict::Kind::kFailsRead);
    EXPECT_FALSE(ledger.InStep());
}

// Whether a verdict gives the report to no read for sure: it only fails the
// read that gave up (which no longer waits), since it may as well be another's.
bool FailsOnly(const Verdict& verdict, uint64_t gaveUp) {
    return verdict.kind == Verdict::Kind::kFailsRead && verdict.read == gaveUp;
}

TEST(OwedReportsRules, ALateReplyNeverAnswersTheNextRead) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x10, 6}, 1);  // gives up
    // Counting: the catch-up's length is more than any owed report can carry,
    // and not the next read's.
    auto catchUp = ledger.NextCatchUp(false, 7);
    ASSERT_TRUE(catchUp.has_value());
    EXPECT_FALSE(catchUp->second.has_value());
    EXPECT_EQ(catchUp->first.count, 8u);
    EXPECT_GE(catchUp->first.address, OwedReports::kCatchUpStart);
    EXPECT_LE(catchUp->first.address + catchUp->first.count, OwedReports::kCatchUpEnd);
    ledger.SentCatchUp(*catchUp, false);
    // The late reply, in two pieces: each may as well be a piece of the
    // catch-up's answer, so no read takes it for sure.
    EXPECT_TRUE(FailsOnly(ledger.Arrived(Whole(DataReport(2, {}))), 1));
    EXPECT_TRUE(FailsOnly(ledger.Arrived(Whole(DataReport(4, {}))), 1));
    EXPECT_FALSE(ledger.InStep());
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(catchUp->first.count), {}))).kind,
              Verdict::Kind::kNoRead);
    EXPECT_TRUE(ledger.InStep());
}

// A reopen finds the module with reports of another size: what is owed stays
// owed, and its answer in reports of the new size reaches no read.
TEST(OwedReportsRules, ANewReportSizeKeepsWhatIsOwed) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x10, 6}, 1);  // gives up
    ledger.Resize(30);
    EXPECT_EQ(ledger.PerReport(), 30u);
    EXPECT_FALSE(ledger.InStep());
    const auto catchUp = ledger.NextCatchUp(false, 6);
    ASSERT_TRUE(catchUp.has_value());
    EXPECT_FALSE(catchUp->second.has_value());
    EXPECT_NE(catchUp->first.count, 6u);
    ledger.SentCatchUp(*catchUp, false);
    EXPECT_TRUE(FailsOnly(ledger.Arrived(Whole(DataReport(6, {}))), 1));
    EXPECT_FALSE(ledger.InStep());
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(catchUp->first.count), {}))).kind,
              Verdict::Kind::kNoRead);
    EXPECT_TRUE(ledger.InStep());
    // No room for data: nothing can be owed.
    ledger.Sent({0x10, 6}, 2);
    ledger.Resize(0);
    EXPECT_TRUE(ledger.InStep());
}

TEST(OwedReportsRules, UnheardCatchUpsAreOneShapeAndAnotherGoesOnlyAfterAReport) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x10, 6}, 1);
    const auto first = ledger.NextCatchUp(false, 6);
    ASSERT_TRUE(first.has_value());
    for (int i = 0; i < 100; ++i) {
        const auto again = ledger.NextCatchUp(false, 6);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(*again, *first);
        ledger.SentCatchUp(*again, false);
    }
    EXPECT_EQ(ledger.OwedShapes(), 2u);
    EXPECT_EQ(ledger.LatestCopies(), 100u);
    // One of its answers: any number more may come; another shape tells.
    ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(first->first.count), {})));
    EXPECT_FALSE(ledger.InStep());
    EXPECT_TRUE(ledger.LatestMayBeAnswered());
    const auto fresh = ledger.NextCatchUp(false, 6);
    ASSERT_TRUE(fresh.has_value());
    EXPECT_NE(fresh->first.count, first->first.count);
    ledger.SentCatchUp(*fresh, false);
    ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(first->first.count), {})));
    EXPECT_FALSE(ledger.InStep());
    ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(fresh->first.count), {})));
    EXPECT_TRUE(ledger.InStep());
}

TEST(OwedReportsRules, APairIsToldByItsBytesAndNotByBytesThatRepeat) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    // A read of two reports gets its first, whose count byte says nothing, and gives up.
    ledger.Sent({0x0210, 70}, 1);
    const Verdict v = ledger.Arrived(Whole(DataReport(0, {1, 2, 3})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_TRUE(ledger.CountSaidNothing());
    // Had the next read gone out, a report could be either's.
    OwedReports other = ledger;
    other.Sent({0x0230, 12}, 2);
    EXPECT_EQ(other.Arrived(Whole(DataReport(0, {1, 2, 3}))).kind, Verdict::Kind::kFailsRead);

    const auto pair = ledger.NextCatchUp(true, 12);
    ASSERT_TRUE(pair.has_value() && pair->second.has_value());
    EXPECT_GE(pair->first.address, OwedReports::kCatchUpStart);
    EXPECT_LE(pair->first.address + pair->first.count, OwedReports::kCatchUpEnd);
    const uint32_t shift = static_cast<uint16_t>(pair->second->address - pair->first.address);
    ASSERT_GE(shift, 1u);
    ledger.SentCatchUp(*pair, false);
    ledger.SentCatchUp(*pair, true);
    std::vector<uint8_t> first(pair->first.count);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 7 + 3);
    const std::vector<uint8_t> second(first.begin() + shift, first.end());
    // A report of a few bytes and zero padding, then blank registers: they show
    // every shift, and tell nothing.
    ledger.Arrived(Whole(DataReport(0, {9, 8})));
    EXPECT_FALSE(ledger.InStep());
    ledger.Arrived(Whole(DataReport(0, std::vector<uint8_t>(second.size(), 0))));
    EXPECT_FALSE(ledger.InStep());
    // The pair's answers, one after the other.
    ledger.Arrived(Whole(DataReport(0, first)));
    ledger.Arrived(Whole(DataReport(0, second)));
    EXPECT_TRUE(ledger.InStep());
}

// The module's pace is learnt only from a report that is the latest catch-up's
// answer in every explanation: its length alone tells a single catch-up's, its
// bytes shifted a pair's second; a report an owed read's answer may be tells nothing.
TEST(OwedReportsRules, OnlyTheLatestCatchUpsSureAnswerSaysItAnswered) {
    OwedReports counting;
    counting.Reset(kPerReport);
    counting.Sent({0x10, 6}, 1);
    const auto single = counting.NextCatchUp(false, 6);
    ASSERT_TRUE(single.has_value() && !single->second.has_value());
    counting.SentCatchUp(*single, false);
    EXPECT_FALSE(counting.Arrived(Whole(DataReport(6, {}))).latestAnswered);
    EXPECT_TRUE(counting.Arrived(Whole(DataReport(static_cast<uint8_t>(single->first.count), {}))).latestAnswered);
    EXPECT_TRUE(counting.InStep());

    OwedReports countZero;
    countZero.Reset(kPerReport);
    countZero.Sent({0x0210, 12}, 1);
    EXPECT_FALSE(countZero.Arrived(Whole(DataReport(0, {1, 2, 3}))).latestAnswered);
    countZero.StillMayCome({0x0210, 12});
    const auto pair = countZero.NextCatchUp(true, 12);
    ASSERT_TRUE(pair.has_value() && pair->second.has_value());
    countZero.SentCatchUp(*pair, false);
    countZero.SentCatchUp(*pair, true);
    std::vector<uint8_t> first(pair->first.count);
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint32_t shift = static_cast<uint16_t>(pair->second->address - pair->first.address);
    const std::vector<uint8_t> second(first.begin() + shift, first.end());
    // The read's answer, or the pair's first: either.
    EXPECT_FALSE(countZero.Arrived(Whole(DataReport(0, first))).latestAnswered);
    EXPECT_TRUE(countZero.Arrived(Whole(DataReport(0, second))).latestAnswered);
    EXPECT_TRUE(countZero.InStep());
}

TEST(OwedReportsRules, APairWhoseFirstAnswerRepeatsSaysSo) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x0210, 12}, 1);
    ledger.Arrived(Whole(DataReport(0, {1})));  // count says nothing; the read's own
    ledger.Sent({0x0210, 12}, 2);               // the next read gives up
    const auto pair = ledger.NextCatchUp(true, 12);
    ASSERT_TRUE(pair.has_value() && pair->second.has_value());
    ledger.SentCatchUp(*pair, false);
    ledger.SentCatchUp(*pair, true);
    EXPECT_FALSE(ledger.TableRepeats());
    ledger.Arrived(Whole(DataReport(0, std::vector<uint8_t>(kPerReport, 0x5A))));
    EXPECT_TRUE(ledger.TableRepeats());
    EXPECT_FALSE(ledger.InStep());
}

TEST(OwedReportsRules, PastTheBoundTheLatestCatchUpGoesAgain) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x0210, 12}, 1);
    std::optional<OwedReports::CatchUp> latest;
    for (int i = 0; i < 200; ++i) {
        auto next = ledger.NextCatchUp(true, 12);
        ASSERT_TRUE(next.has_value());
        ledger.SentCatchUp(*next, false);
        ledger.SentCatchUp(*next, true);
        latest = next;
        // A cut report after each (any answer's, spoilt): another shape may go.
        ledger.Arrived(OwedReports::Arrival{});
    }
    EXPECT_LE(ledger.OwedShapes(), OwedReports::kMostShapes);
    EXPECT_FALSE(ledger.InStep());
    EXPECT_EQ(*ledger.NextCatchUp(true, 12), *latest);
}

// A host that selects the page and sends register numbers alone: a long read
// of a report's data register runs over the table's registers. Its answer may
// still come after its request failed; catch-ups must still tell, and a piece
// of that answer must not pass for a pair's first answer.
uint8_t RegisterByte(uint32_t reg) { return static_cast<uint8_t>(reg * 37 + (reg >> 3) + 11); }

std::vector<uint8_t> RegisterBytes(uint32_t from, uint32_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint32_t i = 0; i < count; ++i) bytes[i] = RegisterByte(from + i);
    return bytes;
}

TEST(OwedReportsRules, ALongReadOverTheTableStillLetsCatchUpsTell) {
    constexpr uint16_t kLongAt = 0x0013;
    constexpr uint32_t kLongCount = 1080;
    for (const bool byContent : {false, true}) {
        SCOPED_TRACE(byContent);
        OwedReports ledger;
        ledger.Reset(kPerReport);
        ledger.Sent({kLongAt, kLongCount}, 1);  // sending it failed
        const auto pair = ledger.NextCatchUp(byContent, 4);
        ASSERT_TRUE(pair.has_value() && pair->second.has_value());
        EXPECT_GE(pair->first.address, OwedReports::kCatchUpStart);
        EXPECT_LE(pair->first.address + pair->first.count, OwedReports::kCatchUpEnd);
        const uint16_t at = pair->first.address;
        const uint32_t length = pair->first.count;
        const uint32_t shift = static_cast<uint16_t>(pair->second->address - at);
        ledger.SentCatchUp(*pair, false);
        ledger.SentCatchUp(*pair, true);
        // The report of `count` registers from `from`.
        auto report = [](uint32_t from, uint32_t count) {
            return DataReport(static_cast<uint8_t>(count), RegisterBytes(from, count));
        };

        // The long read's answer never comes: the pair's answers tell.
        OwedReports answered = ledger;
        answered.Arrived(Whole(report(at, length)));
        answered.Arrived(Whole(report(at + shift, length - shift)));
        EXPECT_TRUE(answered.InStep());

        // The long read's answer comes in pieces up to the pair's registers less
        // the shift, is cut there, and the pair's first answer comes in pieces:
        // the two reports show the pair's relation, but the pair's second
        // answer is still to come.
        OwedReports cut = ledger;
        const uint32_t before = at - shift - kLongAt;
        for (uint32_t offset = 0; offset < before;) {
            const uint32_t piece = std::min(kPerReport, before - offset);
            // It may be a piece of that read's answer, or the pair's first
            // answer (longer than it, its count byte spoilt): no read's for sure.
            const Verdict verdict = cut.Arrived(Whole(report(kLongAt + offset, piece)));
            EXPECT_EQ(verdict.read, 1u);
            EXPECT_EQ(verdict.kind, Verdict::Kind::kFailsRead);
            offset += piece;
        }
        cut.Arrived(Whole(report(at - shift, length)));
        cut.Arrived(Whole(report(at, length - shift)));
        EXPECT_FALSE(cut.InStep());
        cut.Arrived(Whole(report(at + length - shift, shift)));
        cut.Arrived(Whole(report(at + shift, length - shift)));
        // The rest of the pair's answers: they may as well be the long answer's
        // pieces, which may go on.
        EXPECT_FALSE(cut.InStep());
    }
}

// A read whose answer is overdue sends a catch-up of another shape and waits
// on: its own answer, coming after all, is held and taken once the catch-up's
// answer shows it was no piece of the catch-up's; lost, the read has nothing.
TEST(OwedReportsRules, AReadsOwnAnswerIsHeldWhileACatchUpOfAnotherShapeGoes) {
    // Counts whose catch-up is one read a byte longer (a pair's relation is the other tests').
    for (const uint32_t count : {1u, 8u, 12u}) {
        SCOPED_TRACE(count);
        OwedReports ledger;
        ledger.Reset(kPerReport);
        ledger.Sent({0x10, count}, 5);
        const auto catchUp = ledger.NextCatchUp(false, count);
        ASSERT_TRUE(catchUp.has_value());
        ledger.SentCatchUp(*catchUp, false);
        const std::vector<uint8_t> catchUpReport = DataReport(static_cast<uint8_t>(catchUp->first.count), {});
        const OwedReports::Arrival catchUpAnswer = Whole(catchUpReport);
        EXPECT_EQ(ledger.HeldAnswer(5), OwedReports::Held::kPending);

        // Its answer comes, then the catch-up's.
        OwedReports late = ledger;
        for (uint32_t offset = 0; offset < count;) {
            const uint32_t piece = std::min(kPerReport, count - offset);
            const Verdict verdict = late.Arrived(Whole(DataReport(static_cast<uint8_t>(piece), {})));
            EXPECT_EQ(verdict.held, std::optional<uint32_t>(offset));
            offset += piece;
        }
        // It may still be a piece of the catch-up's answer.
        EXPECT_EQ(late.HeldAnswer(5), OwedReports::Held::kPending);
        EXPECT_FALSE(late.Arrived(catchUpAnswer).held.has_value());
        EXPECT_EQ(late.HeldAnswer(5), OwedReports::Held::kComplete);
        EXPECT_TRUE(late.InStep());
        // Another read's number is never answered by it.
        EXPECT_EQ(late.HeldAnswer(6), OwedReports::Held::kUnsure);

        // Lost: the catch-up's answer alone.
        OwedReports lost = ledger;
        EXPECT_FALSE(lost.Arrived(catchUpAnswer).held.has_value());
        EXPECT_EQ(lost.HeldAnswer(5), OwedReports::Held::kUnsure);
        EXPECT_TRUE(lost.InStep());

        // Cut short: the first piece only (a whole report when there is more).
        if (count > 1) {
            OwedReports cut = ledger;
            const uint32_t first = count - 1;
            EXPECT_TRUE(cut.Arrived(Whole(DataReport(static_cast<uint8_t>(first), {}))).held.has_value());
            cut.Arrived(catchUpAnswer);
            EXPECT_EQ(cut.HeldAnswer(5), OwedReports::Held::kUnsure);
        }
    }
}

// A register of a module whose table is blank, then holds its first entry.
uint8_t TableModuleRegister(uint32_t address) {
    static const uint8_t kTable[] = {0, 0, 0, 0, 0, 0, 0, 0x15, 0x16, 0x18, 1, 1, 0};
    if (address >= 0xE3 && address < 0xE3 + sizeof kTable) return kTable[address - 0xE3];
    return address >= 0x0200 ? static_cast<uint8_t>(address * 7) : 0;
}

// That module's answer to a request, its count byte saying nothing.
std::vector<uint8_t> TableModuleAnswer(const OwedReports::Request& request) {
    std::vector<uint8_t> data(request.count);
    for (uint32_t i = 0; i < request.count; ++i) data[i] = TableModuleRegister(request.address + i);
    return DataReport(0, data);
}

// A stray filling a whole report, its count byte saying nothing.
std::vector<uint8_t> WholeStray() {
    return DataReport(0, std::vector<uint8_t>(kPerReport, 0xA5));
}

// In step, a read's request goes and its answer comes: the read takes it, and
// the link stays in step.
void ExpectReadTakesItsOwnInStep(OwedReports& ledger, const OwedReports::Request& own, uint64_t read) {
    ASSERT_TRUE(ledger.InStep());
    ledger.Sent(own, read);
    const Verdict verdict = ledger.Arrived(Whole(TableModuleAnswer(own)));
    EXPECT_EQ(verdict.kind, Verdict::Kind::kRead);
    EXPECT_EQ(verdict.read, read);
    EXPECT_TRUE(ledger.InStep());
}

// The next catch-up, a pair, as a read sends it (a 12-byte read follows).
OwedReports::CatchUp SendPair(OwedReports& ledger) {
    const auto next = ledger.NextCatchUp(true, 12);
    EXPECT_TRUE(next.has_value() && next->second.has_value());
    if (!next) return {};
    ledger.SentCatchUp(*next, false);
    ledger.SentCatchUp(*next, true);
    return *next;
}

// Seen on the bench (four threads sharing a handle, a module answering in
// 150 ms whose count byte says 0, so any whole report fits any place): a read's
// request was lost and catch-up pairs went, one thread's pair going as soon as
// another's first answer was heard. A stray sent at once (no module answers
// that quickly) came between one pair's two answers, right after a pair of the
// same shape went: it was taken as that new pair's first answer, the first
// pair's second answer as spoilt, the new pair's answers then as those of a
// third that went after them, and the link as in step with the third's first
// answer still to come: the next read returned it. A report that comes sooner
// after a pair went than the module answers may be a stray: the pairs'
// answers after it are still owed, and no read takes one.
TEST(OwedReportsRules, AQuickStrayInPlaceOfACatchUpPairsAnswerLeavesThatAnswerOwed) {
    const auto answer = TableModuleAnswer;
    const std::vector<uint8_t> stray = WholeStray();
    OwedReports ledger;
    ledger.Reset(kPerReport);
    auto pair = [&] { return SendPair(ledger); };
    auto hear = [&](const std::vector<uint8_t>& report, bool quick) {
        std::vector<uint8_t> copy = report;
        OwedReports::Arrival arrival = Whole(copy);
        arrival.tooQuick = quick;
        return ledger.Arrived(arrival);
    };
    ledger.Sent({0x0245, 64}, 1);  // lost
    const OwedReports::CatchUp a = pair();
    hear(answer(a.first), false);
    const OwedReports::CatchUp b = pair();  // before a's second answer was heard
    hear(answer(*a.second), true);
    hear(answer(*b.second), false);  // b's first answer lost
    const OwedReports::CatchUp c = pair();
    hear(answer(c.first), false);
    const OwedReports::CatchUp d = pair();
    hear(stray, true);
    hear(answer(*c.second), true);
    ASSERT_FALSE(ledger.InStep());
    const auto e = ledger.NextCatchUp(true, 12);
    ASSERT_TRUE(e.has_value());
    ledger.SentCatchUp(*e, false);
    if (e->second) ledger.SentCatchUp(*e, true);
    // d's answers, 150 ms later; e's first answer comes too, its second is lost.
    hear(answer(d.first), false);
    hear(answer(*d.second), false);
    EXPECT_FALSE(ledger.InStep());
    OwedReports reading = ledger;
    reading.Sent({0x0283, 66}, 2);
    EXPECT_NE(reading.Arrived(Whole(answer(e->first))).kind, Verdict::Kind::kRead);
    hear(answer(e->first), false);
    // The catch-ups after it, answered on time, bring the link back, and the
    // next read takes its own answer.
    for (int round = 0; round < 3 && !ledger.InStep(); ++round) {
        const OwedReports::CatchUp next = pair();
        hear(answer(next.first), false);
        hear(answer(*next.second), false);
    }
    ExpectReadTakesItsOwnInStep(ledger, {0x0283, 12}, 3);
}

// Seen on the bench (a module whose count byte says 0, known as quick, turned
// slow): a catch-up pair went and a stray came in place of its first answer,
// later than any clock could doubt. Taken as that answer, it left only the
// pair's second owed, so the next pair had the same shape; the first pair's
// two answers then read as the new pair's, the link as in step, and the next
// read took the new pair's first answer. A new pair never has the shape of
// one whose second is owed: the first pair's answers read as no pair's, and
// only the new pair's bring the link back.
TEST(OwedReportsRules, AStrayInPlaceOfAPairsFirstAnswerLeavesThatPairOwedHoweverLate) {
    const auto answer = TableModuleAnswer;
    const std::vector<uint8_t> stray = WholeStray();
    OwedReports ledger;
    ledger.Reset(kPerReport);
    auto pair = [&] { return SendPair(ledger); };
    const OwedReports::CatchUp a = pair();
    ledger.Arrived(Whole(stray));
    const OwedReports::CatchUp b = pair();
    // The first pair's answers.
    ledger.Arrived(Whole(answer(a.first)));
    ledger.Arrived(Whole(answer(*a.second)));
    // No read's request goes until the second pair's answers bring the link
    // back; then the read takes its own.
    EXPECT_FALSE(ledger.InStep());
    ledger.Arrived(Whole(answer(b.first)));
    ledger.Arrived(Whole(answer(*b.second)));
    ExpectReadTakesItsOwnInStep(ledger, {0x0254, 12}, 2);
}

// Seen on the bench after the rule above (four threads, a module known as
// quick turned slow): a stray was taken for a pair's first answer, and the
// next pair began at the same register. The first pair's own answers came:
// its first taken for the new pair's, its second fitting no place. Then the
// new pair's first answer was taken for its second, the report before it
// being no pair's, the link as in step, and the next read took the new
// pair's second answer. A pair's second answer shows the bytes of the report
// taken as its first shifted, whatever fitted no place between them; and two
// reports in a row that show a pair after such a report are that pair's.
TEST(OwedReportsRules, APairsSecondAnswerShowsItsFirstsBytesAcrossAStray) {
    const auto answer = TableModuleAnswer;
    OwedReports ledger;
    ledger.Reset(kPerReport);
    const OwedReports::CatchUp first{{0x00E3, 13}, OwedReports::Request{0x00E5, 11}};
    ledger.SentCatchUp(first, false);
    ledger.SentCatchUp(first, true);
    ledger.Arrived(Whole(WholeStray()));
    const OwedReports::CatchUp next = SendPair(ledger);
    ledger.Arrived(Whole(answer(first.first)));
    ledger.Arrived(Whole(answer(*first.second)));
    ledger.Arrived(Whole(answer(next.first)));
    EXPECT_FALSE(ledger.InStep());
    ledger.Arrived(Whole(answer(*next.second)));
    ExpectReadTakesItsOwnInStep(ledger, {0x0249, 12}, 1);
}

// A read whose request was lost, then a catch-up pair whose first answer
// comes in two reports, the first cut on the way, and the pair's second
// answer: the rest of the first answer may be taken for the read's, yet the
// cut report may have been a piece of the first answer, so the read has no
// sure answer. Seen on the bench with four threads on a count-zero module:
// the read returned the table's bytes.
// A report of the bench module's table registers from `from` (0xE3-0xE9 zero,
// then 0x15 0x16 0x18 0x01 0x01 0x00), `count` of them, its count byte saying
// `said`.
std::vector<uint8_t> TableReport(uint32_t from, uint32_t count, uint8_t said = 0) {
    std::vector<uint8_t> data(0xF0 - 0xE3, 0);
    const uint8_t known[] = {0x15, 0x16, 0x18, 0x01, 0x01};
    std::copy(std::begin(known), std::end(known), data.begin() + (0xEA - 0xE3));
    std::vector<uint8_t> report = DataReport(said, {});
    for (uint32_t i = 0; i < count && from + i < 0xF0; ++i) report[2 + i] = data[from + i - 0xE3];
    return report;
}

TEST(OwedReportsRules, ACutPieceOfACatchUpsAnswerLeavesTheReadUnsure) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    auto table = [](uint32_t from, uint32_t count) { return TableReport(from, count); };
    ledger.Sent({0x0226, 12}, 1);
    const std::optional<OwedReports::CatchUp> pair = ledger.NextCatchUp(true, 12);
    ASSERT_TRUE(pair && pair->second);
    ASSERT_EQ(pair->first.address, 0x00E3);
    ASSERT_EQ(pair->second->address, 0x00E4);
    ledger.SentCatchUp(*pair, false);
    ledger.SentCatchUp(*pair, true);
    // The first answer's first piece (it said 4), cut: no count to read.
    EXPECT_TRUE(FailsOnly(ledger.Arrived(OwedReports::Arrival{}), 1));
    // Its rest: count 0, the expected chunk; it may be the read's answer.
    const std::vector<uint8_t> rest = table(0xE7, 9);
    const Verdict taken = ledger.Arrived(Whole(rest));
    EXPECT_EQ(taken.held, std::optional<uint32_t>(0));
    // The second's answer: the read's answer is nothing sure.
    const std::vector<uint8_t> second = table(0xE4, 12);
    ledger.Arrived(Whole(second));
    EXPECT_NE(ledger.HeldAnswer(1), OwedReports::Held::kComplete);
    EXPECT_FALSE(ledger.InStep());
}

// Catch-up pairs of several shapes whose answers come late, one first answer
// in two reports (a piece saying its count, then the rest saying 0): the rest
// starts anywhere in its answer, so it and the report after it show no pair,
// even where their bytes are one shift apart. Seen on the bench with four
// threads on a count-zero module: the rest of an older pair's first answer
// (from 0xE5) and that pair's second (from 0xE6) were taken as the latest
// pair's answers, the link as in step, and the next read returned the
// latest's first answer.
TEST(OwedReportsRules, TheRestOfAnAnswerInPiecesShowsNoPair) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    auto pair = [&](uint16_t second, uint32_t count) {
        const OwedReports::CatchUp catchUp{{0x00E3, 13}, OwedReports::Request{second, count}};
        ledger.SentCatchUp(catchUp, false);
        ledger.SentCatchUp(catchUp, true);
    };
    auto hear = [&](const std::vector<uint8_t>& report) { return ledger.Arrived(Whole(report)); };
    // A read, then a pair sent twice; the read's answer; another pair's
    // shape; the first pair's answers (the first one's count byte spoilt).
    ledger.Sent({0x021E, 6}, 1);
    pair(0x00E4, 12);
    pair(0x00E4, 12);
    hear(DataReport(0, {0xD5, 0xDC, 0xE3, 0xEA, 0xF1, 0xF8}));
    pair(0x00E5, 11);
    EXPECT_TRUE(hear(TableReport(0xE3, 13, 15)).overLong);
    hear(TableReport(0xE4, 12));
    hear(TableReport(0xE3, 13));
    hear(TableReport(0xE4, 12));
    // A third shape, sent twice; answers of the second.
    pair(0x00E6, 10);
    pair(0x00E6, 10);
    hear(TableReport(0xE3, 13));
    hear(TableReport(0xE5, 11));
    // The latest pair; answers of the third, its first in two reports, and
    // again of the third: the latest's own have not come.
    pair(0x00E4, 12);
    hear(TableReport(0xE3, 13));
    hear(TableReport(0xE6, 10));
    hear(TableReport(0xE3, 2, 2));
    hear(TableReport(0xE5, 11));
    hear(TableReport(0xE6, 10));
    EXPECT_FALSE(ledger.InStep());
}

}  // namespace owed_reports_test
