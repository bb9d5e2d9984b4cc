/*
 * Runs one background thread that hands a line to a sink at a fixed period. Starting stops any
 * earlier thread first, and the destructor stops too, so the thread never outlives the object.
 */
#include "periodic_lines.h"

#include <chrono>
#include <utility>

namespace vbench {

PeriodicLines::~PeriodicLines() {
    Stop();
}

void PeriodicLines::Start(uint32_t period_ms, std::string line, Sink sink) {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    thread_ = std::thread([this, period_ms, line = std::move(line), sink = std::move(sink)] {
        Run(period_ms, line, sink);
    });
}

void PeriodicLines::Stop() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        thread = std::move(thread_);
    }
    // Notify and join happen outside the lock, because the thread needs the mutex to wake and see
    // the flag.
    wake_.notify_all();
    if (thread.joinable()) thread.join();
}

void PeriodicLines::Run(uint32_t period_ms, std::string line, Sink sink) {
    // Due times on a fixed grid, so a slow write never stretches the rate.
    auto due = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        due += std::chrono::milliseconds(period_ms);
        if (wake_.wait_until(lock, due, [this] { return stop_; })) return;
        // The sink runs unlocked, so a slow one doesn't block a stop request from being set.
        lock.unlock();
        sink(line);
        lock.lock();
    }
}

}  // namespace vbench
