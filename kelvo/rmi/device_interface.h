#pragma once

#include <cstdint>

#include "kelvo/hid/device_record.h"
#include "kelvo/hid/status.h"

// What the interface class talks to for register access, mode, attention and,
// on the bridge-lite adapter, power and resets. Slot order is fixed.
namespace kelvo {

// Attention: asserted or released; data and length are always null and 0.
using AttentionCallback = void (*)(void* context, bool asserted, const uint8_t* data, uint32_t length);
// A whole input report as read, report ID first.
using ReportListenerCallback = void (*)(void* context, const uint8_t* report, uint32_t length);

// Configuration ids of SetConfig (bridge-lite adapter).
inline constexpr uint32_t kConfigAttention = 256;
inline constexpr uint32_t kConfigMcuReset = 257;
inline constexpr uint32_t kConfigResetLevel = 258;
inline constexpr uint32_t kConfigExternalReset = 259;
// SetOption id: 0 turns count trust on, anything else off.
inline constexpr uint32_t kOptionCountTrust = 0;

class IRMIDevice {
  public:
    virtual ~IRMIDevice() = default;
    virtual EHidStatus Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) = 0;
    virtual void Close() = 0;
    virtual EHidStatus Reopen(uint32_t timeoutMs) = 0;
    virtual EHidStatus PowerOn() = 0;
    virtual EHidStatus PowerOff() = 0;
    virtual EHidStatus SetOption(uint32_t id, uint32_t value) = 0;
    virtual EHidStatus SetConfig(uint32_t id, uint32_t value) = 0;
    virtual EHidStatus GetConfig(uint32_t id, uint32_t* value) = 0;
    virtual EHidStatus SetMode(uint32_t mode) = 0;
    virtual EHidStatus GetMode(uint32_t* mode) = 0;
    virtual EHidStatus ReadRegister(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                                    uint32_t timeoutMs) = 0;
    virtual EHidStatus WriteRegister(uint16_t address, const uint8_t* data, uint32_t count,
                                     uint32_t* countWritten, uint32_t timeoutMs) = 0;
    virtual EHidStatus SetAttentionListener(void* context, AttentionCallback callback) = 0;
    virtual EHidStatus SetAttentionCallback(void* context, AttentionCallback callback) = 0;
    virtual EHidStatus ClearAttentionListener(void* context) = 0;
    virtual EHidStatus AddReportListener(void* context, uint8_t reportId,
                                         ReportListenerCallback callback) = 0;
    virtual EHidStatus RemoveReportListener(void* context, uint8_t reportId) = 0;
    // As Close, waiting for another thread's transfer at most until the
    // time-out: one still under way then is ended (its call fails).
    virtual void CloseWithin(uint32_t) { Close(); }
    // As PowerOff, the device being about to close: another thread's transfer
    // still under way at the time-out is ended (its call fails).
    virtual EHidStatus PowerOffWithin(uint32_t) { return PowerOff(); }
    // As SetMode and GetMode, giving up on another thread's transfer at the
    // time-out (60008, 60007).
    virtual EHidStatus SetModeWithin(uint32_t mode, uint32_t) { return SetMode(mode); }
    virtual EHidStatus GetModeWithin(uint32_t* mode, uint32_t) { return GetMode(mode); }
    // Whether the open connection holds the device mutex (a reopen must take it again).
    virtual bool OwnsDeviceMutex() const { return false; }
    // Ends the calls in flight promptly (their waits for the device and for
    // reports); used when the handle is destroyed under them.
    virtual void EndCalls() {}
};

}  // namespace kelvo
