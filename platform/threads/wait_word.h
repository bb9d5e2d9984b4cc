#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// A counter a thread sleeps on until another thread bumps it, bounded by a
// time-out. Unlike a condition variable it costs no system call to bump while
// nobody sleeps, and a woken thread takes no mutex that the next unlock must
// wake through the kernel: a request that waits for one reply line makes one
// system call to sleep and its waker one to wake it.
namespace platform {

class WaitWord {
  public:
    // The value to pass to Wait: read it while the state the caller checked
    // cannot change unseen (under the lock that guards it), then release that lock.
    uint32_t Load() const { return value_.load(std::memory_order_seq_cst); }

    // Sleeps while the word still holds seen, at most milliseconds (0xFFFFFFFF:
    // no limit). May return early; the caller checks its state again.
    void Wait(uint32_t seen, uint32_t milliseconds) {
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        if (value_.load(std::memory_order_seq_cst) == seen) {
            timespec limit{};
            timespec* timeout = nullptr;
            if (milliseconds != 0xFFFFFFFFu) {
                limit.tv_sec = static_cast<time_t>(milliseconds / 1000);
                limit.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
                timeout = &limit;
            }
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value_), FUTEX_WAIT_PRIVATE, seen, timeout, nullptr,
                    0);
        }
        waiters_.fetch_sub(1, std::memory_order_seq_cst);
    }

    // Watches the word without a system call while it holds seen, for at most
    // `limit`; true when it changed. For a waiter that expects the change within
    // microseconds: while it watches, the bumping side makes no wake-up call either.
    // No pause instruction: on a virtual machine a pause loop makes the host take
    // the processor away, which is what the watch is there to avoid.
    bool SpinWhile(uint32_t seen, std::chrono::nanoseconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            for (int i = 0; i < 16; ++i)
                if (value_.load(std::memory_order_acquire) != seen) return true;
            if (std::chrono::steady_clock::now() >= end) return value_.load(std::memory_order_acquire) != seen;
        }
    }

    // Changes the word (after the state change it announces) and wakes every sleeper.
    void Bump() {
        value_.fetch_add(1, std::memory_order_seq_cst);
        if (waiters_.load(std::memory_order_seq_cst) != 0)
            syscall(SYS_futex, reinterpret_cast<uint32_t*>(&value_), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr,
                    nullptr, 0);
    }

  private:
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    std::atomic<uint32_t> value_{0};
    std::atomic<uint32_t> waiters_{0};
};

}  // namespace platform
