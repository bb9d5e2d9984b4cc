/*
 * Passes one device's turn from call to call with a single mutex and condition variable. Enter
 * queues a numbered ticket and waits for it to reach the front; EnterFirst bypasses the queue by
 * raising a count that holds Enter back. Whoever gets kEntered must call Leave, or the others keep
 * waiting; HeldTurn does so by scope.
 */
#include "kelvo/rmi/transfer_turn.h"

#include <algorithm>

namespace kelvo {

CallDeadline::CallDeadline(uint32_t timeoutMs) {
    if (timeoutMs != 0xFFFFFFFFu) end_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
}

bool CallDeadline::Passed() const {
    return end_.has_value() && Clock::now() >= *end_;
}

uint32_t CallDeadline::RemainingMs() const {
    if (!end_) return 0xFFFFFFFFu;
    const auto left = *end_ - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up turns 0.2 ms into 1, so 0 is kept for a passed deadline. The cap stays one below
    // 0xFFFFFFFF, which means no limit.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<uint32_t>(std::min<int64_t>(ms, 0xFFFFFFFEll));
}

TransferTurn::Wait TransferTurn::Enter(const CallDeadline& deadline, const std::atomic<bool>* cancelled) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto isCancelled = [&] { return cancelled != nullptr && cancelled->load(); };
    if (ended_ || isCancelled()) return Wait::kEnded;
    const uint64_t ticket = nextTicket_++;
    waiting_.push_back(ticket);
    auto ready = [&] {
        return ended_ || isCancelled() || (!busy_ && firstWaiting_ == 0 && waiting_.front() == ticket);
    };
    bool woke = true;
    if (deadline.Limited()) {
        // The condition is tested before sleeping, so a free turn is granted even after the
        // deadline.
        woke = changed_.wait_until(lock, *deadline.End(), ready);
    } else {
        changed_.wait(lock, ready);
    }
    if (!woke || ended_ || isCancelled()) {
        // A ticket left behind would reach the front with nobody to claim it and block every later
        // Enter.
        waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
        // The next in line may be free to go now.
        lock.unlock();
        changed_.notify_all();
        return woke ? Wait::kEnded : Wait::kTimedOut;
    }
    waiting_.pop_front();
    busy_ = true;
    return Wait::kEntered;
}

TransferTurn::Wait TransferTurn::EnterFirst(const CallDeadline& deadline, const std::function<void()>& late) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++firstWaiting_;
    auto free = [&] { return !busy_; };
    if (deadline.Limited() && !changed_.wait_until(lock, *deadline.End(), free)) {
        if (!late) {
            --firstWaiting_;
            // The calls waiting behind this one may go now.
            lock.unlock();
            changed_.notify_all();
            return Wait::kTimedOut;
        }
        // Still first in line meanwhile: no waiting call slips in.
        lock.unlock();
        late();
        lock.lock();
    }
    changed_.wait(lock, free);
    --firstWaiting_;
    busy_ = true;
    return Wait::kEntered;
}

void TransferTurn::Leave() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        busy_ = false;
    }
    // Waiters with different conditions share changed_, so waking just one could pick a call that
    // cannot go yet.
    changed_.notify_all();
}

void TransferTurn::EndAll() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

// Set the cancel flag before calling this. Taking the mutex once keeps the notice from falling
// between a waiter's look at its flag and its sleep, where it would be lost.
void TransferTurn::Wake() {
    { std::lock_guard<std::mutex> lock(mutex_); }
    changed_.notify_all();
}

bool TransferTurn::Ended() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

}  // namespace kelvo
