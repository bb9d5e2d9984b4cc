#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace debugger_shared {

// The thread that resumes a halted ASIC when no debugger holds it: each signal
// runs the job once (signals that come while it runs fold into one more run).
class ContinueWorker {
  public:
    ContinueWorker() = default;
    ~ContinueWorker() { Stop(); }
    ContinueWorker(const ContinueWorker&) = delete;
    ContinueWorker& operator=(const ContinueWorker&) = delete;

    // False when the thread cannot be made. A running worker is kept.
    bool Start(std::function<void()> job);
    void Signal();
    // Ends the thread and waits for it without a limit (a job under way finishes;
    // it can look at Stopping() to end early).
    void Stop();
    bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
    bool Running() const;

  private:
    void Loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool signalled_ = false;
    std::atomic<bool> stopping_{false};
    std::function<void()> job_;
    std::thread thread_;
};

}  // namespace debugger_shared
