/*
 * Guards one process-wide sink with a reader-writer lock: deliveries share it and a change waits
 * for them, so a sink must not call SetAsicDebugEventSink itself.
 */
#include "tplxapi/callbacks/debug_event_sink.h"

#include <mutex>
#include <shared_mutex>

namespace {

std::shared_mutex& SinkMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

AsicDebugEventSink g_sink = nullptr;

}  // namespace

void SetAsicDebugEventSink(AsicDebugEventSink sink) {
    std::unique_lock lock(SinkMutex());
    g_sink = sink;
}

void DispatchAsicDebugEvent(CAPI* engine, const CRespDebugEvent& event) {
    std::shared_lock lock(SinkMutex());
    if (g_sink) g_sink(engine, event);
}
