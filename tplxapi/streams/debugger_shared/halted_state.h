#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace debugger_shared {

// Whether the debugged ASIC counts as halted: a count raised by halted events and
// "stop" commands, and the not-halted signal that engine requests wait for. The
// count and the signal change together under one lock, so a waiter never sees
// one without the other.
class HaltedState {
  public:
    static constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

    void Raise();
    // Back to not halted; true when it was halted.
    bool Clear();
    uint32_t Count() const;
    bool IsHalted() const { return Count() != 0; }
    // Waits up to the milliseconds (kWaitInfinite: no limit) until not halted.
    // True when not halted on return.
    bool WaitNotHalted(uint32_t milliseconds) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cleared_;
    uint32_t count_ = 0;
};

}  // namespace debugger_shared
