/*
 * Keeps one process-wide pointer to replacement settings and falls back to the registry's while it
 * is null.
 */
#include "tplxapi/model/protocol_settings.h"

#include <atomic>

#include "tplxapi/diagnostics/trace.h"

namespace {

const ProtocolSettings kRegistrySettings{ReadBase64Enable};

constinit std::atomic<const ProtocolSettings*> g_settings{nullptr};

}  // namespace

const ProtocolSettings& CurrentProtocolSettings() {
    const ProtocolSettings* settings = g_settings.load(std::memory_order_acquire);
    // A replacement without a base64Enable function falls back too, so callers can call it
    // unchecked.
    return settings && settings->base64Enable ? *settings : kRegistrySettings;
}

// Only the pointer is stored, so the object must outlive its use here.
void SetProtocolSettings(const ProtocolSettings* settings) {
    g_settings.store(settings, std::memory_order_release);
}
