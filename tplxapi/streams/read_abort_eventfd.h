#pragma once

#include "platform/threads/poll_event.h"
#include "tplxapi/streams/read_abort.h"

// A read-abort signal a transport can poll() together with its own descriptor.
class EventFdReadAbort final : public StreamReadAbort {
  public:
    bool Valid() const { return event_.Valid(); }
    // Readable while set.
    int Fd() const { return event_.Fd(); }
    void Set() override { event_.Set(); }
    void Reset() override { event_.Reset(); }
    bool IsSet() const override { return event_.IsSet(); }

  private:
    platform::PollEvent event_;
};
