// The ledger of owed lines against a model bridge, in model time, over every
// short sequence: requests answered on time, late past their call's time-out,
// lost or refused; stray lines that cannot be anyone's answer, anywhere; and a
// slow bridge whose every answer is late. A model of the engine's call loop
// (send what the ledger asks for, wait within the time-out) drives it. No call
// takes another line's answer, every call ends by its time-out, and once the
// faults stop the next call succeeds after a bounded number of sync lines.

#include "tplxapi/engine/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "tplxapi/reply/response.h"

namespace ledger_test {

using Verdict = OwedLines::Verdict;

// Model time, in ticks.
constexpr int kTimeout = 10;         // every call's time-out
constexpr int kOnTime = 1;           // an answer on time
constexpr int kLate = kTimeout + 3;  // an answer that comes after its call gave up
constexpr int kRound = 12;           // a sync line unanswered this long: another goes out
constexpr int kLongTimeout = 1000;   // the call once the faults have stopped
constexpr int64_t kStray = -1;       // the origin of a stray line

enum class Kind { kRead4, kRead8, kWrite, kPin1, kPin2, kIdentify, kCount };
enum class Fate { kOnTime, kLate, kLost, kRefused, kCount };
enum class StrayKind { kUnknown, kError, kUnreadable, kOtherLength, kOk, kCount };

OwedLines::Line LineOf(Kind kind) {
    switch (kind) {
        case Kind::kRead4: return {kTamarindRmi, 4, false};
        case Kind::kRead8: return {kTamarindRmi, 8, false};
        case Kind::kWrite: return {kTamarindRmi, 0, false};
        case Kind::kPin1:
        case Kind::kPin2: return {kTamarindGpio, OwedLines::kAnyLength, false};
        default: return {kTamarindIdentify, OwedLines::kAnyLength, false};
    }
}

OwedLines::Arrival StrayOf(StrayKind kind) {
    switch (kind) {
        case StrayKind::kUnknown: return {0, 0, false};
        case StrayKind::kError: return {kTamarindError, 0, true};
        case StrayKind::kUnreadable: return {OwedLines::kUnreadable, 0, false};
        case StrayKind::kOk: return {kTamarindOk, 0, false};
        default: return {kTamarindRmi, 99, false};  // a length no line asks for
    }
}

struct Stray {
    StrayKind kind;
    int before;  // comes right before the bridge's answer of this index
};

struct Scenario {
    std::vector<Kind> kinds;
    std::vector<Fate> fates;
    std::vector<Stray> strays;
    bool slow = false;
    bool doubled = false;  // every sync answer comes twice
};

struct Outcome {
    bool wrongAnswer = false;
    bool pastTimeout = false;
    bool recovered = false;
    int recoverySyncLines = 0;
};

// The bridge: answers the lines it receives in order, one answer each.
class Model {
  public:
    explicit Model(const Scenario& scenario) : scenario_(scenario) {}

    Outcome Run() {
        Outcome outcome;
        for (size_t i = 0; i < scenario_.kinds.size(); ++i) {
            const Fate fate = scenario_.slow ? Fate::kLate : scenario_.fates[i];
            Call(LineOf(scenario_.kinds[i]), fate, kTimeout, &outcome);
        }
        // The faults stop: every later line is answered on time, while answers
        // still due come as they were going to.
        faults_ = false;
        int syncLines = 0;
        outcome.recovered = Call(LineOf(Kind::kRead4), Fate::kOnTime, kLongTimeout, &outcome, &syncLines);
        outcome.recoverySyncLines = syncLines;
        return outcome;
    }

  private:
    struct Out {
        int time;
        OwedLines::Arrival x;
        int64_t origin;
    };

