#pragma once

#include "tplxapi/streams/base.h"

// The placeholder an engine gets when it is made without a bridge: never
// connected, every device operation fails.
class DummyStream : public CTplxStreamBase {
  public:
    DummyStream() : CTplxStreamBase(nullptr, nullptr) {}

    uint32_t GetStreamCapabilities() override { return 0; }
    EError Connect() override { return EErrorApiNotImplemented; }
    void Disconnect() override {}
    bool IsConnected() override { return false; }
    EError Read(void*, uint32_t, uint32_t* bytesRead, uint32_t) override {
        if (bytesRead) *bytesRead = 0;
        return EErrorNoUsb;
    }
    EError Write(const void*, uint32_t, uint32_t* bytesWritten, uint32_t) override {
        if (bytesWritten) *bytesWritten = 0;
        return EErrorNoUsb;
    }
    EError SetStreamNotification(StreamNotificationCallback, void*) override { return EErrorNoUsb; }
};
