/*
 * Repeats a body under two atomic flags: the loop goes on while running_ is set and stopRequested_
 * is not, and clears both when it ends. WinThread runs that same loop on a platform thread.
 */
#include "tavrel/common/thread.h"

#include <exception>

namespace Common {

void BaseThread::StopAndJoin() {
    // The request must come first, since Join waits without limit for the loop to end.
    RequestStop();
    Join();
}

void BaseThread::RequestStop() {
    stopRequested_ = true;
}

bool BaseThread::KeepRunning() const {
    return running_ && !stopRequested_;
}

void BaseThread::Start(void* argument) {
    running_ = true;
    RunLoop(argument);
}

void BaseThread::SetCallback(Body body) {
    body_ = std::move(body);
}

int BaseThread::Execute(void* argument) {
    if (!body_) return 0;
    try {
        return body_(*this, argument);
    } catch (const std::exception&) {
        // The exception's text is dropped; the loop sees the request at its next check.
        RequestStop();
        return 0;
    }
}

void BaseThread::RunLoop(void* argument) {
    while (KeepRunning()) Execute(argument);
    running_ = false;
    stopRequested_ = false;
}

WinThread::~WinThread() {
    if (thread_.Joinable()) StopAndJoin();
}

void WinThread::Start(void* argument) {
    if (thread_.Joinable()) {
        if (!thread_.Finished()) return;
        thread_.Join();
    }
    argument_ = argument;
    // Running from here on, so a stop right after Start is never missed.
    running_ = true;
    if (!thread_.Start([this] { RunLoop(argument_); }, "tavrel worker")) {
        // No loop will run to clear the flag, so it is taken back here.
        running_ = false;
        return;
    }
    thread_.SetPriority(platform::ThreadPriority::kHighestNormal);
}

void WinThread::Join() {
    if (thread_.Joinable()) thread_.Join();
}

}  // namespace Common
