#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace vbench {

// A line a bridge sends on its own every so many milliseconds, whatever else it does (answers, or
// is silent): a bridge that keeps talking while it answers nothing.
class PeriodicLines {
  public:
    using Sink = std::function<void(const std::string& line)>;

    ~PeriodicLines();
    // Sends `line` to `sink` every `period_ms` from now on, in place of any line set before.
    void Start(uint32_t period_ms, std::string line, Sink sink);
    void Stop();

  private:
    void Run(uint32_t period_ms, std::string line, Sink sink);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vbench
