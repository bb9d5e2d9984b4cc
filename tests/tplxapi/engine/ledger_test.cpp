// The ledger of owed lines against a model bridge, in model time, over every
// short sequence. A model of the engine's call loop drives it exactly as the
// engine does, through the ledger's own functions and the engine's own rule of
// when a sync line goes out and when a call gives up (SyncLines, with its
// resend clock in model time): it sends the sync lines the ledger asks for
// when that rule says, waits within the call's time-out, hands every arrival
// to the ledger and the rule with the same "sooner than this
// link has answered" and "far later" the engine measures (AnswerPace), lets the
// call judge what reached it (Accepts, then the transaction's shape check) and
// gives back what the call turned down; a call that holds what reached it
// (an exact fit later than the link's pace) waits the grace the engine waits,
// meeting whatever comes meanwhile, then keeps it.
//
// Faults: requests answered on time, late past their call's time-out, later
// than the link's pace, far behind it (within the next call's time-out), lost
// or refused; sync lines
// answered on time, late, lost, refused or twice; a bridge that refuses gpio for
// good; a link whose pace began on answers a loaded host slowed; a slow bridge; strays of every kind (some fitting a read exactly, some of
// a read's length but another shape) before any of the first answers, at idle and
// after the last answer; reconnects with answers of the old connection still
// owed; a long silent stretch; a bridge answering everything in its own steady
// time, slower than the first sync wait, none lost. Checks: no call takes an answer that is not its
// own (the stated limits aside, counted); every call ends by its time-out (the
// model clock runs on whatever the ledger says); once the faults stop, the next
// call succeeds within at most 8 sync lines (the one after it, where an answer
// far behind may still come), and on a steadily slow bridge every call whose
// time-out spans a few of its round trips succeeds; no call sends more than
// 16; the ledger never fills.

#include "tplxapi/engine/ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tplxapi/engine/sync_lines.h"
#include "tplxapi/reply/response.h"

