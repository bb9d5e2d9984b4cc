#include "tplxapi/program/worker.h"

RThread::~RThread() {
    // A derived class stops its worker before its own members go; this is the
    // last guard for one that did not.
    RequestStop();
    Join();
}

bool RThread::OnWorkerThread() const {
    const uint32_t id = workerId_.load(std::memory_order_acquire);
    return id != 0 && id == platform::CurrentThreadId();
}

bool RThread::StartThread(const char* name) {
    if (thread_.Joinable()) return false;
    stop_.store(0, std::memory_order_release);
    if (!thread_.Start([this] { Loop(); }, name)) return false;
    workerId_.store(thread_.Id(), std::memory_order_release);
    thread_.SetPriority(platform::ThreadPriority::kNormal);
    return true;
}

void RThread::Loop() {
    // Known before the first step, whose notices may already ask who is calling.
    workerId_.store(platform::CurrentThreadId(), std::memory_order_release);
    while (!StopRequested()) {
        if (Run() != 0) break;
    }
    if (StopRequested()) Stopped();
}

bool RThread::Join() {
    if (!thread_.Joinable() || OnWorkerThread()) return false;
    RequestStop();
    const bool joined = thread_.Join();
    workerId_.store(0, std::memory_order_release);
    stop_.store(0, std::memory_order_release);
    return joined;
}
