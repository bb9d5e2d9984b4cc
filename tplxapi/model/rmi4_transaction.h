#pragma once

#include <cstdint>

#include "tplx/tplx_error.h"

// An RMI4 register transaction of the object model: 25 operations in their
// documented slot order, the deleting destructor first. Every RMI4 transaction
// (I2C and SPI with automatic page selection, SMBus, HID, and the unconfigured
// one) implements it.
class ITplxRmi4Transaction {
  public:
    virtual ~ITplxRmi4Transaction() = default;
    virtual void Destroy() = 0;
    virtual EError Begin(uint16_t target, uint16_t busAddress) = 0;
    virtual EError Begin(uint16_t target) = 0;
    virtual EError Begin() = 0;
    virtual EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) = 0;
    virtual EError Read(uint8_t* data, uint32_t count, uint16_t address) = 0;
    virtual EError Read(uint8_t* data, uint32_t count) = 0;
    virtual EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) = 0;
    virtual EError Write(const uint8_t* data, uint32_t count, uint16_t address) = 0;
    virtual EError Write(const uint8_t* data, uint32_t count) = 0;
    virtual EError WriteBusAddress(uint16_t busAddress) = 0;
    virtual EError Execute(uint32_t timeoutMs) = 0;
    virtual EError Execute() = 0;
    virtual uint32_t GetResultCount(uint32_t index) = 0;
    virtual uint8_t* GetResult(uint32_t index) = 0;
    virtual const char* GetLastErrorMsgString() = 0;
    virtual uint32_t GetLastErrorCode() = 0;
    virtual uint32_t GetStatusCode() = 0;
    virtual EError WaitOn(bool high) = 0;
    virtual EError SetWaitOnTimeout(uint32_t milliseconds) = 0;
    virtual EError SetDelay(uint32_t milliseconds) = 0;
    virtual EError EnableAttnResponse(uint32_t mode) = 0;
    virtual EError EnablePollResponse(int interval) = 0;
    virtual EError ReadAutoResponse(uint32_t timeoutMs) = 0;
};