namespace ledger_test {

using Verdict = OwedLines::Verdict;

// Model time, in ticks (one tick stands for about 80 ms of the engine's clock).
constexpr int64_t kOnTime = 4;                // an answer on time
constexpr int64_t kTimeout = 10;              // every faulty call's time-out
constexpr int64_t kLate = kTimeout + 5;       // an answer that comes after its call gave up
constexpr int64_t kLongTimeout = 2000;        // the call once the faults have stopped
constexpr int64_t kBehind = 24;               // an answer far later than the link's pace (4 x kOnTime)
constexpr int64_t kBehindTimeout = 40;        // calls that wait out such answers
constexpr int64_t kSlowAnswer = 16;           // later than the pace (2 x kOnTime), yet not far behind
constexpr int64_t kLoadedHostAnswer = 12;     // a connection's first answers on a loaded host
// The engine's shortest and longest wait before a sync line goes out again
// (1 s and 64 s).
constexpr uint64_t kSyncFloor = 12;
constexpr uint64_t kSyncCeiling = 800;
constexpr int kMostRecoverySyncLines = 8;
// A call's time-out on a steadily slow bridge: this many of its round trips.
constexpr int64_t kSteadyRoundTrips = 5;

enum class Kind { kRead4, kRead8, kPower, kPin, kIdentify, kRaw, kCount };
// kBehind: a request's answer far later than this link answers, yet within
// the time-out of the call after (kBehindTimeout); kSlow: later than this link
// answers, by less; a stray due before either comes at this link's pace.
enum class Fate { kOnTime, kLate, kLost, kRefused, kDoubled, kBehind, kSlow, kCount };
constexpr int kRequestFates = 4;  // a request's answer is never doubled
constexpr int kSyncFates = 6;     // up to kBehind
enum class StrayKind { kUnknown, kError, kUnreadable, kOtherLength, kOk, kExact, kShapeless, kCount };
// Where a stray comes: before the answer of that index, or at these moments.
constexpr int kAtIdle = 100;      // after the first call ended, before the next began
constexpr int kAfterLast = 101;   // once every answer of the faulty stretch came

OwedLines::Line LineOf(Kind kind) {
    switch (kind) {
        case Kind::kRead4: return {kTamarindRmi, 4, false};
        case Kind::kRead8: return {kTamarindRmi, 8, false};
        case Kind::kPower: return {kTamarindPower, OwedLines::kAnyLength, false};
        case Kind::kPin: return {kTamarindGpio, OwedLines::kAnyLength, false};
        case Kind::kIdentify: return {kTamarindIdentify, OwedLines::kAnyLength, false};
        default: return {OwedLines::kAnyElement, OwedLines::kAnyLength, false};
    }
}

// What an arriving line is, and where it came from.
struct Out {
    int64_t time;
    OwedLines::Arrival x;
    int64_t origin;          // the serial it answers, or one of the origins below
    bool shapeless = false;  // of a read's length, but not a read's shape
    int64_t delay = 0;       // an answer far behind or later than the pace: how long it took
};
constexpr int64_t kStrayOrigin = -1;
constexpr int64_t kDoubledOrigin = -2;

Out StrayOf(StrayKind kind) {
    switch (kind) {
        case StrayKind::kUnknown: return {0, {0, 0, false}, kStrayOrigin};
        case StrayKind::kError: return {0, {kTamarindError, 0, true}, kStrayOrigin};
        case StrayKind::kUnreadable: return {0, {OwedLines::kUnreadable, 0, false}, kStrayOrigin};
        case StrayKind::kOk: return {0, {kTamarindOk, 0, false}, kStrayOrigin};
        case StrayKind::kExact: return {0, {kTamarindRmi, 4, false}, kStrayOrigin};
        case StrayKind::kShapeless: return {0, {kTamarindRmi, 4, false}, kStrayOrigin, true};
        default: return {0, {kTamarindRmi, 99, false}, kStrayOrigin};  // a length no line asks for
    }
}

// How a reconnect makes the link anew.
enum class Relink { kNewSocket, kStayedUp, kKeepingPipeDrained, kKeepingPipe, kCount };

struct Stray {
    StrayKind kind;
    int at;  // before the answer of this index, kAtIdle or kAfterLast
};

struct Scenario {
    std::vector<Kind> kinds;
    std::vector<Fate> fates;
    std::vector<Stray> strays;
    std::vector<Fate> syncFates;  // of the first sync lines while the faults last
    bool slow = false;            // every answer late while the faults last
    bool refusesGpio = false;     // every gpio line refused, for good
    int reconnectAfter = -1;      // a reconnect after this call
    Relink relink = Relink::kNewSocket;
    int silentCalls = 0;          // calls before the others while the bridge answers nothing
    const StrayKind* silentStray = nullptr;  // and sends this after every line it receives
    int64_t timeout = kTimeout;
    // Calls once the faults stop until one must succeed: 2 where an answer far
    // behind may still come then (the first call it meets fails at once).
    int recoveryCalls = 1;
    Kind recoveryKind = Kind::kRead4;
    // The link's pace began on answers a loaded host slowed: answers on time
    // then come sooner than this link has answered.
    bool loadedHostPace = false;
    // The recovery must succeed, also on a bridge that refuses gpio.
    bool mustRecover = false;
    // Every answer, while the faults last and after, takes this long, in
    // order, none lost (0: as the fates say); the calls after the faults then
    // get kSteadyRoundTrips of its round trips each, and must all succeed.
    int64_t steadyDelay = 0;
};

struct Outcome {
    bool wrongAnswer = false;
    bool pastTimeout = false;
    bool full = false;
    bool tooManySyncLines = false;
    bool recovered = false;
    bool unknowable = false;  // the recovery failed at once with the refusal: nothing could tell
    int recoverySyncLines = 0;
    int limits = 0;  // calls that took a stray fitting them exactly (the stated limit)
    // Calls that held the answer of the line before (of their shape, whose call
    // took such a stray) and kept it, their own answer not following within the
    // grace (the stated limit of a bridge that answers them that unevenly).
    int heldLimits = 0;
    int succeeded = 0;
};

class Model {
  public:
    explicit Model(const Scenario& scenario) : scenario_(scenario) {}

    Outcome Run() {
        // The connection began with the empty line and an identify, answered on
        // time: the pace of this link.
        const int64_t first = scenario_.loadedHostPace ? kLoadedHostAnswer : kOnTime;
        pace_.Took(static_cast<uint64_t>(first));
        pace_.Took(static_cast<uint64_t>(first));
        if (scenario_.silentCalls > 0) {
            // A long history first (the ring wraps), then the silence.
            for (int i = 0; i < 300; ++i) Call(LineOf(Kind::kRead8), Fate::kOnTime, scenario_.timeout);
            silent_ = true;
            for (int i = 0; i < scenario_.silentCalls; ++i) Call(LineOf(Kind::kRead4), Fate::kLost, scenario_.timeout);
            silent_ = false;
        }
        for (size_t i = 0; i < scenario_.kinds.size(); ++i) {
            if (i == 1) DeliverStraysAt(kAtIdle);
            const Fate fate = scenario_.slow ? Fate::kLate : scenario_.fates[i];
            if (Call(LineOf(scenario_.kinds[i]), fate, scenario_.timeout)) ++outcome_.succeeded;
            if (static_cast<int>(i) == scenario_.reconnectAfter) Reconnect();
        }
        DeliverStraysAt(kAtIdle);
        // The faults stop: every later line is answered on time, while answers
        // still due come as they were going to.
        faults_ = false;
        if (HasStrayAt(kAfterLast)) {
            while (!out_.empty()) Deliver(OwedLines::kNoLine);
            DeliverStraysAt(kAfterLast);
        }
        const OwedLines::Line recovery = LineOf(scenario_.recoveryKind);
        bool ok;
        if (scenario_.steadyDelay > 0) {
            ok = true;
            for (int i = 0; i < scenario_.recoveryCalls; ++i)
                ok = Call(recovery, Fate::kOnTime, kSteadyRoundTrips * scenario_.steadyDelay) && ok;
        } else {
            ok = Call(recovery, Fate::kOnTime, kLongTimeout);
            for (int i = 1; !ok && i < scenario_.recoveryCalls; ++i) ok = Call(recovery, Fate::kOnTime, kLongTimeout);
        }
        outcome_.recovered = ok;
        outcome_.recoverySyncLines = lastCallSyncLines_;
        if (!ok && lastCallEndedAtOnceUnknowable_) outcome_.unknowable = true;
        return outcome_;
    }

