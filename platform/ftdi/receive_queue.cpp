/*
 * Holds received bytes between the thread that pushes them and the readers, and keeps a pollable
 * event in step with them. Each change to the bytes or to the gone mark updates the event under
 * the same lock, so Wait() can sleep in poll and recheck the state when it wakes. Bytes queued
 * before the device went are still handed out first.
 */
#include "platform/ftdi/receive_queue.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {

void FtdiReceiveQueue::Push(std::span<const uint8_t> bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The inner min keeps the subtraction from wrapping below zero. With 10 bytes of room and 64
    // arriving, the first 10 go in.
    const size_t room = kMaxBytes - std::min(kMaxBytes, bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.begin() + std::min(room, bytes.size()));
    UpdateEventLocked();
}

size_t FtdiReceiveQueue::Take(std::span<uint8_t> buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min(buffer.size(), bytes_.size());
    std::copy_n(bytes_.begin(), n, buffer.begin());
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    UpdateEventLocked();
    return n;
}

size_t FtdiReceiveQueue::Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_.size();
}

void FtdiReceiveQueue::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.clear();
    UpdateEventLocked();
}

void FtdiReceiveQueue::MarkGone() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    UpdateEventLocked();
}

bool FtdiReceiveQueue::Gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

// Call with mutex_ held.
void FtdiReceiveQueue::UpdateEventLocked() {
    if (!bytes_.empty() || gone_) {
        ready_.Set();
    } else {
        ready_.Reset();
    }
}

FtdiResult FtdiReceiveQueue::Wait(uint32_t timeoutMs, int abortFd) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!bytes_.empty()) return {};
            if (gone_) return {FtdiStatus::kDisconnected, 0, 0};
        }
        int wait = -1;
        if (timeoutMs != kFtdiNoTimeout) {
            // Rounded up, so 0.4 ms left still polls for 1 ms instead of timing out early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return {FtdiStatus::kTimedOut, 0, 0};
            wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        pollfd fds[2] = {{ready_.Fd(), POLLIN, 0}, {abortFd, POLLIN, 0}};
        const int n = ::poll(fds, abortFd >= 0 ? 2 : 1, wait);
        if (n < 0 && errno != EINTR) return {FtdiStatus::kIoError, errno, 0};
        // Waiting bytes win over an abort: kCancelled is returned only when the queue is empty.
        if (n > 0 && abortFd >= 0 && (fds[1].revents & POLLIN)) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (bytes_.empty()) return {FtdiStatus::kCancelled, 0, 0};
        }
    }
}

}  // namespace platform
