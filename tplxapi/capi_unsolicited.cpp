#include <string>

#include "platform/debug_output.h"
#include "tplxapi/capi.h"

// Lines the bridge sends on its own. Until callbacks can be registered, packet,
// quad, line, debug and auto-response replies have no receiver and are taken
// and dropped; traces go to the debugger output.
bool CAPI::DispatchUnsolicited(std::unique_ptr<MResponseTamarind>& reply) {
    switch (reply->GetCode()) {
        case kTamarindPacket:
        case kTamarindQuad:
        case kTamarindLine:
        case kTamarindDebug:
        case kTamarindAutoResponse:
            break;
        case kTamarindTrace:
            platform::OutputDebugString("Trace: " + static_cast<const CRespTrace&>(*reply).GetText() + "\n");
            break;
        default:
            return false;
    }
    if (unsolicitedObserver_) unsolicitedObserver_(*this, *reply);
    reply.reset();
    return true;
}
