/*
 * Runs a job on its own thread when signalled. The flags change under one mutex, and Loop releases
 * it while the job runs, so Signal and Stop can get in meanwhile.
 */
#include "tplxapi/streams/debugger_shared/continue_worker.h"

#include <system_error>

namespace debugger_shared {

bool ContinueWorker::Start(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return true;
    job_ = std::move(job);
    // A signal given before the thread starts is dropped here.
    signalled_ = false;
    stopping_.store(false);
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ContinueWorker::Signal() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    wake_.notify_all();
}

void ContinueWorker::Stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return;
        // Never join from the worker itself: the next Stop from outside does it.
        if (thread_.get_id() == std::this_thread::get_id()) {
            // The thread stays joinable, so Running still answers true until an outside Stop joins
            // it.
            stopping_.store(true);
            return;
        }
        stopping_.store(true);
        // Moved out so the join runs without the mutex, which Loop must take again to leave.
        thread = std::move(thread_);
    }
    wake_.notify_all();
    thread.join();
}

bool ContinueWorker::Running() const {
    std::lock_guard lock(mutex_);
    return thread_.joinable();
}

void ContinueWorker::Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return signalled_ || stopping_.load(); });
        if (stopping_.load()) return;
        signalled_ = false;
        lock.unlock();
        job_();
        lock.lock();
    }
}

}  // namespace debugger_shared
