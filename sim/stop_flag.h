#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vbench {

// A stop request that sleeping threads can wait on, so injected delays end at once on shutdown.
class StopFlag {
  public:
    void Request() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
        }
        cv_.notify_all();
    }

    bool Requested() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopped_;
    }

    // Sleeps for `ms` milliseconds; answers true when the stop came first.
    bool WaitFor(uint32_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopped_; });
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

}  // namespace vbench
