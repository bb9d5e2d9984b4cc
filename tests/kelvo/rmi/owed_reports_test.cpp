#include "kelvo/rmi/owed_reports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// The ledger of owed reports, driven through every short sequence against a
// model module that answers its read requests in order, in model time: each
// request's answer comes on time, late past its read's time-out, very late (past
// several reads), never, with its first report cut on the way, or while the
// host hears that sending it failed. The host side does what a read of the device does:
// it hears of what is queued, sends the catch-ups the ledger asks for (another
// when one stays unanswered a second) until in step, then its own request, and
// takes a report only when the ledger gives it to that read.
namespace owed_reports_test {

using kelvo::OwedReports;
using Verdict = OwedReports::Verdict;

constexpr uint32_t kInputLength = 64;
constexpr uint32_t kPerReport = kInputLength - 2;
constexpr long kTimeoutMs = 100;
constexpr long kResendMs = 1000;
constexpr long kOnTimeMs = 1;
constexpr long kLateMs = kTimeoutMs + 150;
constexpr long kVeryLateMs = 3000;
// A read after the faults stopped has this long.
constexpr long kRecoveryTimeoutMs = 20000;

// kCut: on time, its first report cut on the way (the rest comes whole).
// kWriteFails: the request goes out and is answered on time, but sending it
// reports a failure (as a write that timed out behind a late report).
enum class Fate { kOnTime, kLate, kVeryLate, kLost, kCut, kWriteFails };
constexpr Fate kFates[] = {Fate::kOnTime, Fate::kLate, Fate::kVeryLate, Fate::kLost, Fate::kCut, Fate::kWriteFails};

enum class ModuleKind {
    kCounting,   // the count byte says each report's data count
    kCountZero,  // every count byte 0 (says nothing)
    kRepeating,  // count byte 0, and registers 0xCF-0xEE all zero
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
    // Which request and which of its reports it is.
    uint64_t request = 0;
    uint32_t index = 0;
};

struct Outcome {
    bool wrong = false;       // a read took a report not its own
    bool pastTimeout = false;
    bool waitsForGood = false;
    bool succeeded = false;
    uint32_t catchUps = 0;    // catch-up requests the read sent
    std::string note;
};

class Model {
  public:
    Model(ModuleKind kind, std::vector<Fate> fates, bool slow) : kind_(kind), fates_(std::move(fates)), slow_(slow) {
        ledger_.Reset(kPerReport);
    }

    uint8_t Register(uint32_t address) const {
        if (kind_ == ModuleKind::kRepeating && address >= 0xCF && address <= 0xEE) return 0;
        return static_cast<uint8_t>(address * 7 + 3);
    }

    // A read as the device makes it, with the faults from the fate list (on time
    // once it is used up, or always late on a slow module while `faulty`).
    Outcome Read(const ReadKind& read, long timeoutMs, bool faulty) {
        faulty_ = faulty;
        Outcome outcome;
        const long start = now_;
        const long deadline = now_ + timeoutMs;
        ledger_.NoteCallerRegisters({read.address, read.count});
        // What came before the request.
        while (!queue_.empty() && queue_.front().due <= now_) Feed(Pop(), nullptr, &outcome);

        std::optional<long> sent;
        while (!ledger_.InStep()) {
            if ((!sent || now_ - *sent >= kResendMs)) {
                const bool byContent = ledger_.CountSaidNothing();
                const auto next = ledger_.NextCatchUp(byContent, read.count);
                if (!next) {
                        if (!sent) return End(outcome, start, timeoutMs);
                    sent = now_;
                } else {
                    ledger_.SentCatchUp(*next, false);
                    ++outcome.catchUps;
                    sent = now_;
                    if (!Send(next->first)) return End(outcome, start, timeoutMs);
                    if (next->second) {
                        ledger_.SentCatchUp(*next, true);
                        ++outcome.catchUps;
                        if (!Send(*next->second)) return End(outcome, start, timeoutMs);
                    }
                }
            }
            long wait = deadline - now_;
            bool resendFirst = false;
            if (sent && *sent + kResendMs - now_ < wait) {
                wait = std::max(0L, *sent + kResendMs - now_);
                resendFirst = true;
            }
            std::optional<Report> report = Take(wait, &outcome);
            if (outcome.waitsForGood) return outcome;
            if (!report) {
                if (resendFirst && now_ < deadline) continue;
                return End(outcome, start, timeoutMs);
            }
            Feed(*report, nullptr, &outcome);
        }
        const uint64_t id = ++lastRead_;
        ledger_.Sent({read.address, read.count}, id);
        const uint64_t request = lastRequest_ + 1;
        readRequests_.push_back({id, request});
        if (!Send({read.address, read.count})) return End(outcome, start, timeoutMs);
        const uint32_t reports = (read.count + kPerReport - 1) / kPerReport;
        uint32_t taken = 0;
        while (taken < reports) {
            std::optional<Report> report = Take(deadline - now_, &outcome);
            if (outcome.waitsForGood) return outcome;
            if (!report) return End(outcome, start, timeoutMs);
            const Verdict verdict = Feed(*report, &id, &outcome);
            if (verdict.read != id || verdict.kind == Verdict::Kind::kNoRead) continue;
            if (verdict.kind == Verdict::Kind::kFailsRead) return End(outcome, start, timeoutMs);
            if (report->request != request || report->index != taken || verdict.report != taken) {
                outcome.wrong = true;
                outcome.note = "read took report " + std::to_string(report->index) + " of request " +
                               std::to_string(report->request) + " as its report " + std::to_string(taken) +
                               " (its request " + std::to_string(request) + ")";
            }
            ++taken;
        }
        outcome.succeeded = true;
        return End(outcome, start, timeoutMs);
    }