    void Receive(uint64_t serial, const OwedLines::Line& line, Fate fate) {
        if (fate == Fate::kLost) return;
        int time = now_ + (fate == Fate::kLate ? kLate : kOnTime);
        time = std::max(time, lastOut_);
        lastOut_ = time;
        OwedLines::Arrival x{line.code, line.length == OwedLines::kAnyLength ? 0 : line.length, false};
        if (fate == Fate::kRefused) x = {kTamarindError, 0, true};
        out_.push_back(Out{time, x, static_cast<int64_t>(serial)});
        if (line.sync && scenario_.doubled && faults_) out_.push_back(Out{time, x, static_cast<int64_t>(serial)});
    }
    bool StrayDue() const {
        return faults_ && nextStray_ < scenario_.strays.size() && scenario_.strays[nextStray_].before <= answers_;
    }
    int NextTime() const { return out_.empty() ? INT32_MAX : std::max(now_, out_.front().time); }
    // Delivers what comes next; the arrival and its origin.
    Verdict Deliver(uint64_t waited, OwedLines::Arrival* x, int64_t* origin) {
        now_ = NextTime();
        if (StrayDue()) {
            *x = StrayOf(scenario_.strays[nextStray_++].kind);
            *origin = kStray;
        } else {
            *x = out_.front().x;
            *origin = out_.front().origin;
            out_.pop_front();
            ++answers_;
        }
        return ledger_.Arrived(*x, waited);
    }

    // The engine's call loop. true when the call succeeded.
    bool Call(const OwedLines::Line& line, Fate fate, int timeout, Outcome* outcome, int* syncLines = nullptr) {
        const int deadline = now_ + timeout;
        OwedLines::Arrival x{};
        int64_t origin = 0;
        bool ended = false;
        bool result = false;
        ledger_.ForgetRefusals();
        bool sent = false;
        int sentAt = 0;
        int round = kRound;
        while (!ended && !ledger_.Ready(line.code)) {
            if (ledger_.BothSyncRefused() || now_ > deadline) {
                ended = true;
                break;
            }
            const bool roundOver = sent && now_ - sentAt >= round;
            if (!sent || roundOver || ledger_.LatestSyncDone() || ledger_.LatestSyncMayBeAnswered()) {
                if (ledger_.Full()) {
                    ended = true;
                    break;
                }
                if (roundOver) round *= 2;
                const uint32_t code = ledger_.NextSync(line.code);
                const OwedLines::Line sync{code, OwedLines::kAnyLength, true};
                Receive(ledger_.Sent(sync), sync, scenario_.slow && faults_ ? Fate::kLate : Fate::kOnTime);
                sent = true;
                sentAt = now_;
                if (syncLines) ++*syncLines;
                continue;
            }
            const int until = std::min(sentAt + round, deadline + 1);
            if (NextTime() <= until)
                Deliver(OwedLines::kNoLine, &x, &origin);
            else
                now_ = until;
        }
        if (!ended) {
            const uint64_t serial = ledger_.Sent(line);
            Receive(serial, line, fate);
            while (!ended) {
                if (NextTime() > deadline) {
                    now_ = deadline + 1;
                    break;
                }
                const Verdict verdict = Deliver(serial, &x, &origin);
                if (verdict == Verdict::kCall || verdict == Verdict::kJudge) {
                    // The call judges it: its element (and length), no refusal.
                    result = x.code == line.code && !x.refusal &&
                             (line.length == OwedLines::kAnyLength || x.length == line.length);
                    if (verdict == Verdict::kCall && origin != static_cast<int64_t>(serial) && !x.refusal)
                        outcome->wrongAnswer = true;
                    if (result && origin != static_cast<int64_t>(serial)) outcome->wrongAnswer = true;
                    ended = true;
                } else if (verdict == Verdict::kFailCall) {
                    ended = true;
                }
            }
        }
        if (now_ > deadline + 1) outcome->pastTimeout = true;
        return result;
    }

