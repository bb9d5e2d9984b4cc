#pragma once

// Where the engine hands the ASIC debug events the bridge sends on its own. The
// process-wide debug listener list installs itself here; without it the events
// are dropped.

class CAPI;
class CRespDebugEvent;

// The engine is the one whose bridge sent the event: listeners are kept per
// engine, so two bridges with the same target index stay apart.
using AsicDebugEventSink = void (*)(CAPI* engine, const CRespDebugEvent& event);

// Installs (or, with null, removes) the sink. A call that removes it returns
// only after no delivery to the old sink is under way.
void SetAsicDebugEventSink(AsicDebugEventSink sink);
void DispatchAsicDebugEvent(CAPI* engine, const CRespDebugEvent& event);
