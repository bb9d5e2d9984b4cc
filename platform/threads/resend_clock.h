#pragma once

#include <cstdint>
#include <optional>

// When a line sent to a device and still unanswered goes out again, and
// whether a call may send one at all, learnt from the device's own recent
// answers as TCP's retransmission timer is (a smoothed answer time and its
// variation, with Karn's rule). No I/O and no clock: the caller measures and
// tells.
//
// The rule, as this unit keeps it:
// - Each answer whose time is known (Heard) updates a smoothed answer time S
//   and its variation V: the first sets S to it and V to half of it; each
//   later one R sets V to 3/4 V + 1/4 |S - R|, then S to 7/8 S + 1/8 R. So
//   one slow answer is forgotten as quick ones come: after it, each quick
//   answer takes an eighth off S and a quarter off V.
// - The wait before any doubling (BaseWaitMs) is S plus the larger of S and
//   4 V, never less than the floor nor more than the ceiling: a steady device
//   is asked again at twice its pace, an erratic one later still. Before any
//   answer it is the floor.
// - Each time the line waited for goes out again, its answer still to come,
//   the wait doubles, up to the ceiling: a silent device is not flooded, and
//   a device slower than any wait chosen beforehand is still heard.
// - Only an answer that can be the one the line waits for ends the doubling
//   (Karn's rule): an answer to any other line tells nothing of it. The
//   caller tells only answers whose time is known: one heard after copies
//   went may be any copy's, and tells no time; nor does an answer the device
//   held on purpose (a wait for attention, a measurement, a report period),
//   which the caller never tells.
// - What the device's answers typically take (TypicalMs) is the lesser of the
//   last two answers heard, or the only one: one slow answer does not count.
// - A call may send a request (CallMayWait) when it can still wait for the
//   answer as long as the answers typically take and some room over it
//   (CallNeedsMs: an eighth of that time, at most kMostRoomMs, for the host's
//   and the bus's own delays: an answer that comes as quickly as usual still
//   reaches its caller a little later), when no answer was heard yet, or when
//   the device went unasked for at least the wait before any doubling: a
//   device that became quick again is heard, never starved of requests by its
//   old pace. Otherwise the call ends at once and sends nothing, so no answer
//   comes that nobody waits for.
namespace platform {

class ResendClock {
  public:
    // The most room a call needs over what the answers typically take.
    static constexpr uint64_t kMostRoomMs = 100;

    ResendClock(uint64_t floorMs, uint64_t ceilingMs);

    // An answer came tookMs after its line (its only copy) went out.
    void Heard(uint64_t tookMs);
    // The line waited for goes out again, its answer still to come.
    void Resent();
    // An answer that can be the one the line waits for came.
    void Answered() { doublings_ = 0; }

    // How long a line goes unanswered before it may go out again.
    uint64_t WaitMs() const;
    // The wait before any doubling: the device's own pace within the bounds.
    uint64_t BaseWaitMs() const;
    // What the device's recent answers typically took; none before one came.
    std::optional<uint64_t> TypicalMs() const;
    // How long a call must still be able to wait to send a request: what the
    // answers typically take and the room over it; none before one came.
    std::optional<uint64_t> CallNeedsMs() const;
    // Whether a call that can wait leftMs more for an answer may send its
    // request, the device having gone unasked for unaskedMs.
    bool CallMayWait(uint64_t leftMs, uint64_t unaskedMs) const;

    uint64_t SmoothedMs() const { return static_cast<uint64_t>(smoothedMs_ + 0.5); }
    uint64_t VariationMs() const { return static_cast<uint64_t>(variationMs_ + 0.5); }
    uint32_t Doublings() const { return doublings_; }
    uint64_t FloorMs() const { return floorMs_; }
    uint64_t CeilingMs() const { return ceilingMs_; }

  private:
    uint64_t floorMs_;
    uint64_t ceilingMs_;
    // S and V, set by the first answer heard (latest_).
    double smoothedMs_ = 0;
    double variationMs_ = 0;
    std::optional<uint64_t> latest_;
    std::optional<uint64_t> before_;
    uint32_t doublings_ = 0;
};

}  // namespace platform
