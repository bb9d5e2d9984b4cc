#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tplx/tplx_error.h"

// Receives the unsolicited data of one engine. The base does nothing; each
// holder overrides the operations its registration serves. The virtual
// functions are declared in the documented slot order.
class CTplxCallbackDispatcher {
  public:
    virtual ~CTplxCallbackDispatcher();                                                           // 0
    virtual void OnPacket(uint32_t count, const uint8_t* data, EError code, const char* text);    // 1
    virtual void OnData(EError code, const std::string& text, const std::vector<uint8_t>& data);  // 2
    virtual void OnInterrupt();                                                                   // 3
    virtual void OnError(EError code, const std::string& text);                                   // 4

  protected:
    CTplxCallbackDispatcher() = default;
    CTplxCallbackDispatcher(const CTplxCallbackDispatcher&) = default;
    CTplxCallbackDispatcher& operator=(const CTplxCallbackDispatcher&) = default;
};
