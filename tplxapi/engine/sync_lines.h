#pragma once

#include <cstdint>

#include "platform/threads/resend_clock.h"
#include "tplxapi/engine/ledger.h"

// When a call that finds the engine out of step sends a sync line, waits for
// an answer, or gives up. The ledger decides whose a line is and which sync
// element may go; this decides only when. No I/O and no clock: the engine
// passes the time in (milliseconds there; any unit the caller keeps to).
//
// The rule, as kept here:
// - A call starts by asking the bridge afresh about refused elements (Begin),
//   unless the ledger lets its request go at once.
// - A sync line goes out at once when the latest one is done or a line came
//   that may be its answer. Otherwise it goes out only once the latest one
//   has waited the resend clock's wait (platform/threads/resend_clock.h):
//   twice the slowest answer heard from the bridge, sync answers and the
//   answers calls took included, never less than the floor (1 s) nor more
//   than the ceiling (64 s). Each line that so follows an unanswered one
//   doubles the wait, up to the ceiling, and only an arrival that may answer
//   the latest sync line ends the doubling. So a bridge answering in its own
//   steady time, however slow (up to the ceiling), gets a sync line whose
//   answer comes within its wait: a call whose time-out spans a few of its
//   round trips gets back in step, and one with no time-out once its answer
//   comes; a silent bridge gets ever fewer lines.
// - A sync answer is timed from the latest sync line of its element that
//   went out (an earlier one it may answer went sooner still): it counts as
//   quicker than it may have been, never slower.
// - A call sends at most OwedLines::kSyncLinesPerCall sync lines. With none
//   left to send (or none the ledger can name), the call waits for the latest
//   line's answer for as long as a further line would have waited, then fails
//   with the refusal it met or with "did not bring it back in step"; it fails
//   at once where the latest line is done or the bridge refuses that element
//   for good (OwedLines::RefusedForGood).
// - A call fails at once when the bridge refuses both sync elements, ends at
//   its time-out, and sends nothing once the ledger is full.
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
    bool Begin(OwedLines& ledger, uint32_t requestElement);
    // What the call does next at now; its time-out ends after deadline
    // (kNoDeadline: never). Books in the ledger a call that ends on a refusal.
    Next Decide(OwedLines& ledger, uint32_t requestElement, uint64_t now, uint64_t deadline);
    // The sync line Decide asked for goes out at now: booked in the ledger
    // (its serial returned).
    uint64_t Sent(OwedLines& ledger, uint32_t element, uint64_t now);
    // The ledger accounted for an arrival of this element at now.
    void Arrived(const OwedLines& ledger, const OwedLines::Accounted& accounted, uint32_t element, uint64_t now);
    // A call took an answer of its own line this long after the line went out.
    void Heard(uint64_t took) { clock_.Heard(took); }
    // A new link that can bring nothing of the one before: no line is waited for.
    void Reset() { clock_.Answered(); }

    uint32_t SentThisCall() const { return sent_; }
    // How long the latest sync line waits before another goes out.
    uint64_t Wait() const { return clock_.WaitMs(); }

  private:
    // The latest sync line may have been answered, or needs no answer.
    static bool LatestAnsweredOrDone(const OwedLines& ledger);

    platform::ResendClock clock_;
    uint64_t latestSentAt_ = 0;
    uint64_t identifySentAt_ = 0;
    uint64_t gpioSentAt_ = 0;
    uint32_t sent_ = 0;  // by the call under way
};
