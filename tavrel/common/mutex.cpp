/*
 * Builds an owner-recursive lock from a plain mutex and a condition variable. mutex_ is held only
 * while owner_ and depth_ are examined or changed; a depth_ above zero is what marks the lock as
 * taken.
 */
#include "tavrel/common/mutex.h"

#include <chrono>

namespace Common {

bool WinMutex::Lock() {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    released_.wait(lock, [&] { return depth_ == 0 || owner_ == self; });
    owner_ = self;
    ++depth_;
    return true;
}

bool WinMutex::Unlock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    // After two locks, depth_ goes 2, 1, 0, and only the step to 0 wakes a waiter.
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        released_.notify_one();
    }
    return true;
}

bool WinMutex::TryLock(uint32_t milliseconds) {
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!released_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [&] { return depth_ == 0 || owner_ == self; })) {
        return false;
    }
    owner_ = self;
    ++depth_;
    return true;
}

}  // namespace Common
