/*
 * Empty bodies make any operation a holder leaves alone a silent no-op; errors too vanish unless
 * OnError is overridden.
 */
#include "tplxapi/callbacks/dispatcher.h"

CTplxCallbackDispatcher::~CTplxCallbackDispatcher() = default;

void CTplxCallbackDispatcher::OnPacket(uint32_t, const uint8_t*, EError, const char*) {}

void CTplxCallbackDispatcher::OnData(EError, const std::string&, const std::vector<uint8_t>&) {}

void CTplxCallbackDispatcher::OnInterrupt() {}

void CTplxCallbackDispatcher::OnError(EError, const std::string&) {}
