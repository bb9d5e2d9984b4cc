#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// Threads owned by an object, with the numeric ids and best-effort priorities
// the toolkit's worker threads expect.
namespace platform {

// The kernel's id of the calling thread (gettid). Never 0.
uint32_t CurrentThreadId();

// Priority levels the toolkit asks for. Linux gives an unprivileged process no
// way to raise a thread above normal, so every level is best effort.
enum class ThreadPriority {
    kLowest,
    kNormal,
    kHighestNormal,  // the top of the normal range (reply collectors)
    kHighest,        // above that (time-critical dispatchers)
};

// Applies the priority to the thread with the given id (setpriority on its tid).
// Returns false when the system refused; callers normally ignore that.
bool SetThreadPriority(uint32_t threadId, ThreadPriority priority);

// One thread and its owner. The destructor joins a thread still running, without
// a limit: stop the thread (an event or a stop flag) before dropping the object.
// A thread never joins itself: Join/JoinFor called on the thread refuse, and a
// destructor that runs on the thread itself detaches it instead.
class Thread {
  public:
    Thread();
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the function on a new thread; the name (at most 15 characters are
    // kept) shows in debuggers and /proc. Returns false when the thread could not
    // be created or a previous thread has not been joined yet. On success Id() is
    // already valid.
    bool Start(std::function<void()> function, const std::string& name = {});

    // The thread's kernel id, 0 before Start.
    uint32_t Id() const { return id_; }

    // Best effort; false when the system refused or no thread is running.
    bool SetPriority(ThreadPriority priority);

    // True from Start until the thread has been joined.
    bool Joinable() const { return thread_.joinable(); }

    // True once the thread function has returned (the thread may still be joinable).
    bool Finished() const;

    // Waits for the thread to end and joins it. False when called on the thread
    // itself or when there is no thread to join.
    bool Join();

    // Waits at most the given milliseconds (0xFFFFFFFF = no limit). True when the
    // thread has ended and was joined; false on time-out, when called on the
    // thread itself, or when there is no thread.
    bool JoinFor(uint32_t milliseconds);

  private:
    struct State;
    std::shared_ptr<State> state_;
    std::thread thread_;
    uint32_t id_ = 0;
};

}  // namespace platform
