/*
 * Adds re-entry to a plain std::mutex by recording the owning thread and a depth. Only the
 * outermost entry locks the mutex, and only the last Leave unlocks it. The depth needs no atomic,
 * because a thread touches it only while it owns the mutex.
 */
#include "platform/threads/critical_section.h"

namespace platform {

void CriticalSection::Enter() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++count_;
        return;
    }
    mutex_.lock();
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
}

bool CriticalSection::TryEnter() {
    const auto self = std::this_thread::get_id();
    if (owner_.load(std::memory_order_relaxed) == self) {
        ++count_;
        return true;
    }
    if (!mutex_.try_lock()) return false;
    owner_.store(self, std::memory_order_relaxed);
    count_ = 1;
    return true;
}

bool CriticalSection::Leave() {
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (--count_ == 0) {
        // Cleared before the unlock: afterwards it could wipe out the id a new owner has just
        // stored.
        owner_.store(std::thread::id(), std::memory_order_relaxed);
        mutex_.unlock();
    }
    return true;
}

bool CriticalSection::OwnedByCurrentThread() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

uint32_t CriticalSection::RecursionCount() const {
    return OwnedByCurrentThread() ? count_ : 0;
}

}  // namespace platform
