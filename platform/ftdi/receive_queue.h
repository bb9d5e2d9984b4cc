#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

#include "platform/ftdi/device.h"
#include "platform/threads/poll_event.h"

// The bytes a converter's reader received and the caller has not read yet, shared by
// both backends. Its event is set while bytes wait, so a waiter can poll it beside an
// abort descriptor.
namespace platform {

class FtdiReceiveQueue {
  public:
    // A queue past this many bytes drops the newest ones (a caller that stopped reading).
    static constexpr size_t kMaxBytes = 4u << 20;

    void Push(std::span<const uint8_t> bytes);
    size_t Take(std::span<uint8_t> buffer);
    size_t Size();
    void Clear();
    // No more bytes will come: waits end with kDisconnected once the queue is empty.
    void MarkGone();
    bool Gone();
    FtdiResult Wait(uint32_t timeoutMs, int abortFd);

  private:
    void UpdateEventLocked();

    std::mutex mutex_;
    std::deque<uint8_t> bytes_;
    bool gone_ = false;
    PollEvent ready_;  // set while bytes wait or the device is gone
};

}  // namespace platform
