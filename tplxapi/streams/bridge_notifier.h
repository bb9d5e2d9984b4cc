#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "tplxapi/streams/interface.h"
#include "tplxapi/streams/unsolicited_line_assembler.h"

// The notification callback of a USB bridge stream and the delivery of what the
// bridge sends on its own: bytes joined into lines for the callback, and the
// bridge's request to be removed. One per stream, so lines of two bridges never
// splice together.
class BridgeNotifier {
  public:
    // A null callback clears the context too.
    void Set(StreamNotificationCallback callback, void* context);
    bool IsSet();

    // Joins the bytes into lines and hands each complete one to the callback,
    // tracing the bytes and the lines under the stream's name. The dispatcher
    // thread only: the partial line is kept for its next chunk.
    void DeliverBytes(const std::string& streamName, const char* bytes, size_t count, char terminator);
    // The bridge asks to be removed: the callback with no text.
    void DeliverRemovalRequest();

  private:
    struct Target {
        StreamNotificationCallback callback = nullptr;
        void* context = nullptr;
    };
    Target Current();

    std::mutex mutex_;  // never held across a call out
    Target target_;
    UnsolicitedLineBuffer lineBuffer_;
};
