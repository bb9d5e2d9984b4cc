#pragma once

// Where the engine hands the ASIC debug events the bridge sends on its own. The
// process-wide debug listener list installs itself here; without it the events
// are dropped.

class CRespDebugEvent;

using AsicDebugEventSink = void (*)(const CRespDebugEvent& event);

// Installs (or, with null, removes) the sink. A call that removes it returns
// only after no delivery to the old sink is under way.
void SetAsicDebugEventSink(AsicDebugEventSink sink);
void DispatchAsicDebugEvent(const CRespDebugEvent& event);
