#pragma once

#include <cstdint>
#include <optional>

#include "platform/threads/resend_clock.h"
#include "tplxapi/engine/ledger.h"

// When a call sends a line (a sync line, when it finds the engine out of step,
// or its request), how long it waits for the answer, and when it gives up.
// The ledger decides whose a line is and which sync element may go; this
// decides only when. No I/O and no clock: the engine passes the time in
// (milliseconds there; any unit the caller keeps to).
//
// The rule, as kept here:
// - The bridge's pace is the resend clock's (platform/threads/resend_clock.h):
//   a smoothed answer time and its variation, learnt from the answers calls
//   took to lines that went out once (Heard) and the sync answers timed
//   below, so one slow answer is forgotten as quick ones come. An answer the
//   bridge holds on purpose (a measurement, a wait for attention: see
//   tplxapi/engine/line_kind.h) is never heard.
// - A call may send its request (MaySend) only when it can still wait for
//   its answer as long as the bridge's answers typically take (the lesser of
//   the last two: one slow answer does not count) and an eighth more, at most
//   a tenth of a second (platform::ResendClock::CallNeedsMs: room for the
//   host's own delays, so a call with barely that time left does not give up
//   just before its answer and leave the handle out of step for the next
//   one), when no answer was heard
//   yet, or when the bridge went unasked (no line of any call sent, Asked and
//   Sent) for at least the wait before any doubling: a bridge that became
//   quick again is heard. Otherwise the call ends at once with its time-out
//   and sends nothing, so no answer comes that nobody waits for, and threads
//   sharing a slow bridge are served one after another. A sync line goes
//   within the call's time-out all the same: its answer brings the handle
//   back in step whether a call waits for it or not.
// - A request's line waits for its answer (Watch) for the clock's wait
//   (AnswerWaitMs), however long the call's time-out; then the wait doubles
//   (Karn's rule) and a sync line goes after it (kProbe: booked as Sent books
//   one, with no doubling of its own) while the call still waits for
//   its own answer, if the call can still wait for that line's answer
//   (ProbeMayWait: more than the bridge's answers typically take, and never
//   under kProbeLeastMs, a host's scheduling step; a call about to time out
//   just times out, its line owed, the wait not doubled). Only that sync
//   line's answer, coming first (the bridge answers in order), or the sync
//   line's own wait running out, takes the answer as lost for the call: the
//   line stays owed in the ledger, a repeatable line is asked again after the
//   engine is back in step, and any other fails. Where no sync line may go
//   (the ledger is full or names none), a line carried out at most once waits
//   four times the wait (a sync line goes then if one may), and any other is
//   taken as lost at once. However its loss is told, one line's lost answer
//   doubles the wait once; so does a raw line's (Lost), which no sync line
//   can follow. A held line waits as long as its time-out.
// - A call asks the bridge afresh about refused elements until it has sent a
//   sync line of its own: a refusal that came before answers an earlier
//   call's line (Begin, Decide).
// - A sync line goes out at once when the latest one is done or a line came
//   that may be its answer. Otherwise only once the latest one has waited the
//   clock's wait (its base is S + max(S, 4V) of the smoothed answer time S
//   and its variation V, never less than the floor (1 s) nor more than the
//   ceiling (64 s)). Each line that so follows an unanswered one doubles the
//   wait, up to the ceiling.
// - A call that has sent no sync line yet sends its first once the latest
//   line has gone unanswered as long as the bridge's answers typically take
//   (TypicalMs; at once before any answer was heard), whatever the doubled
//   wait: a bridge that answers again after a silence brings a fresh call
//   back in step within a few of its round trips. That line does not double
//   the wait; each call adds at most one line to an unanswered one this way.
// - Karn's rule: only the first line that may answer the latest sync line,
//   where that line is no copy (it did not join a run of its element, whose
//   answer may be an earlier one's), ends the doubling.
// - The first answer of an element after its latest sync line went out is
//   timed, unless that line was a copy. It is timed from the sync line that
//   went out next, if any, else from its own: the bridge answers in order, so
//   it came after that one too, and it may answer an earlier line of its
//   element, sent sooner still. It counts as quicker than it was, never
//   slower; and a bridge that held an answer back until the next line came
//   never has the wait itself counted, which would make the wait grow on
//   every such answer.
// - So a bridge answering in its own steady time, up to half the ceiling,
//   soon gets sync lines whose answers come within their wait: a call whose
//   time-out spans a few of its round trips gets back in step, and one with
//   no time-out once its answers come; a silent bridge gets ever fewer lines
//   from each call.
// - A call sends at most OwedLines::kSyncLinesPerCall sync lines. With none
//   left to send (or none the ledger can name), the call waits for the latest
//   line's answer for as long as a further line would have waited, then fails
//   (kNoWayBack: with the refusal it met, or "did not bring it back in
//   step"); it fails at once where the latest line is done or the bridge
//   refuses that element for good (OwedLines::RefusedForGood).
// - A call fails at once when the bridge refuses both sync elements, ends
//   when its time-out is over (kTimedOut), and sends nothing once the ledger
//   is full.
class SyncLines {
  public:
    static constexpr uint64_t kFloorMs = 1000;
    static constexpr uint64_t kCeilingMs = 64000;
    // A deadline that never comes (a call with no time-out).
    static constexpr uint64_t kNoDeadline = UINT64_MAX;