    // Lets model time pass with nothing read.
    void Idle(long ms) { now_ += ms; }
    const OwedReports& Ledger() const { return ledger_; }

  private:
    Outcome& End(Outcome& outcome, long start, long timeoutMs) {
        if (now_ > start + timeoutMs) outcome.pastTimeout = true;
        return outcome;
    }

    Fate NextFate() {
        if (faulty_ && slow_) return Fate::kLate;
        if (!faulty_ || used_ >= fates_.size()) return Fate::kOnTime;
        return fates_[used_++];
    }

    // The module takes a request and queues its answer, in order after every
    // earlier one; false when the host hears that sending failed.
    bool Send(const OwedReports::Request& request) {
        const uint64_t id = ++lastRequest_;
        const Fate fate = NextFate();
        if (fate == Fate::kLost) return true;
        long due = now_ + (fate == Fate::kLate ? kLateMs : fate == Fate::kVeryLate ? kVeryLateMs : kOnTimeMs);
        due = std::max(due, lastDue_);
        lastDue_ = due;
        for (uint32_t at = 0, index = 0; at < request.count; at += kPerReport, ++index) {
            const uint32_t chunk = std::min(kPerReport, request.count - at);
            Report report;
            report.due = due;
            report.request = id;
            report.index = index;
            report.bytes.assign(kInputLength, 0);
            report.bytes[0] = 0x0B;
            report.bytes[1] = kind_ == ModuleKind::kCounting ? static_cast<uint8_t>(chunk) : 0;
            for (uint32_t i = 0; i < chunk; ++i) report.bytes[2 + i] = Register(request.address + at + i);
            if (fate == Fate::kCut && index == 0) report.bytes.resize(10);
            queue_.push_back(std::move(report));
        }
        return fate != Fate::kWriteFails;
    }

    Report Pop() {
        Report report = std::move(queue_.front());
        queue_.pop_front();
        return report;
    }

    // The next report within `wait` ms (a negative wait: none), model time moving on.
    std::optional<Report> Take(long wait, Outcome* outcome) {
        if (wait < 0) wait = 0;
        if (!queue_.empty() && queue_.front().due <= now_ + wait) {
            now_ = std::max(now_, queue_.front().due);
            return Pop();
        }
        if (wait >= kRecoveryTimeoutMs * 10) outcome->waitsForGood = true;
        now_ += wait;
        return std::nullopt;
    }

