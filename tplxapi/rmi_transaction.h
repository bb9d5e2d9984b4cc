#pragma once

#include <cstdint>

#include "tplx/tplx_error.h"

// A queued RMI register transaction. The sixteen operations are declared in
// their documented slot order; the destructor comes last so it moves none of them.
// Addresses are u16, 0xFFFF meaning the transaction's default.
class ITplxRmiTransaction {
  public:
    virtual EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                         uint32_t timeoutMs) = 0;
    virtual EError Begin() = 0;
    virtual EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) = 0;
    virtual EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) = 0;
    virtual EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) = 0;
    virtual EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) = 0;
    virtual EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) = 0;
    virtual EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) = 0;
    virtual EError WriteBusAddress(uint16_t busAddress) = 0;
    virtual EError Execute() = 0;
    virtual uint32_t GetBytesRead(uint32_t step) = 0;
    virtual uint8_t* GetData(uint32_t step) = 0;
    virtual uint32_t GetStatusCode() = 0;
    virtual EError WaitOn(bool high) = 0;
    virtual EError SetWaitOnTimeout(uint32_t milliseconds) = 0;
    virtual EError SetDelay(uint32_t delay) = 0;
    virtual ~ITplxRmiTransaction() = default;
};