  private:
    // The bridge: answers the lines it receives in order, one answer each.
    void Receive(uint64_t serial, const OwedLines::Line& line, Fate fate) {
        if (scenario_.refusesGpio && line.element == kTamarindGpio)
            fate = Fate::kRefused;
        else if (!faults_)
            fate = Fate::kOnTime;
        else if (silent_)
            fate = Fate::kLost;
        if (silent_ && scenario_.silentStray) {
            // A stray after every line the silent bridge receives.
            Out stray = StrayOf(*scenario_.silentStray);
            stray.time = std::max(now_ + 1, lastOut_);
            out_.push_back(stray);
        }
        if (scenario_.steadyDelay > 0) fate = Fate::kOnTime;
        if (fate == Fate::kLost) return;
        const int64_t delay = scenario_.steadyDelay > 0 ? scenario_.steadyDelay
                              : fate == Fate::kLate     ? kLate
                              : fate == Fate::kBehind   ? kBehind
                              : fate == Fate::kSlow     ? kSlowAnswer
                                                        : kOnTime;
        int64_t time = now_ + delay;
        time = std::max(time, lastOut_);
        lastOut_ = time;
        OwedLines::Arrival x{line.element == OwedLines::kAnyElement ? kTamarindOk : line.element,
                             line.length == OwedLines::kAnyLength ? 0 : line.length, false};
        // A power line is answered with a bare ok.
        if (line.element == kTamarindPower) x.element = kTamarindOk;
        if (fate == Fate::kRefused) x = {kTamarindError, 0, true};
        const bool paced = fate == Fate::kBehind || fate == Fate::kSlow;
        out_.push_back(Out{time, x, static_cast<int64_t>(serial), false, paced ? delay : 0});
        if (fate == Fate::kDoubled) out_.push_back(Out{time, x, kDoubledOrigin});
    }
    bool HasStrayAt(int at) const {
        return std::any_of(scenario_.strays.begin(), scenario_.strays.end(),
                           [&](const Stray& s) { return s.at == at; });
    }
    const Stray* StrayDue() const {
        if (!faults_) return nullptr;
        for (size_t i = 0; i < scenario_.strays.size(); ++i)
            if (!strayDone_[i] && scenario_.strays[i].at == answers_) return &scenario_.strays[i];
        return nullptr;
    }
    void DeliverStraysAt(int at) {
        for (size_t i = 0; i < scenario_.strays.size(); ++i) {
            if (strayDone_[i] || scenario_.strays[i].at != at) continue;
            strayDone_[i] = true;
            Accept(StrayOf(scenario_.strays[i].kind), OwedLines::kNoLine);
        }
    }
    // When the next arrival comes: a stray due comes well before the answer.
    int64_t NextTime() const {
        if (out_.empty()) return INT64_MAX;
        const int64_t answer = std::max(now_, out_.front().time);
        if (!StrayDue()) return answer;
        // Before an answer far behind or later than the pace, the stray comes as
        // soon as this link answers.
        const Out& next = out_.front();
        return std::max(now_, next.delay != 0 ? next.time - next.delay + kOnTime : answer - 3);
    }
    // Delivers what comes next to the ledger; the arrival and its verdict.
    OwedLines::Accounted Deliver(uint64_t waited, Out* arrived = nullptr) {
        now_ = NextTime();
        Out out;
        if (const Stray* stray = StrayDue()) {
            strayDone_[static_cast<size_t>(stray - scenario_.strays.data())] = true;
            out = StrayOf(stray->kind);
        } else {
            out = out_.front();
            out_.pop_front();
            ++answers_;
        }
        if (arrived) *arrived = out;
        return Accept(out, waited);
    }
    OwedLines::Accounted Accept(const Out& out, uint64_t waited) {
        const uint64_t took = static_cast<uint64_t>(now_ - sentAt_);
        const OwedLines::Pace pace = waited != OwedLines::kNoLine ? pace_.Of(took) : OwedLines::Pace::kUsual;
        const bool late = pace == OwedLines::Pace::kLate;
        const OwedLines::Accounted accounted = ledger_.Arrived(out.x, waited, pace);
        sync_.Arrived(ledger_, accounted, out.x.element, static_cast<uint64_t>(now_));
        // Counts for the pace once the call keeps it.
        if ((accounted.verdict == Verdict::kCall || accounted.verdict == Verdict::kHold) &&
            waited != OwedLines::kNoLine)
            tookKept_ = static_cast<int64_t>(took);
        // One that came far later and failed the call counts too (the link may have become that slow).
        if (accounted.verdict == Verdict::kFailCall && late) tookKept_ = static_cast<int64_t>(took);
        return accounted;
    }

