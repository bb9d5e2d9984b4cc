#include "platform/threads/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace platform {

namespace {

// Nice values for the priority levels; the top levels need privileges most
// accounts lack, so they are attempts only.
int NiceValue(ThreadPriority priority) {
    switch (priority) {
        case ThreadPriority::kLowest:
            return 5;
        case ThreadPriority::kNormal:
            return 0;
        case ThreadPriority::kHighestNormal:
            return -5;
        case ThreadPriority::kHighest:
            return -10;
    }
    return 0;
}

}  // namespace

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(gettid());
}

bool SetThreadPriority(uint32_t threadId, ThreadPriority priority) {
    if (threadId == 0) return false;
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), NiceValue(priority)) == 0;
}

// Shared by the owner and the thread, so the thread may outlive a detaching owner.
struct Thread::State {
    std::mutex mutex;
    std::condition_variable changed;
    uint32_t id = 0;
    bool started = false;
    bool finished = false;
};

Thread::Thread() = default;

Thread::~Thread() {
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        // The thread is dropping its own owner: it is already running its last code.
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool Thread::Start(std::function<void()> function, const std::string& name) {
    if (!function || thread_.joinable()) return false;
    auto state = std::make_shared<State>();
    std::string shortName = name.substr(0, 15);
    try {
        thread_ = std::thread([state, function = std::move(function), shortName]() mutable {
            if (!shortName.empty()) pthread_setname_np(pthread_self(), shortName.c_str());
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->id = CurrentThreadId();
                state->started = true;
            }
            state->changed.notify_all();
            function();
            // Release what the function captured before the owner learns it ended.
            function = nullptr;
            {
                std::lock_guard<std::mutex> lock(state->mutex);
                state->finished = true;
            }
            state->changed.notify_all();
        });
    } catch (const std::system_error&) {
        return false;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait(lock, [&] { return state->started; });
    id_ = state->id;
    state_ = std::move(state);
    return true;
}

bool Thread::SetPriority(ThreadPriority priority) {
    if (!state_) return false;
    // Holding the lock keeps a running thread from finishing, so its id cannot be
    // reused by another thread meanwhile.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->finished) return false;
    return SetThreadPriority(id_, priority);
}

bool Thread::Finished() const {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->finished;
}

bool Thread::Join() {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return false;
    thread_.join();
    return true;
}

bool Thread::JoinFor(uint32_t milliseconds) {
    if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return false;
    if (milliseconds != 0xFFFFFFFFu) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        std::unique_lock<std::mutex> lock(state_->mutex);
        if (!state_->changed.wait_until(lock, deadline, [&] { return state_->finished; })) return false;
    }
    // The function has returned; what is left of the thread ends at once.
    thread_.join();
    return true;
}

}  // namespace platform