    Verdict Feed(const Report& report, const uint64_t* waiting, Outcome* outcome) {
        OwedReports::Arrival arrival;
        arrival.whole = report.bytes.size() == kInputLength;
        if (arrival.whole && report.bytes[1] != 0) arrival.count = report.bytes[1];
        if (arrival.whole) arrival.data = std::span<const uint8_t>(report.bytes).subspan(2);
        const Verdict verdict = ledger_.Arrived(arrival);
        // A verdict for a read that gave up reaches no one; for one waiting, Read checks it.
        if (verdict.kind == Verdict::Kind::kRead && (waiting == nullptr || verdict.read != *waiting)) {
            // The ledger gave a report to a read no longer waiting: harmless, but
            // it must still have been that read's.
            for (const auto& [read, request] : readRequests_) {
                if (read == verdict.read && request != report.request) {
                    outcome->wrong = true;
                    outcome->note = "a report given to an earlier read was not its own";
                }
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
    std::deque<Report> queue_;
};

struct Tally {
    long sequences = 0;
    long reads = 0;
    long successes = 0;
    uint32_t mostRecoveryCatchUps = 0;
    size_t mostOwed = 0;
};

std::string Describe(ModuleKind kind, const std::vector<int>& reads, const std::vector<Fate>& fates, bool slow) {
    std::string text = kind == ModuleKind::kCounting ? "counting" : kind == ModuleKind::kCountZero ? "count-0" : "repeating";
    text += slow ? " slow" : "";
    text += " reads";
    for (int r : reads) text += " " + std::to_string(r);
    text += " fates";
    for (Fate f : fates) text += " " + std::to_string(static_cast<int>(f));
    return text;
}

void RunOne(ModuleKind kind, const std::vector<int>& reads, const std::vector<Fate>& fates, bool slow, Tally* tally) {
    Model model(kind, fates, slow);
    ++tally->sequences;
    for (size_t i = 0; i < reads.size(); ++i) {
        const Outcome outcome = model.Read(kReads[reads[i]], kTimeoutMs, true);
        ++tally->reads;
        tally->successes += outcome.succeeded ? 1 : 0;
        tally->mostOwed = std::max(tally->mostOwed, model.Ledger().OwedRequests());
        ASSERT_FALSE(outcome.wrong) << Describe(kind, reads, fates, slow) << ": read " << i << ": " << outcome.note;
        ASSERT_FALSE(outcome.pastTimeout) << Describe(kind, reads, fates, slow) << ": read " << i;
        ASSERT_FALSE(outcome.waitsForGood) << Describe(kind, reads, fates, slow) << ": read " << i;
    }
    // The faults stop: the next read with time enough succeeds, after a bounded
    // number of catch-ups; so does the one after it, without any.
    const Outcome recovery = model.Read(kReads[(reads.back() + 1) % 3], kRecoveryTimeoutMs, false);
    ASSERT_FALSE(recovery.wrong) << Describe(kind, reads, fates, slow) << ": recovery: " << recovery.note;
    ASSERT_TRUE(recovery.succeeded) << Describe(kind, reads, fates, slow) << ": recovery";
    tally->mostRecoveryCatchUps = std::max(tally->mostRecoveryCatchUps, recovery.catchUps);
    const Outcome next = model.Read(kReads[reads.front()], kTimeoutMs, false);
    ASSERT_TRUE(next.succeeded && next.catchUps == 0) << Describe(kind, reads, fates, slow) << ": after recovery";
}

// Every read sequence of 1-4 reads of the three kinds, each with every fate
// list of up to four faults for one or two reads, three for more (consumed by
// the requests in the order they go out, catch-ups included).
void RunAll(ModuleKind kind, Tally* tally) {
    for (size_t n = 1; n <= 4; ++n) {
        std::vector<int> reads(n, 0);
        for (;;) {
            for (size_t f = 0; f <= (n <= 2 ? 4u : 3u); ++f) {
                std::vector<Fate> fates(f, Fate::kOnTime);
                for (;;) {
                    RunOne(kind, reads, fates, false, tally);
                    if (::testing::Test::HasFatalFailure()) return;
                    size_t d = 0;
                    while (d < f && fates[d] == Fate::kWriteFails) fates[d++] = Fate::kOnTime;
                    if (d == f) break;
                    fates[d] = kFates[static_cast<int>(fates[d]) + 1];
                }
            }
            // A slow module: every answer late while the faults last.
            RunOne(kind, reads, {}, true, tally);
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
    std::printf("figures: %s module: %ld sequences, %ld reads under faults, %ld succeeded, at most %zu requests "
                "owed, at most %u catch-up requests in the first read after the faults\n",
                name, tally.sequences, tally.reads, tally.successes, tally.mostOwed, tally.mostRecoveryCatchUps);
    EXPECT_LE(tally.mostOwed, OwedReports::kMostRequests);
}

TEST(OwedReportsExhaustive, CountingModule) {
    Check(ModuleKind::kCounting, "counting");
}

TEST(OwedReportsExhaustive, CountZeroModule) {
    Check(ModuleKind::kCountZero, "count-0");
}

TEST(OwedReportsExhaustive, CountZeroModuleWithRepeatingTableBytes) {
    Check(ModuleKind::kRepeating, "count-0, table bytes 0xCF-0xEE zero");
}

// ---- single rules ----

OwedReports::Arrival Whole(const std::vector<uint8_t>& report) {
    OwedReports::Arrival arrival;
    arrival.whole = true;
    if (report[1] != 0) arrival.count = report[1];
    arrival.data = std::span<const uint8_t>(report).subspan(2);
    return arrival;
}

std::vector<uint8_t> DataReport(uint8_t count, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> report(kInputLength, 0);
    report[0] = 0x0B;
    report[1] = count;
    std::copy(data.begin(), data.end(), report.begin() + 2);
    return report;
}

TEST(OwedReportsRules, InStepAReadTakesItsReportsAndAStrayFailsIt) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    EXPECT_TRUE(ledger.InStep());
    ledger.Sent({0x10, 70}, 7);
    EXPECT_FALSE(ledger.InStep());
    Verdict v = ledger.Arrived(Whole(DataReport(62, {})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_EQ(v.read, 7u);
    EXPECT_EQ(v.report, 0u);
    v = ledger.Arrived(Whole(DataReport(8, {})));
    EXPECT_EQ(v.kind, Verdict::Kind::kRead);
    EXPECT_EQ(v.report, 1u);
    EXPECT_TRUE(ledger.InStep());
    // Nothing owed: a stray reaches no read.
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(5, {}))).kind, Verdict::Kind::kNoRead);
    EXPECT_TRUE(ledger.InStep());
    // A count no owed report has, or a cut report, may be the read's own spoilt: it fails.
    ledger.Sent({0x10, 6}, 8);
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(9, {}))).kind, Verdict::Kind::kFailsRead);
    OwedReports::Arrival cut;
    EXPECT_EQ(ledger.Arrived(cut).kind, Verdict::Kind::kFailsRead);
    EXPECT_FALSE(ledger.InStep());
}

TEST(OwedReportsRules, ALateReplyNeverAnswersTheNextRead) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x10, 6}, 1);  // gives up
    // Counting: the catch-up's length is none owed nor the next read's.
    auto catchUp = ledger.NextCatchUp(false, 4);
    ASSERT_TRUE(catchUp.has_value());
    EXPECT_FALSE(catchUp->second.has_value());
    EXPECT_NE(catchUp->first.count, 6u);
    EXPECT_NE(catchUp->first.count, 4u);
    ledger.SentCatchUp(*catchUp, false);
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(6, {}))).kind, Verdict::Kind::kNoRead);
    EXPECT_FALSE(ledger.InStep());
    EXPECT_EQ(ledger.Arrived(Whole(DataReport(static_cast<uint8_t>(catchUp->first.count), {}))).kind,
              Verdict::Kind::kNoRead);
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

