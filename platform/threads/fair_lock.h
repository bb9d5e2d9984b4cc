#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

// A recursive lock that serves its waiters in the order they came, each for at
// most its own wait time: a thread that leaves and asks again queues behind the
// ones already waiting, so none of them is starved. Lockable, so std::lock_guard
// works with it (without a limit).
class FairLock {
  public:
    static constexpr uint32_t kWaitInfinite = 0xFFFFFFFFu;

    FairLock() = default;
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    // Enters within timeoutMs (kWaitInfinite: without limit); an owner enters
    // again at once. False when the wait ran out.
    bool Enter(uint32_t timeoutMs = kWaitInfinite);
    // Leaves once; false (and nothing changes) when the caller does not own it.
    bool Leave();
    bool HeldByCaller() const;
    // Threads waiting to enter now.
    size_t WaitingCount() const;

    void lock() { Enter(); }
    bool try_lock() { return Enter(0); }
    void unlock() { Leave(); }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiting_;  // tickets, oldest first
    uint64_t nextTicket_ = 0;
    std::thread::id owner_{};
    uint32_t depth_ = 0;
};

}  // namespace platform