    void Reconnect() {
        // A connect on a stream that stayed up changes nothing.
        if (scenario_.relink == Relink::kStayedUp) return;
        if (scenario_.relink == Relink::kNewSocket) {
            // A new socket loses the old one's answers, and the engine starts it
            // owing nothing.
            ledger_.Reset();
            sync_.Reset();
            out_.clear();
            lastOut_ = now_;
            return;
        }
        // A pipe that keeps old answers: the engine keeps what is owed. The
        // stream's drain at connect takes the answers already there, or none.
        if (scenario_.relink == Relink::kKeepingPipeDrained)
            while (!out_.empty() && out_.front().time <= now_) out_.pop_front();
    }

    // The engine's call loop (Resynchronise, then the request and its wait).
    // true when the call succeeded.
    bool Call(const OwedLines::Line& line, Fate fate, int64_t timeout) {
        const int64_t deadline = now_ + timeout;
        lastCallEndedAtOnceUnknowable_ = false;
        bool ended = false;
        for (bool ready = sync_.Begin(ledger_, line.element); !ready;) {
            const SyncLines::Next next =
                sync_.Decide(ledger_, line.element, static_cast<uint64_t>(now_), static_cast<uint64_t>(deadline));
            switch (next.step) {
                case SyncLines::Step::kReady:
                    ready = true;
                    break;
                case SyncLines::Step::kWait:
                    if (NextTime() <= static_cast<int64_t>(next.until))
                        Deliver(OwedLines::kNoLine);
                    else
                        now_ = static_cast<int64_t>(next.until);
                    break;
                case SyncLines::Step::kSend: {
                    const uint64_t serial = sync_.Sent(ledger_, next.element, static_cast<uint64_t>(now_));
                    Fate syncFate = Fate::kOnTime;
                    if (scenario_.slow) syncFate = Fate::kLate;
                    if (syncLinesSent_ < scenario_.syncFates.size()) syncFate = scenario_.syncFates[syncLinesSent_];
                    ++syncLinesSent_;
                    Receive(serial, OwedLines::Line{next.element, OwedLines::kAnyLength, true},
                            faults_ ? syncFate : Fate::kOnTime);
                    break;
                }
                case SyncLines::Step::kFull:
                    outcome_.full = true;
                    ended = true;
                    break;
                case SyncLines::Step::kTimedOut:
                    ended = true;
                    break;
                case SyncLines::Step::kBothRefused:
                case SyncLines::Step::kNoWayBack:
                    // The call fails at once with the refusal.
                    lastCallEndedAtOnceUnknowable_ = true;
                    ended = true;
                    break;
            }
            if (ended) break;
        }
        const uint32_t sent = sync_.SentThisCall();
        if (sent > OwedLines::kSyncLinesPerCall) outcome_.tooManySyncLines = true;
        lastCallSyncLines_ = static_cast<int>(sent);
        bool result = false;
        bool tookStray = false;
        if (!ended) {
            if (tookKept_ >= 0) pace_.Took(static_cast<uint64_t>(tookKept_));
            tookKept_ = -1;
            const uint64_t serial = ledger_.Sent(line);
            sentAt_ = now_;
            Receive(serial, line, fate);
            for (;;) {
                if (NextTime() > deadline) {
                    now_ = std::max(now_, deadline + 1);
                    break;
                }
                Out out;
                const OwedLines::Accounted accounted = Deliver(serial, &out);
                if (accounted.verdict == Verdict::kFailCall) break;
                const bool held = accounted.verdict == Verdict::kHold;
                if (held && !Hold(serial, deadline)) break;
                if (accounted.verdict != Verdict::kCall && accounted.verdict != Verdict::kHold) continue;
                result = Judge(line, out);
                tookStray = result && out.origin == kStrayOrigin;
                if (result && out.origin != static_cast<int64_t>(serial)) {
                    // A stray that fits the call exactly is its own (the stated
                    // limit); anything else is another line's answer.
                    if (out.origin == kStrayOrigin)
                        ++outcome_.limits;
                    else if (held && lastTookStray_ && out.origin + 1 == static_cast<int64_t>(serial))
                        ++outcome_.heldLimits;
                    else if (!(out.origin == kDoubledOrigin &&
                               (scenario_.refusesGpio || line.element == OwedLines::kAnyElement)))
                        outcome_.wrongAnswer = true;
                }
                break;
            }
        }
        if (now_ > deadline + 1) outcome_.pastTimeout = true;
        lastTookStray_ = tookStray;
        return result;
    }

