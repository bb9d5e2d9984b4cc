#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

// A recursive lock owned by a thread, as the toolkit's code re-enters its own
// locks. Meets BasicLockable and Lockable, so std::lock_guard and
// std::unique_lock work with it.
namespace platform {

class CriticalSection {
  public:
    CriticalSection() = default;
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    // Blocks until the calling thread owns the lock; an owner enters again at once.
    void Enter();

    // Enters without waiting; false when another thread owns the lock.
    bool TryEnter();

    // Leaves once. A thread that does not own the lock changes nothing and gets
    // false: a stray Leave must not release another thread's lock.
    bool Leave();

    bool OwnedByCurrentThread() const;

    // How often the calling thread has entered (0 when it does not own the lock).
    uint32_t RecursionCount() const;

    void lock() { Enter(); }
    bool try_lock() { return TryEnter(); }
    void unlock() { Leave(); }

  private:
    std::mutex mutex_;
    // Written only by the thread that owns mutex_; others only compare it with
    // their own id, which it can never equal falsely.
    std::atomic<std::thread::id> owner_{};
    uint32_t count_ = 0;
};

}  // namespace platform
