#pragma once

#include <cstdint>

// A manual-reset event backed by an eventfd, so that a thread blocked in poll()
// on a socket or device can be woken by listing Fd() beside it (a read abort).
namespace platform {

class PollEvent {
  public:
    explicit PollEvent(bool initiallySet = false);
    ~PollEvent();
    PollEvent(const PollEvent&) = delete;
    PollEvent& operator=(const PollEvent&) = delete;

    // False when the eventfd could not be made (no descriptors left); such an
    // event is never signalled and Wait only lets its time pass.
    bool Valid() const { return fd_ >= 0; }

    void Set();
    void Reset();
    bool IsSet() const;

    // Waits until set or the milliseconds pass (0xFFFFFFFF: no limit). Leaves the
    // event set. True when set.
    bool Wait(uint32_t milliseconds) const;

    // Readable (POLLIN) while the event is set. Only for poll/select: reading from
    // it would reset the event behind the owner's back.
    int Fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace platform