// Reads of registers one apart, answered one after the other, show a shift of
// one; the first answer came before the pair went out, so it is not the pair's.
TEST(OwedReportsRules, AReportThatCameBeforeThePairIsNotItsFirstAnswer) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    auto registers = [](uint16_t address) {
        std::vector<uint8_t> bytes(32);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((address + i) * 7 + 3);
        return bytes;
    };
    ledger.Sent({0x0212, 32}, 1);
    // Two catch-ups whose second read never went out.
    ledger.SentCatchUp({{0x0213, 32}, OwedReports::Request{0x0215, 30}}, false);
    ledger.SentCatchUp({{0x0214, 32}, OwedReports::Request{0x0216, 30}}, false);
    ledger.Arrived(Whole(DataReport(0, registers(0x0212))));
    ledger.Arrived(Whole(DataReport(0, registers(0x0213))));
    EXPECT_FALSE(ledger.InStep());
    const auto pair = ledger.NextCatchUp(true, 7);
    ASSERT_TRUE(pair.has_value() && pair->second.has_value());
    ledger.SentCatchUp(*pair, false);
    ledger.SentCatchUp(*pair, true);
    ASSERT_EQ(pair->second->address - pair->first.address, 1);
    ledger.Arrived(Whole(DataReport(0, registers(0x0214))));
    EXPECT_FALSE(ledger.InStep());
    ledger.Arrived(Whole(DataReport(0, registers(pair->first.address))));
    ledger.Arrived(Whole(DataReport(0, registers(pair->second->address))));
    EXPECT_TRUE(ledger.InStep());
}

TEST(OwedReportsRules, PastTheBoundNoCatchUpGoesOut) {
    OwedReports ledger;
    ledger.Reset(kPerReport);
    ledger.Sent({0x0210, 12}, 1);
    size_t sent = 0;
    while (auto next = ledger.NextCatchUp(false, 12)) {
        ledger.SentCatchUp(*next, false);
        ++sent;
    }
    EXPECT_LE(ledger.OwedRequests(), OwedReports::kMostRequests);
    EXPECT_GE(sent, 1u);
    // Nothing is forgotten: every catch-up still owed, the link still out of step.
    EXPECT_EQ(ledger.OwedRequests(), sent + 1);
    EXPECT_FALSE(ledger.InStep());
}

}  // namespace owed_reports_test
