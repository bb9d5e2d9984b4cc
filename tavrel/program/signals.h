#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Takes the console-close signals on a thread of its own: SIGHUP (the
// terminal went away) and SIGTERM call the close handler there; SIGINT and
// SIGQUIT are taken and ignored, so Ctrl+C and Ctrl+\ do not end a run.
class SignalWatcher {
  public:
    using CloseHandler = std::function<void()>;

    SignalWatcher() = default;
    ~SignalWatcher() { Stop(); }
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    // Blocks the signals in the calling thread, which every thread started
    // later inherits, then starts the watcher. Call before any other thread.
    bool Start(CloseHandler onClose);
    // Ends and joins the watcher; a no-op on the watcher's own thread.
    void Stop();

  private:
    void Watch();

    std::thread thread_;
    CloseHandler onClose_;
    std::atomic<bool> quitting_{false};
};
