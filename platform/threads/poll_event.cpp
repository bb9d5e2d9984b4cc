#include "platform/threads/poll_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace platform {

PollEvent::PollEvent(bool initiallySet) : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (initiallySet) Set();
}

PollEvent::~PollEvent() {
    if (fd_ >= 0) close(fd_);
}

void PollEvent::Set() {
    if (fd_ < 0) return;
    const uint64_t one = 1;
    // The counter only has to stay nonzero; a full counter (EAGAIN) is set already.
    while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void PollEvent::Reset() {
    if (fd_ < 0) return;
    uint64_t value = 0;
    // A nonblocking read empties the counter, or fails with EAGAIN when it is 0.
    while (read(fd_, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool PollEvent::IsSet() const {
    return Wait(0);
}

bool PollEvent::Wait(uint32_t milliseconds) const {
    using Clock = std::chrono::steady_clock;
    const bool infinite = milliseconds == 0xFFFFFFFFu;
    const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
    for (;;) {
        int timeout = -1;
        if (!infinite) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            timeout = left > 0 ? static_cast<int>(left) : 0;
        }
        if (fd_ < 0) {
            // Nothing can signal it; let the time pass as a wait would.
            if (timeout > 0) poll(nullptr, 0, timeout);
            return false;
        }
        pollfd entry{fd_, POLLIN, 0};
        const int ready = poll(&entry, 1, timeout);
        if (ready > 0) return true;
        if (ready == 0) {
            // poll may round the time down; only the deadline ends the wait.
            if (Clock::now() >= deadline) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

}  // namespace platform
