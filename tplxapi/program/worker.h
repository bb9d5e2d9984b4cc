#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads/thread.h"

// A restartable worker thread: it calls Run until Run returns nonzero or a stop
// is asked for. The owner joins it before it goes away; it never joins itself.
class RThread {
  public:
    RThread() = default;
    virtual ~RThread();
    RThread(const RThread&) = delete;
    RThread& operator=(const RThread&) = delete;

    // One step of work; nonzero ends the thread.
    virtual int Run() = 0;
    // Runs on the worker once it leaves its loop because a stop was asked for.
    virtual void Stopped() {}

    // True on the worker thread itself.
    bool OnWorkerThread() const;
    // True while a thread has been started and not yet joined.
    bool HasThread() const { return thread_.Joinable(); }

  protected:
    bool StartThread(const char* name);
    // Asks the worker to stop after its current step; never waits.
    void RequestStop() { stop_.store(1, std::memory_order_release); }
    bool StopRequested() const { return stop_.load(std::memory_order_acquire) == 1; }
    // Asks the worker to stop and waits for it without a limit, then clears the
    // flag. False on the worker itself (which cannot wait for itself) or when no
    // thread was started.
    bool Join();

  private:
    void Loop();

    platform::Thread thread_;
    std::atomic<uint32_t> stop_{0};
    std::atomic<uint32_t> workerId_{0};
};
