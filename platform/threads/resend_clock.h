#pragma once

#include <cstdint>

// When a line sent to a device and still unanswered goes out again, learnt
// from the device's own pace as TCP's retransmission timer is (with Karn's
// rule). No I/O and no clock: the caller measures and tells.
//
// The rule, as this unit keeps it:
// - The wait is twice the slowest answer heard from the device, every answer
//   whose time is known counting (sync and catch-up answers too), and never
//   less than the floor nor more than the ceiling. A device however slow is
//   asked again only once its answer is overdue by its own pace.
// - Each time the line waited for goes out again, its answer still to come,
//   the wait doubles, up to the ceiling: a silent device is not flooded, and
//   a device slower than any wait chosen beforehand is still heard.
// - Only an answer that can be the one the line waits for ends the doubling
//   (Karn's rule): an answer to any other line tells nothing of it. The
//   caller tells only answers whose time is known: one heard after copies
//   went may be any copy's, and tells no time.
namespace platform {

class ResendClock {
  public:
    ResendClock(uint64_t floorMs, uint64_t ceilingMs);

    // An answer came tookMs after its line (its latest copy) went out.
    void Heard(uint64_t tookMs);
    // The line waited for goes out again, its answer still to come.
    void Resent();
    // An answer that can be the one the line waits for came.
    void Answered() { doublings_ = 0; }

    // How long a line goes unanswered before it may go out again.
    uint64_t WaitMs() const;
    // The wait before any doubling: the device's own pace within the bounds.
    uint64_t BaseWaitMs() const;
    uint64_t SlowestMs() const { return slowestMs_; }
    uint32_t Doublings() const { return doublings_; }
    uint64_t CeilingMs() const { return ceilingMs_; }

  private:
    uint64_t floorMs_;
    uint64_t ceilingMs_;
    uint64_t slowestMs_ = 0;
    uint32_t doublings_ = 0;
};

}  // namespace platform
