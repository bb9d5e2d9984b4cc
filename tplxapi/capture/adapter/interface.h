#pragma once

#include <cstddef>
#include <cstdint>

#include "tplx/tplx_brindle.h"

// The opaque handle of the flat functions is the interface itself.
struct TplxBrindle {
    virtual ~TplxBrindle() = default;
};

// A capture adapter as the flat functions reach it, in its slot order.
class CTplxBrindleInterface : public TplxBrindle {
  public:
    virtual const char* GetErrorMessage() = 0;
    virtual EError Connect() = 0;
    virtual EError Disconnect() = 0;
    virtual int GetBrindleType() = 0;
    virtual EError SetOption(int option, intptr_t value, intptr_t extra) = 0;
    virtual EError GetOption(int option, intptr_t* value, intptr_t extra) = 0;
    virtual EError SetVoltage(uint32_t millivolts) = 0;
    virtual EError SetPower(bool on) = 0;
    virtual EError Read(uint8_t* buffer, uint32_t length, uint32_t* count) = 0;
    virtual EError ReadPacket(uint8_t* buffer, uint32_t length, uint32_t* count) = 0;
    virtual EError ReadAdcConversion(uint16_t* buffer, uint32_t length, uint32_t* count) = 0;
    virtual bool IsFrameCapable() = 0;
    virtual EError ReadAsicFrameBlock(FrameBlock* block) = 0;
    virtual EError WriteAsicFrameBlock(FrameBlock* block) = 0;
    // `capacity` is the number of 16-bit values behind `context`; SIZE_MAX for the
    // old entry, which takes the documented size on trust.
    virtual EError ReadAdcFrame(void* context, size_t capacity, intptr_t value, uint32_t* frameIndex) = 0;
    virtual EError ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame, uint32_t* cluster,
                                   uint32_t* group) = 0;
    virtual EError ReadImageSubPacket(const uint8_t* packet, uint16_t* values, uint32_t* board, uint32_t* frame,
                                      uint32_t* cluster, uint32_t* group) = 0;
    virtual EError Query(int id, uint16_t* value) = 0;
    virtual EError QueryMoraine(uint32_t* value) = 0;
    virtual EError QueryAsicFirmwareVersion(uint16_t* value) = 0;
    virtual EError QueryMaskRev(uint16_t* value) = 0;
    virtual EError RegisterRead(uint16_t reg, uint16_t* value) = 0;
    virtual EError RegisterWrite(uint16_t reg, uint16_t value, uint16_t mask) = 0;
    virtual EError RegisterWriteXor(uint16_t reg, const uint16_t* value) = 0;
    virtual EError MonitoredRegisterAdd(uint16_t reg) = 0;
    virtual EError MonitoredRegisterRemove(uint16_t reg) = 0;
    virtual EError MonitoredRegisterRead(uint16_t* reg, uint16_t* value) = 0;
    virtual EError MonitoredRegisterSetStdCallback(TplxBrindleMonitorCallback callback, void* context) = 0;
    virtual EError MonitoredRegisterSetCallback(TplxBrindleMonitorCallback callback, void* context) = 0;
    virtual EError Purge() = 0;
};

// Adapter types.
inline constexpr int kBrindleTypeVersion1 = 100;
inline constexpr int kBrindleTypeVersion2 = 101;
inline constexpr int kBrindleTypeQ7740 = 102;
inline constexpr int kBrindleTypePlayback = 202;

// Option ids.
enum BrindleOption : int {
    kBrindleOptionRxQueue = 1,
    kBrindleOptionTrace = 10000,
    kBrindleOptionPortTrace = 10001,
    kBrindleOptionResetCount = 10002,
    kBrindleOptionForceFrameBlock = 10003,
    kBrindleOptionChannels = 10004,
    kBrindleOptionFirstDevice = 10005,
    kBrindleOptionDeviceIndex = 10006,
    kBrindleOptionBufferSize = 10007,
    kBrindleOptionBuffered = 10008,
    kBrindleOptionCaptureFile = 10009,
    kBrindleOptionCapture = 10010,
    kBrindleOptionCommentCallback = 10011,
    kBrindleOptionKeyCallback = 10012,
    kBrindleOptionComment = 10013,
};
