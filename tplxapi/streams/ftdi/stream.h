#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/ftdi/device.h"
#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/streams/base.h"

class CTplxControllerList;
class EventFdReadAbort;

// How the serial stream gets its FTDI backend (null: none, as without the library).
using FtdiBackendMaker = std::unique_ptr<platform::FtdiBackend> (*)();

// The bridge command lines over an FTDI USB-serial converter named "Vexlo", at
// 921600 baud, 8N1, XON/XOFF. There is no channel for unsolicited lines: the
// engine reads them with the replies.
class VexloStream : public CTplxStreamBase {
  public:
    static constexpr const char* kDescription = "Vexlo";
    static constexpr uint32_t kBaudRate = 921600;
    static constexpr uint8_t kXon = 0x11;
    static constexpr uint8_t kXoff = 0x13;
    // Short replies should not wait for the chip's default 16 ms.
    static constexpr uint8_t kLatencyTimerMs = 2;
    static constexpr TplxGuid kInterfaceGuid = {
        0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

    explicit VexloStream(const TplxControllerDescriptor* descriptor = nullptr);
    ~VexloStream() override;

    uint32_t GetStreamCapabilities() override { return 0; }
    EError Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override;
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) override;
    EError SetStreamNotification(StreamNotificationCallback, void*) override { return EErrorNotImplemented; }

    // Appends one record per converter described "Vexlo"; false when the
    // converters cannot be listed.
    static bool EnumerateDevices(CTplxControllerList& list);
    // The backend every stream uses from now on (registration and tests).
    static void SetBackendMaker(FtdiBackendMaker maker);

    // The descriptor as the last Connect left it (path, serial number and
    // location of the converter it opened).
    OwnedDescriptor Descriptor();
    // The link time-out last programmed into the converter (1 before any write).
    uint32_t LinkTimeout();
    // How often it was programmed since the stream was made.
    uint32_t LinkTimeoutChanges();

  private:
    EError OpenMatching(platform::FtdiBackend& backend, std::unique_ptr<platform::FtdiDevice>& out);
    EError Configure(platform::FtdiDevice& device);
    std::shared_ptr<platform::FtdiDevice> Device();

    std::mutex descriptorMutex_;
    OwnedDescriptor descriptor_;

    std::mutex deviceMutex_;
    std::shared_ptr<platform::FtdiDevice> device_;

    // The link lock: every read and write of the converter, so that a time-out
    // change and its write are one step.
    std::mutex linkMutex_;
    uint32_t linkTimeoutMs_ = 1;
    uint32_t linkTimeoutChanges_ = 0;

    EventFdReadAbort* abort_ = nullptr;  // owned by the base
};

// FTDI status to EError: device-level failures 20 (EErrorUsbFailure), the rest
// 26 (EErrorStreamLibrary).
EError FtdiStatusToError(platform::FtdiStatus status);