    // The call holds what reached it for the engine's grace, meeting what
    // comes meanwhile; false when that fails it, or when its time-out comes
    // first (it then takes nothing).
    bool Hold(uint64_t serial, int64_t deadline) {
        const int64_t graceEnd = now_ + static_cast<int64_t>(pace_.HoldFor());
        const int64_t until = std::min<int64_t>(graceEnd, deadline);
        while (NextTime() <= until) {
            const OwedLines::Accounted accounted = Deliver(serial);
            if (accounted.verdict == Verdict::kFailCall) {
                tookKept_ = -1;
                return false;
            }
        }
        now_ = std::max(now_, until);
        if (graceEnd > deadline) {
            ledger_.Release();
            tookKept_ = -1;
            return false;
        }
        ledger_.Keep();
        return true;
    }

    // The call judges what reached it as the engine and its transactions do.
    bool Judge(const OwedLines::Line& line, const Out& out) {
        if (line.element == OwedLines::kAnyElement) return true;  // raw: taken whole
        bool kept = OwedLines::Accepts(line, out.x.element, out.x.refusal);
        // What the call accepts tells the bridge's pace.
        if (kept) sync_.Heard(static_cast<uint64_t>(now_ - sentAt_));
        // The read transaction checks the length and the shape of its steps.
        if (kept && line.element == kTamarindRmi) kept = out.x.length == line.length && !out.shapeless;
        if (!kept) {
            ledger_.GiveBack();
            tookKept_ = -1;
        }
        return kept;
    }

