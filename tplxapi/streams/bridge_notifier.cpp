/*
 * Passes what a bridge sends on its own to the callback held in target_. Each delivery copies the
 * callback and its context together under the mutex and calls out after releasing it, so a
 * callback can call Set without deadlocking. DeliverBytes also keeps an unfinished line in
 * lineBuffer_, which the mutex does not guard.
 */
#include "tplxapi/streams/bridge_notifier.h"

#include <string_view>

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/streams/usb/trace.h"

void BridgeNotifier::Set(StreamNotificationCallback callback, void* context) {
    std::lock_guard lock(mutex_);
    // A delivery that has already taken its copy may still call the old callback after this
    // returns, so the old context must outlive that call.
    target_.callback = callback;
    target_.context = callback ? context : nullptr;
}

bool BridgeNotifier::IsSet() {
    std::lock_guard lock(mutex_);
    return target_.callback != nullptr;
}

BridgeNotifier::Target BridgeNotifier::Current() {
    std::lock_guard lock(mutex_);
    return target_;
}

void BridgeNotifier::DeliverRemovalRequest() {
    const Target target = Current();
    if (target.callback) target.callback(target.context, nullptr, 0);
}

void BridgeNotifier::DeliverBytes(const std::string& streamName, const char* bytes, size_t count, char terminator) {
    TraceInterruptData(streamName.c_str(), bytes, count);
    UnsolicitedLineSink sink;
    sink.line = [&](std::string_view text, size_t length) {
        // Read for each line: a callback may replace itself.
        const Target target = Current();
        const std::string line(text);  // NUL-terminated for the callback
        if (target.callback) target.callback(target.context, line.c_str(), static_cast<uint32_t>(length));
        TraceUnsolicitedLine(streamName.c_str(), line.c_str());
    };
    sink.overflow = [&](std::string_view dropped) {
        DebugPrint("\n%s %d", "Response size from the controller exceeds maximum allowed size",
                   static_cast<int>(UnsolicitedLineBuffer::kMaxLineBytes));
        // The precision bounds the print, since a string_view need not end in a zero.
        DebugPrint("%.*s", static_cast<int>(dropped.size()), dropped.data());
    };
    FeedUnsolicitedBytes(lineBuffer_, std::string_view(bytes, count), terminator, sink);
}
