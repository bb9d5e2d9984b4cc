#pragma once

#include <cstdint>

#include "tplx/tplx_error.h"

struct tIdentify;

// A Windows-layout interface id: Data1..Data3 in host order, then eight bytes.
struct TplxGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(TplxGuid) == 16);

inline bool operator==(const TplxGuid& a, const TplxGuid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

// Option ids the engine and the transports share. Values are pointer-sized so an
// option can carry a number, a text pointer or another pointer.
enum EStreamOption : int32_t {
    eOptionOwnerEngine = -2,  // an IConnectEngine* for the next connect (streams/connect_engine.h)
    eOptionNotification = 0,
    eOptionSequentialStream = 1,
    eOptionConnectionType = 2,
    eOptionSerialNumber = 3,
    eOptionPendingCount = 4,
    eOptionDriverFileName = 5,
    eOptionDriverDescription = 6,
    eOptionDriverVersion = 7,
    eOptionFlush = 8,
    eOptionStreamLock = 12,
    eOptionAsicHalted = 100,
    eOptionWaitWhileHalted = 101,
    // Set: enters the stream lock within the value's milliseconds, else 6.
    eOptionStreamLockWithin = 102,
    // Get: where the stream reaches its bridge as every process names it (a
    // text); 512 with the text when the last connect found the bridge claimed
    // by another opener, 201 when the stream cannot tell.
    eOptionModuleLocation = 103,
    // Get: 1 when every connect opens a link that can bring no line of an earlier
    // connection (a new socket). A stream that does not take it may still bring
    // them (a USB pipe, the kernel driver's, a serial line): what was owed stays owed.
    eOptionNewLinkEachConnect = 104,
    eOptionReadAbort = 10000,
};

// Capability bit: the stream delivers unsolicited text through SetStreamNotification.
inline constexpr uint32_t kStreamCapabilityNotification = 0x10;

// Receives unsolicited text one line at a time; receivers may ignore the length.
using StreamNotificationCallback = void (*)(void* context, const char* text, uint32_t length);
using StreamDeviceCallback = void (*)();

// The line channel between the command engine and one bridge. The virtual
// functions are declared in the documented slot order; callers use this header,
// never slot numbers.
class CTplxStreamInterface {
  public:
    virtual ~CTplxStreamInterface() = default;                                                      // 0
    virtual uint32_t GetStreamCapabilities() = 0;                                                   // 1
    virtual EError SetStreamOption(int32_t id, uintptr_t value) = 0;                                // 2
    virtual EError GetStreamOption(int32_t id, uintptr_t* value) = 0;                               // 3
    virtual EError Connect() = 0;                                                                   // 4
    virtual void Disconnect() = 0;                                                                  // 5
    virtual bool IsConnected() = 0;                                                                 // 6
    virtual EError SendPacket(const char* line, uint32_t timeoutMs) = 0;                            // 7
    virtual EError GetPacket(char* buffer, uint32_t size, uint32_t timeoutMs) = 0;                  // 8
    virtual EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) = 0;  // 9
    virtual EError Write(const void* data, uint32_t count, uint32_t* bytesWritten,
                         uint32_t timeoutMs) = 0;                                                  // 10
    virtual const char* GetLastErrorString() = 0;                                                  // 11
    virtual EError SetStreamNotification(StreamNotificationCallback callback, void* context) = 0;  // 12
    virtual tIdentify* GetCachedIdentify() = 0;                                                    // 13
    virtual void SetCachedIdentify(const tIdentify* identify) = 0;                                 // 14
    virtual EError PushEventPacket(const char* text) = 0;                                          // 15
    virtual EError SetStreamOption(int32_t id, const char* value) = 0;                             // 16
    virtual EError GetStreamOption(int32_t id, const char** value) = 0;                            // 17
    virtual EError SetStreamOption(int32_t id, uint32_t value) = 0;                                // 18
    virtual EError GetStreamOption(int32_t id, uint32_t* value) = 0;                               // 19
};