    const Scenario& scenario_;
    OwedLines ledger_;
    SyncLines sync_{kSyncFloor, kSyncCeiling};
    AnswerPace pace_;
    Outcome outcome_;
    std::deque<Out> out_;
    std::vector<bool> strayDone_ = std::vector<bool>(scenario_.strays.size(), false);
    int64_t now_ = 0;
    int64_t lastOut_ = 0;
    int64_t sentAt_ = 0;
    int64_t tookKept_ = -1;
    size_t syncLinesSent_ = 0;
    int answers_ = 0;
    int lastCallSyncLines_ = 0;
    bool lastCallEndedAtOnceUnknowable_ = false;
    bool lastTookStray_ = false;  // the call before took a stray that fits it exactly
    bool faults_ = true;
    bool silent_ = false;
};

struct Totals {
    uint64_t sequences = 0;
    uint64_t failures = 0;
    uint64_t limits = 0;
    uint64_t heldLimits = 0;
    uint64_t unknowable = 0;
    uint64_t succeeded = 0;
    int maxRecoverySyncLines = 0;
};

std::string Describe(const Scenario& scenario) {
    std::string text;
    if (scenario.slow) text += "slow bridge;";
    if (scenario.refusesGpio) text += " refuses gpio;";
    if (scenario.loadedHostPace) text += " pace from a loaded host;";
    if (scenario.steadyDelay > 0) text += " every answer after " + std::to_string(scenario.steadyDelay) + ";";
    text += " recovery kind " + std::to_string(static_cast<int>(scenario.recoveryKind)) + ";";
    static const char* const kRelinks[] = {" (new socket);", " (stream stayed up);", " (pipe keeps, drained);",
                                           " (pipe keeps);"};
    if (scenario.reconnectAfter >= 0)
        text += " reconnect after " + std::to_string(scenario.reconnectAfter) +
                kRelinks[static_cast<int>(scenario.relink)];
    for (size_t i = 0; i < scenario.kinds.size(); ++i)
        text += " kind " + std::to_string(static_cast<int>(scenario.kinds[i])) + " fate " +
                std::to_string(scenario.slow ? -1 : static_cast<int>(scenario.fates[i])) + ";";
    for (Fate fate : scenario.syncFates) text += " sync fate " + std::to_string(static_cast<int>(fate)) + ";";
    for (const Stray& stray : scenario.strays)
        text += " stray " + std::to_string(static_cast<int>(stray.kind)) + " at " + std::to_string(stray.at) + ";";
    return text;
}

void Check(const Scenario& scenario, Totals* totals) {
    const Outcome outcome = Model(scenario).Run();
    ++totals->sequences;
    totals->limits += static_cast<uint64_t>(outcome.limits);
    totals->heldLimits += static_cast<uint64_t>(outcome.heldLimits);
    totals->succeeded += static_cast<uint64_t>(outcome.succeeded);
    // On a bridge that refuses gpio, an identify answer that was lost leaves
    // nothing that could tell whether it is still to come, and a refusal may be
    // an earlier line's: the call fails at once with the refusal.
    const bool unknowable = !outcome.recovered && outcome.unknowable && scenario.refusesGpio && !scenario.mustRecover;
    if (unknowable) ++totals->unknowable;
    if (outcome.recovered) totals->maxRecoverySyncLines = std::max(totals->maxRecoverySyncLines, outcome.recoverySyncLines);
    const bool slowRecovery = outcome.recovered && outcome.recoverySyncLines > kMostRecoverySyncLines;
    if (!outcome.wrongAnswer && !outcome.pastTimeout && !outcome.full && !outcome.tooManySyncLines &&
        (outcome.recovered || unknowable) && !slowRecovery)
        return;
    if (++totals->failures > 5) return;
    ADD_FAILURE() << Describe(scenario) << (outcome.wrongAnswer ? " a call took another line's answer" : "")
                  << (outcome.pastTimeout ? " a call ran past its time-out" : "")
                  << (outcome.full ? " the ledger filled" : "")
                  << (outcome.tooManySyncLines ? " a call sent more than 16 sync lines" : "")
                  << (outcome.recovered ? "" : " no recovery once the faults stopped")
                  << (slowRecovery ? " recovery took " + std::to_string(outcome.recoverySyncLines) + " sync lines"
                                   : "");
}

// Every stray placement: none, one, or (maxStrays 2) two of the kinds given,
// each before one of the first answers, or (idle) at idle or after the last answer.
std::vector<std::vector<Stray>> StrayPlacements(int maxStrays, const std::vector<StrayKind>& kinds,
                                                bool idle = true) {
    std::vector<int> positions = {0, 1, 2};
    if (idle) positions.insert(positions.end(), {kAtIdle, kAfterLast});
    std::vector<Stray> singles;
    for (StrayKind k : kinds)
        for (int p : positions) singles.push_back(Stray{k, p});
    std::vector<std::vector<Stray>> placements{{}};
    if (maxStrays >= 1)
        for (const Stray& s : singles) placements.push_back({s});
    if (maxStrays >= 2)
        for (size_t i = 0; i < singles.size(); ++i)
            for (size_t j = i; j < singles.size(); ++j) placements.push_back({singles[i], singles[j]});
    return placements;
}

std::vector<StrayKind> AllStrayKinds() {
    std::vector<StrayKind> kinds;
    for (int k = 0; k < static_cast<int>(StrayKind::kCount); ++k) kinds.push_back(static_cast<StrayKind>(k));
    return kinds;
}

// Calls every sequence of 1 to `requests` requests of the kinds given, each
// with every fate (or on time only).
void ForEachSequence(int requests, const std::vector<Kind>& kinds, bool withFates,
                     const std::function<void(const Scenario&)>& visit) {
    const int k = static_cast<int>(kinds.size());
    const int fates = withFates ? kRequestFates : 1;
    for (int n = 1; n <= requests; ++n) {
        int combinations = 1;
        for (int i = 0; i < n; ++i) combinations *= k * fates;
        for (int c = 0; c < combinations; ++c) {
            Scenario scenario;
            int rest = c;
            for (int i = 0; i < n; ++i) {
                scenario.kinds.push_back(kinds[static_cast<size_t>(rest % k)]);
                rest /= k;
                scenario.fates.push_back(static_cast<Fate>(rest % fates));
                rest /= fates;
            }
            visit(scenario);
        }
    }
}

std::vector<Kind> AllKinds() {
    std::vector<Kind> kinds;
    for (int k = 0; k < static_cast<int>(Kind::kCount); ++k) kinds.push_back(static_cast<Kind>(k));
    return kinds;
}

void Expect(const char* what, const Totals& totals) {
    std::printf(
        "%s: %llu sequences, %llu calls succeeded under faults, %llu took a stray that fits them exactly, "
        "%llu kept the held answer of the line before, %llu failed with the refusal of a bridge that refuses "
        "gpio, at most %d sync lines in the call after the faults\n",
        what, static_cast<unsigned long long>(totals.sequences), static_cast<unsigned long long>(totals.succeeded),
        static_cast<unsigned long long>(totals.limits), static_cast<unsigned long long>(totals.heldLimits),
        static_cast<unsigned long long>(totals.unknowable), totals.maxRecoverySyncLines);
    EXPECT_EQ(totals.failures, 0u);
    EXPECT_LE(totals.maxRecoverySyncLines, kMostRecoverySyncLines);
}

// Up to three requests of every kind and fate with up to one stray of every
// kind anywhere, and two requests with two strays among the first answers.
TEST(LedgerModel, EveryShortSequenceOfFaultsAndStrays) {
    Totals totals;
    const auto one = StrayPlacements(1, AllStrayKinds());
    ForEachSequence(3, AllKinds(), true, [&](const Scenario& base) {
        for (const auto& strays : one) {
            Scenario scenario = base;
            scenario.strays = strays;
            Check(scenario, &totals);
        }
    });
    const auto two = StrayPlacements(2, AllStrayKinds(), false);
    ForEachSequence(2, AllKinds(), true, [&](const Scenario& base) {
        for (const auto& strays : two) {
            if (strays.size() < 2) continue;
            Scenario scenario = base;
            scenario.strays = strays;
            Check(scenario, &totals);
        }
    });
    Expect("requests and strays", totals);
}

// A quick link: reads answered at its pace, later than it (the next read's
// line goes out meanwhile, and the answer reaches that read before its own) or
// far behind it (yet within the next call's time-out), with a stray that fits a
// read exactly coming at the link's pace before any of the first answers. The
// read a stray fits may take it (the stated limit), but no read takes the
// answer of the read before.
TEST(LedgerModel, AnExactFitAheadOfAnAnswerFarBehindCostsOneCallAtMost) {
    Totals totals;
    const std::vector<Kind> kinds = {Kind::kRead4, Kind::kRead8, Kind::kIdentify, Kind::kPower};
    const Fate fates[] = {Fate::kOnTime, Fate::kSlow, Fate::kBehind};
    const int fateCount = static_cast<int>(std::size(fates));
    const auto strays = StrayPlacements(2, {StrayKind::kExact, StrayKind::kShapeless}, false);
    for (int n = 1; n <= 3; ++n) {
        int combinations = 1;
        for (int i = 0; i < n; ++i) combinations *= static_cast<int>(kinds.size()) * fateCount;
        for (int c = 0; c < combinations; ++c) {
            Scenario base;
            base.timeout = kBehindTimeout;
            base.recoveryCalls = 2;
            int rest = c;
            for (int i = 0; i < n; ++i) {
                base.kinds.push_back(kinds[static_cast<size_t>(rest % static_cast<int>(kinds.size()))]);
                rest /= static_cast<int>(kinds.size());
                base.fates.push_back(fates[rest % fateCount]);
                rest /= fateCount;
            }
            for (const auto& placed : strays) {
                Scenario scenario = base;
                scenario.strays = placed;
                Check(scenario, &totals);
            }
        }
    }
    Expect("answers later than the pace or far behind", totals);
}

// The first three sync lines answered on time, late, lost, refused or twice,
// after up to two requests of every kind and fate; on a bridge that answers
// gpio and on one that refuses it for good.
TEST(LedgerModel, SyncLinesOnTimeLateLostRefusedAndDoubled) {
    Totals totals;
    const int fates = kSyncFates;
    for (bool refusesGpio : {false, true}) {
        ForEachSequence(2, AllKinds(), true, [&](const Scenario& base) {
            for (int c = 0; c < fates * fates * fates; ++c) {
                Scenario scenario = base;
                scenario.refusesGpio = refusesGpio;
                scenario.syncFates = {static_cast<Fate>(c % fates), static_cast<Fate>(c / fates % fates),
                                      static_cast<Fate>(c / fates / fates)};
                Check(scenario, &totals);
            }
        });
    }
    Expect("sync line fates", totals);
}

// A bridge that refuses gpio (one updating its own firmware) on a link whose
// pace began on answers a loaded host slowed, so answers on time come sooner
// than the link has answered and leave the ledger out of step: an identify
// then gets back in step by itself. After every short sequence of other
// requests answered on time, the identify succeeds; with every fate, up to one
// stray of every kind, or identify requests among them, every call still ends
// well (or fails with the refusal where nothing could tell).
TEST(LedgerModel, IdentifyOnABridgeThatRefusesGpioAfterAnswersSoonerThanThePace) {
    Totals totals;
    const auto strays = StrayPlacements(1, AllStrayKinds());
    const std::vector<Kind> noIdentify = {Kind::kRead4, Kind::kRead8, Kind::kPower, Kind::kPin};
    for (bool loaded : {true, false}) {
        ForEachSequence(3, noIdentify, true, [&](const Scenario& base) {
            // Every answer came on time (by the bridge; sooner than the pace):
            // nothing that could pass for the identify's is still to come. (An
            // answer lost may leave nothing that could tell.)
            const bool answered = std::all_of(base.fates.begin(), base.fates.end(),
                                              [](Fate f) { return f == Fate::kOnTime; });
            for (const auto& placed : strays) {
                Scenario scenario = base;
                scenario.refusesGpio = true;
                scenario.loadedHostPace = loaded;
                scenario.recoveryKind = Kind::kIdentify;
                // (A stray may leave a run of sync identify lines owed, that
                // nothing can tell the end of.)
                scenario.mustRecover = answered && placed.empty();
                // A refusal a stray stood in for, still to come, fails the first
                // call it meets at once.
                scenario.recoveryCalls = 2;
                scenario.strays = placed;
                Check(scenario, &totals);
            }
        });
        ForEachSequence(2, AllKinds(), true, [&](const Scenario& base) {
            Scenario scenario = base;
            scenario.refusesGpio = true;
            scenario.loadedHostPace = loaded;
            scenario.recoveryKind = Kind::kIdentify;
            scenario.recoveryCalls = 2;
            Check(scenario, &totals);
        });
    }
    Expect("identify on a bridge that refuses gpio", totals);
}

// A slow bridge: every answer, sync lines' included, comes after its call gave
// up; with up to two strays of every kind.
TEST(LedgerModel, SlowBridgeWithStrays) {
    Totals totals;
    const auto placements = StrayPlacements(2, AllStrayKinds());
    ForEachSequence(3, AllKinds(), false, [&](const Scenario& base) {
        for (const auto& strays : placements) {
            Scenario scenario = base;
            scenario.slow = true;
            scenario.strays = strays;
            Check(scenario, &totals);
        }
    });
    Expect("slow bridge", totals);
}

// A reconnect after any call of every short sequence: over a new socket (the
// old answers never come, the engine starts owing nothing), on a stream that
// stayed up, and over a pipe that keeps the old answers (the engine keeps what
// is owed; the drain at connect takes those already there, or none). Over such
// a pipe also with up to one stray of every kind anywhere.
TEST(LedgerModel, ReconnectWithAnswersStillOwed) {
    Totals totals;
    ForEachSequence(3, AllKinds(), true, [&](const Scenario& base) {
        for (int after = 0; after < static_cast<int>(base.kinds.size()); ++after) {
            for (int relink = 0; relink < static_cast<int>(Relink::kCount); ++relink) {
                Scenario scenario = base;
                scenario.reconnectAfter = after;
                scenario.relink = static_cast<Relink>(relink);
                Check(scenario, &totals);
            }
        }
    });
    const auto strays = StrayPlacements(1, AllStrayKinds());
    ForEachSequence(2, AllKinds(), true, [&](const Scenario& base) {
        for (int after = 0; after < static_cast<int>(base.kinds.size()); ++after) {
            for (Relink relink : {Relink::kKeepingPipeDrained, Relink::kKeepingPipe}) {
                for (const auto& placed : strays) {
                    Scenario scenario = base;
                    scenario.reconnectAfter = after;
                    scenario.relink = relink;
                    scenario.strays = placed;
                    Check(scenario, &totals);
                }
            }
        }
    });
    Expect("reconnects", totals);
}

// 300 calls give up on a bridge that answers nothing (the ring wraps, runs of
// sync lines join), then every short sequence of faults, then the bridge
// answers: on one that answers gpio and one that refuses it; silent, or sending
// a stray after every line it receives.
TEST(LedgerModel, LongSilentStretchThenTheBridgeAnswers) {
    Totals totals;
    static const StrayKind kStrays[] = {StrayKind::kOk, StrayKind::kError, StrayKind::kExact};
    const std::vector<const StrayKind*> silentStrays = {nullptr, &kStrays[0], &kStrays[1], &kStrays[2]};
    for (bool refusesGpio : {false, true}) {
        for (const StrayKind* stray : silentStrays) {
            ForEachSequence(1, AllKinds(), true, [&](const Scenario& base) {
                Scenario scenario = base;
                scenario.refusesGpio = refusesGpio;
                scenario.silentCalls = 300;
                scenario.silentStray = stray;
                Check(scenario, &totals);
            });
        }
    }
    Expect("long silent stretch", totals);
}

// A bridge answering every line in its own steady time, none lost: quicker
// than the first sync wait, and slower (1.5 s, 2.5 s, 10 s, 32 s). After every
// sequence of up to two calls that gave up (or, where quick enough, did not),
// three calls of each kind whose time-outs span a few of its round trips all
// succeed: the sync answers teach the engine the bridge's pace, so no sync line
// follows another before its answer is due.
TEST(LedgerModel, SteadilySlowBridgeIsReadAgainOnceInStep) {
    Totals totals;
    const int64_t delays[] = {9, 19, 31, 125, 400};
    for (int64_t delay : delays) {
        for (Kind recovery : {Kind::kRead4, Kind::kPin, Kind::kIdentify, Kind::kRaw}) {
            ForEachSequence(2, AllKinds(), false, [&](const Scenario& base) {
                Scenario scenario = base;
                scenario.steadyDelay = delay;
                scenario.recoveryKind = recovery;
                scenario.recoveryCalls = 3;
                Check(scenario, &totals);
            });
        }
    }
    Expect("steadily slow bridge", totals);
}

}  // namespace ledger_test
