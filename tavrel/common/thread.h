#pragma once

#include <atomic>
#include <functional>

#include "platform/threads/thread.h"

// A worker that calls its body over and over until asked to stop. Stopping is
// cooperative: the body must return regularly.
namespace Common {

class BaseThread {
  public:
    // Called once per turn of the loop with the thread and the argument of Start.
    using Body = std::function<int(BaseThread& thread, void* argument)>;

    BaseThread() = default;
    virtual ~BaseThread() = default;
    BaseThread(const BaseThread&) = delete;
    BaseThread& operator=(const BaseThread&) = delete;

    virtual void Join() = 0;
    // Sets stop-requested, then joins.
    virtual void StopAndJoin();
    virtual void RequestStop();
    // Running and not asked to stop.
    virtual bool KeepRunning() const;
    // Runs the loop on the calling thread until asked to stop.
    virtual void Start(void* argument);
    // Set the body before Start; it is not guarded against a running loop.
    virtual void SetCallback(Body body);
    // One call of the body; 0 without a body. A standard exception escaping the
    // body asks the loop to stop and gives 0.
    virtual int Execute(void* argument);

    bool IsRunning() const { return running_; }

  protected:
    // The loop of every thread: call the body while KeepRunning, then clear both flags.
    void RunLoop(void* argument);

    // Read by the loop, written by the controlling thread.
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};

  private:
    Body body_;
};

// The loop on a thread of its own, at raised priority (best effort).
class WinThread : public BaseThread {
  public:
    WinThread() = default;
    // Stops and joins a thread still running.
    ~WinThread() override;

    // Starts the thread; ignored while a previous one is still running.
    void Start(void* argument) override;
    // Waits without limit for the thread to end.
    void Join() override;

  private:
    platform::Thread thread_;
    void* argument_ = nullptr;
};

}  // namespace Common
