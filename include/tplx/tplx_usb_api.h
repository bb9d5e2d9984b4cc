/* The exported USB stream class of the bridge library: line-level access to a USB
   bridge without the command engine. C++ only. */
#pragma once

#ifdef __cplusplus

#include <cstdint>
#include <string>

#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"

class CTplxStreamInterface;
class ISequentialStreamFace;

#ifndef TPLX_CLASS_EXPORT
#define TPLX_CLASS_EXPORT __attribute__((visibility("default")))
#endif

/* Holds one stream made for connection type 1 (the WinUSB stream when a WinUSB
   bridge is present, else the kernel-driver stream) and forwards to it. With no USB
   bridge present at construction there is no stream: the methods then answer false,
   EErrorNoUsb (1), an empty text or nothing. The object owns its stream and cannot be
   copied. */
class TPLX_CLASS_EXPORT CUsbApi {
  public:
    /* Bytes the size-less GetPacket may write: the caller's buffer must hold them. */
    static const uint32_t kPacketBufferSize = 4352;

    CUsbApi();
    ~CUsbApi();
    CUsbApi(const CUsbApi&) = delete;
    CUsbApi& operator=(const CUsbApi&) = delete;

    bool Connect();
    void Disconnect();
    bool IsConnected();
    /* Through a temporary engine on the stream: the first 120 bytes of the record. */
    EError Identify(tIdentify* out);
    EError Identify(tIdentify* out, uint32_t size);
    EError SendPacket(char* line, uint32_t timeoutMs);
    /* Writes up to kPacketBufferSize bytes: the buffer must hold that many. */
    EError GetPacket(char* buffer, uint32_t timeoutMs);
    /* One line, NUL-terminated, in a buffer of `size` bytes. */
    EError GetPacket(char* buffer, uint32_t size, uint32_t timeoutMs);
    const char* GetLastErrorString();
    std::string GetLastErrorMsg();
    void SetDeviceRemovalCallback(void (*callback)());
    void SetDeviceArrivalCallback(void (*callback)());
    /* One function for the whole process (the last one set wins); it receives each
       unsolicited line on the stream's notification thread. Null switches it off. */
    EError SetInterruptCallback(void (*callback)(const char* line));
    void SetIStreamTimeoutForBulkEndpoint(uint32_t milliseconds);
    ISequentialStreamFace* GetIStreamForBulkEndpoint();
    const tIdentify& GetCachedIdentify() const;
    EError PushEventPacket(const char* text);
    /* Not implemented: always EErrorNotImplemented (201). */
    EError QueryInterruptTime(int64_t& out);

  private:
    CTplxStreamInterface* stream_;
};

#endif
