#pragma once

#include <atomic>
#include <functional>
#include <thread>

// Takes the stop signals on a thread of its own: SIGHUP (the terminal went
// away), SIGTERM and SIGINT (Ctrl+C) call the stop handler there with the
// signal; SIGQUIT is taken and ignored, so Ctrl+\ does not end a run.
class SignalWatcher {
  public:
    using CloseHandler = std::function<void(int signal)>;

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
