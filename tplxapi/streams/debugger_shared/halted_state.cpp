/*
 * Keeps a count of halts under a mutex and wakes the waiters when it is cleared.
 */
#include "tplxapi/streams/debugger_shared/halted_state.h"

#include <chrono>

namespace debugger_shared {

void HaltedState::Raise() {
    std::lock_guard lock(mutex_);
    // Stays at the maximum, since wrapping to 0 would read as not halted.
    if (count_ != UINT32_MAX) ++count_;
}

bool HaltedState::Clear() {
    bool was;
    {
        std::lock_guard lock(mutex_);
        was = count_ != 0;
        // One Clear undoes every Raise: after three raises the count is 0, not 2.
        count_ = 0;
    }
    cleared_.notify_all();
    return was;
}

uint32_t HaltedState::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool HaltedState::WaitNotHalted(uint32_t milliseconds) const {
    std::unique_lock lock(mutex_);
    auto notHalted = [&] { return count_ == 0; };
    if (milliseconds == kWaitInfinite) {
        cleared_.wait(lock, notHalted);
        return true;
    }
    return cleared_.wait_for(lock, std::chrono::milliseconds(milliseconds), notHalted);
}

}  // namespace debugger_shared
