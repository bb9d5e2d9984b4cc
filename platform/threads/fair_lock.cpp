/*
 * Gives each waiter a numbered ticket and admits it only when the lock is unowned and its ticket
 * is at the front. The mutex guards this state only briefly; ownership itself lives in the owner
 * id and depth.
 */
#include "platform/threads/fair_lock.h"

#include <algorithm>
#include <chrono>

namespace platform {

bool FairLock::Enter(uint32_t timeoutMs) {
    const auto self = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (owner_ == self) {
        ++depth_;
        return true;
    }
    // After a Leave the front waiter may not have run yet, so a newcomer must not take the free
    // lock past it.
    if (owner_ == std::thread::id() && waiting_.empty()) {
        owner_ = self;
        depth_ = 1;
        return true;
    }
    if (timeoutMs == 0) return false;
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    auto myTurn = [&] { return owner_ == std::thread::id() && waiting_.front() == ticket; };
    bool entered = true;
    if (timeoutMs == kWaitInfinite) {
        changed_.wait(lock, myTurn);
    } else {
        entered = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), myTurn);
    }
    if (!entered) {
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may be free to go now.
        lock.unlock();
        changed_.notify_all();
        return false;
    }
    waiting_.pop_front();
    owner_ = self;
    depth_ = 1;
    return true;
}

bool FairLock::Leave() {
    {
        std::lock_guard lock(mutex_);
        if (owner_ != std::this_thread::get_id()) return false;
        if (--depth_ > 0) return true;
        owner_ = std::thread::id();
    }
    // Waking just one could pick a waiter that is not at the front, which would sleep again while
    // the front one is never told.
    changed_.notify_all();
    return true;
}

size_t FairLock::WaitingCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool FairLock::HeldByCaller() const {
    std::lock_guard lock(mutex_);
    return owner_ == std::this_thread::get_id();
}

}  // namespace platform
