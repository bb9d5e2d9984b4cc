#pragma once

#include <atomic>

#include "platform/threads/poll_event.h"
#include "tplxapi/streams/read_abort.h"

// A read-abort signal a transport can poll() together with its own descriptor.
class EventFdReadAbort final : public StreamReadAbort {
  public:
    bool Valid() const { return event_.Valid(); }
    // Readable while set.
    int Fd() const { return event_.Fd(); }
    void Set() override {
        set_.store(true);
        event_.Set();
    }
    void Reset() override {
        event_.Reset();
        set_.store(false);
    }
    // Without a system call: the flag follows the event.
    bool IsSet() const override { return set_.load(); }

  private:
    platform::PollEvent event_;
    std::atomic<bool> set_{false};
};