    const Scenario& scenario_;
    OwedLines ledger_;
    std::deque<Out> out_;
    int now_ = 0;
    int lastOut_ = 0;
    int answers_ = 0;
    size_t nextStray_ = 0;
    bool faults_ = true;
};

struct Totals {
    uint64_t sequences = 0;
    uint64_t failures = 0;
    int maxRecoverySyncLines = 0;
};

void Check(const Scenario& scenario, Totals* totals) {
    const Outcome outcome = Model(scenario).Run();
    ++totals->sequences;
    totals->maxRecoverySyncLines = std::max(totals->maxRecoverySyncLines, outcome.recoverySyncLines);
    if (!outcome.wrongAnswer && !outcome.pastTimeout && outcome.recovered) return;
    if (++totals->failures > 5) return;
    std::string text = scenario.slow ? "slow bridge;" : scenario.doubled ? "doubled sync answers;" : "";
    for (size_t i = 0; i < scenario.kinds.size(); ++i)
        text += " kind " + std::to_string(static_cast<int>(scenario.kinds[i])) + " fate " +
                std::to_string(scenario.slow ? -1 : static_cast<int>(scenario.fates[i])) + ";";
    for (const Stray& stray : scenario.strays)
        text += " stray " + std::to_string(static_cast<int>(stray.kind)) + " before " + std::to_string(stray.before) + ";";
    ADD_FAILURE() << text << (outcome.wrongAnswer ? " a call took another line's answer" : "")
                  << (outcome.pastTimeout ? " a call ran past its time-out" : "")
                  << (outcome.recovered ? "" : " no recovery once the faults stopped");
}

// Every stray placement: none, one or two strays of each kind, each before one
// of the first kPositions answers.
std::vector<std::vector<Stray>> StrayPlacements(int maxStrays) {
    constexpr int kPositions = 3;
    std::vector<Stray> singles;
    for (int k = 0; k < static_cast<int>(StrayKind::kCount); ++k)
        for (int p = 0; p < kPositions; ++p) singles.push_back(Stray{static_cast<StrayKind>(k), p});
    std::vector<std::vector<Stray>> placements{{}};
    if (maxStrays >= 1)
        for (const Stray& s : singles) placements.push_back({s});
    if (maxStrays >= 2)
        for (size_t i = 0; i < singles.size(); ++i)
            for (size_t j = 0; j < singles.size(); ++j)
                if (singles[i].before < singles[j].before || (singles[i].before == singles[j].before && i <= j))
                    placements.push_back({singles[i], singles[j]});
    return placements;
}

// Calls every sequence of up to `requests` lines of each kind and fate.
void ForEachSequence(int requests, bool withFates, const std::function<void(const Scenario&)>& visit) {
    const int kinds = static_cast<int>(Kind::kCount);
    const int fates = withFates ? static_cast<int>(Fate::kCount) : 1;
    for (int n = 1; n <= requests; ++n) {
        int combinations = 1;
        for (int i = 0; i < n; ++i) combinations *= kinds * fates;
        for (int c = 0; c < combinations; ++c) {
            Scenario scenario;
            int rest = c;
            for (int i = 0; i < n; ++i) {
                scenario.kinds.push_back(static_cast<Kind>(rest % kinds));
                rest /= kinds;
                scenario.fates.push_back(static_cast<Fate>(rest % fates));
                rest /= fates;
            }
            visit(scenario);
        }
    }
}

// Every sequence of up to `requests` lines, each with every stray placement.
Totals CheckAll(int requests, bool withFates, int maxStrays, bool slow, bool doubled) {
    Totals totals;
    const auto placements = StrayPlacements(maxStrays);
    ForEachSequence(requests, withFates, [&](const Scenario& base) {
        for (const auto& strays : placements) {
            Scenario scenario = base;
            scenario.slow = slow;
            scenario.doubled = doubled;
            scenario.strays = strays;
            Check(scenario, &totals);
        }
    });
    return totals;
}

void Expect(const char* what, const Totals& totals) {
    std::printf("%s: %llu sequences, at most %d sync lines in the call after the faults\n", what,
                static_cast<unsigned long long>(totals.sequences), totals.maxRecoverySyncLines);
    EXPECT_EQ(totals.failures, 0u);
    EXPECT_LE(totals.maxRecoverySyncLines, 8);
}

// Up to three requests with up to two strays anywhere, and four without.
TEST(LedgerModel, EveryShortSequenceOfFaults) {
    Totals totals = CheckAll(3, true, 2, false, false);
    ForEachSequence(4, true, [&](const Scenario& base) {
        if (base.kinds.size() == 4) Check(base, &totals);
    });
    Expect("faults", totals);
}

// Every answer to a sync line comes twice, among the faults above.
TEST(LedgerModel, DoubledSyncAnswers) {
    Expect("doubled sync answers", CheckAll(3, true, 1, false, true));
}

// A slow bridge: every answer, sync lines' included, comes after its call gave up.
TEST(LedgerModel, SlowBridgeWithStrays) {
    Expect("slow bridge", CheckAll(4, false, 2, true, false));
}

}  // namespace ledger_test
