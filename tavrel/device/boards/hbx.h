#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tavrel/device/boards/descriptor.h"
#include "tavrel/device/boards/protocol.h"

class IHbx;
class ISensorDevice;
class IDeviceQueue;

// An attention event as a board's event callback receives it.
struct HbxEvent {
    bool level = false;
    std::string line;
    int32_t result = 0;  // program result code
    std::string message;
};

// May run on the board's timer thread or a library thread: it must not block.
using HbxEventCallback = std::function<void(IHbx* board, const HbxEvent& event)>;
// Bridge programming progress: report type (1 finished, 2 progress), current,
// total and the library's error.
using HbxProgressCallback = std::function<void(int32_t type, uint32_t current, uint32_t total, int32_t error)>;

enum HbxState : int32_t {
    kHbxDisconnected = 0,
    kHbxConnected = 1,
    kHbxPowered = 2,
    kHbxPoweredOff = 3,
};

// One bridge board: a library handle, the bus protocol of its target and the
// objects made for it. Every result is a program result code.
class IHbx {
  public:
    virtual ~IHbx() = default;
    virtual bool IsConnected() = 0;
    virtual int32_t Connect(bool on) = 0;
    // On: configures the bus from the protocol and starts attention delivery; off: deconfigures.
    virtual int32_t Configure(bool on, uint32_t timeoutMs) = 0;
    virtual int32_t GetState() const = 0;
    // Configures (on or off) first, then powers the target on or off.
    virtual int32_t SetPower(bool on, uint32_t timeoutMs) = 0;
    // Made on first request; owned by the board.
    virtual ISensorDevice* GetSensorDevice() = 0;
    virtual const IProtocol* GetProtocol() const = 0;
    // Powers a powered board off first; keeps a clone (none for null).
    virtual void SetProtocol(const IProtocol* protocol) = 0;
    virtual IHbxDescriptor* GetDescriptor() = 0;
    virtual void SetEventCallback(HbxEventCallback callback) = 0;
    // version = first firmware number << 32 | second firmware number << 16 (16 bits each); second = 0.
    virtual int32_t GetControllerInfo(uint16_t* bridgeType, uint64_t* version, uint32_t* second) = 0;
    virtual int32_t StartProgramController(const char* file, HbxProgressCallback callback) = 0;
    virtual bool CancelProgramController() = 0;
    // Made on first request when a handle can be had; owned by the board. Null otherwise.
    virtual IDeviceQueue* CreateDeviceQueue() = 0;
    virtual int32_t PulseResetPin(uint16_t duration, uint16_t level, uint16_t output, uint32_t timeoutMs) = 0;
};
