/*
 * Moves a capture thread, given by its kernel thread id, to real-time round-robin scheduling or,
 * where that is refused, to a better nice value, and later back to normal.
 */
#include "tplxapi/capture/usb/priority.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

#include "platform/threads/thread.h"
#include "tplxapi/capture/log/event_logger.h"

bool RaiseCaptureThreadPriority(uint32_t threadId, const char* who) {
    if (threadId == 0) return false;
    sched_param param{};
    // Even the lowest round-robin priority runs ahead of every SCHED_OTHER thread, so the minimum
    // is enough.
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    if (sched_setscheduler(static_cast<pid_t>(threadId), SCHED_RR, &param) == 0) return true;
    // Kept now because the fallback call may overwrite errno before both reasons are logged.
    const int rtError = errno;
    if (platform::SetThreadPriority(threadId, platform::ThreadPriority::kHighest)) return true;
    const int niceError = errno;
    CaptureLogger().Log("           %s: priority not raised (real-time: %s, nice: %s)", who, std::strerror(rtError),
                        std::strerror(niceError));
    return false;
}

bool RestoreCaptureThreadPriority(uint32_t threadId, const char* who) {
    if (threadId == 0) return false;
    sched_param param{};
    bool ok = true;
    int policy = sched_getscheduler(static_cast<pid_t>(threadId));
    // SCHED_OTHER accepts only priority 0, which the zeroed param supplies.
    if (policy == SCHED_RR || policy == SCHED_FIFO) ok = sched_setscheduler(static_cast<pid_t>(threadId), SCHED_OTHER, &param) == 0;
    if (!platform::SetThreadPriority(threadId, platform::ThreadPriority::kNormal)) ok = false;
    if (!ok) CaptureLogger().Log("           %s: priority not restored (%s)", who, std::strerror(errno));
    return ok;
}