    enum class Step {
        kReady,         // the request may go out
        kSend,          // send a sync line of Next::element now (then Sent)
        kWait,          // wait for an arrival until Next::until, then decide again
        kTimedOut,      // the call's time-out is over
        kBothRefused,   // the bridge refuses both sync elements: fail with its refusal
        kNoWayBack,     // nothing sent or still to come can bring the engine back in step
        kFull,          // the ledger has no room for another line
    };
    struct Next {
        Step step;
        uint32_t element = OwedLines::kNoSync;  // kSend: the sync element
        uint64_t until = 0;                     // kWait: when to decide again
    };

    explicit SyncLines(uint64_t floor = kFloorMs, uint64_t ceiling = kCeilingMs);

    // A call with a request answered by requestElement begins; true when the
    // ledger lets the request go at once.
    bool Begin(const OwedLines& ledger, uint32_t requestElement);
    // What the call does next at now; its time-out ends after deadline
    // (kNoDeadline: never). Books in the ledger a call that ends on a refusal.
    Next Decide(OwedLines& ledger, uint32_t requestElement, uint64_t now, uint64_t deadline);
    // The sync line Decide asked for goes out at now: booked in the ledger
    // (its serial returned).
    uint64_t Sent(OwedLines& ledger, uint32_t element, uint64_t now);
    // The ledger accounted for an arrival of this element at now.
    void Arrived(const OwedLines& ledger, const OwedLines::Accounted& accounted, uint32_t element, uint64_t now);
    // A call took an answer of its own line this long after the line went out
    // (its only copy; never a held line's).
    void Heard(uint64_t took) { clock_.Heard(took); }
    // Whether a call whose time-out ends after deadline may send its request at now.
    bool MaySend(uint64_t now, uint64_t deadline) const;
    // Whether a call whose time-out ends after deadline may send, at now, a
    // sync line after its own unanswered line.
    bool ProbeMayWait(uint64_t now, uint64_t deadline) const;
    static constexpr uint64_t kProbeLeastMs = 10;
    // A request's line went out at now.
    void Asked(uint64_t now) { lastAsked_ = now; }
    // How long a request's line waits for its answer before it is taken as lost.
    uint64_t AnswerWaitMs() const { return clock_.WaitMs(); }
    // A line went unanswered for its wait and is taken as lost without a
    // watch (a raw line): the wait doubles.
    void Lost() { clock_.Resent(); }

    // A request's line still unanswered, as its call watches for the answer.
    struct AnswerWatch {
        enum class Stage { kPace, kFourfold, kProbed };
        AnswerWatch(uint64_t sent, uint64_t waitFor, bool once)
            : sentAt(sent), wait(waitFor), mayFourfold(once), lostAt(sent + waitFor) {}
        uint64_t sentAt;    // when the line went out
        uint64_t wait;      // its wait (AnswerWaitMs as it went out)
        bool mayFourfold;   // carried out at most once: with no sync line to send, four times the wait
        uint64_t lostAt;    // when its answer is taken as lost, at this stage
        Stage stage = Stage::kPace;
    };
    enum class Watched {
        kWait,       // wait for an arrival until AnswerWatch::lostAt, then watch again
        kLookAgain,  // the watch moved on: watch again at once
        kProbe,      // send the sync line of WatchNext::element now (booked), then watch again
        kLost,       // the answer is lost for the call; the line stays owed
    };
    struct WatchNext {
        Watched step;
        uint32_t element = OwedLines::kNoSync;  // kProbe: the sync element
    };
    // Where a call whose line (answered by requestElement) got no answer yet
    // stands at now, its time-out ending after deadline (kNoDeadline: never).
    WatchNext Watch(OwedLines& ledger, AnswerWatch& watch, uint32_t requestElement, uint64_t now,
                    uint64_t deadline);
    // A new link that can bring nothing of the one before (the ledger starts
    // afresh too): no line is waited for. The bridge's pace is kept.
    void Reset();

    uint32_t SentThisCall() const { return sent_; }

  private:
    // Books a sync line going out at now (its serial returned), doubling nothing.
    uint64_t Book(OwedLines& ledger, uint32_t element, uint64_t now);
    // The latest sync line may have been answered, or needs no answer.
    static bool LatestAnsweredOrDone(const OwedLines& ledger);
    // When a call that has sent no sync line yet may send one though the
    // latest is unanswered (kNotYet once it has sent one).
    uint64_t FreshCallMaySendAt(uint64_t now) const;

    platform::ResendClock clock_;
    // The latest sync line of one element: when it went out, when the next
    // sync line did, and whether its answer is still to be timed (not for a
    // copy: the answer may be an earlier one's).
    static constexpr uint64_t kNotYet = UINT64_MAX;
    struct Latest {
        uint64_t sentAt = 0;
        uint64_t nextSentAt = kNotYet;
        bool timed = false;
    };
    Latest& Of(uint32_t element);

    Latest latest_[2];  // identify, gpio
    uint64_t latestSentAt_ = 0;
    uint64_t latestSerial_ = OwedLines::kNoLine;
    // The latest sync line joined the one before (a run of one element).
    bool latestIsCopy_ = false;
    // A line came that may answer the latest sync line.
    bool latestAnswered_ = false;
    uint32_t sent_ = 0;  // by the call under way
    // When the latest line of any call went out, if one did.
    std::optional<uint64_t> lastAsked_;
};
