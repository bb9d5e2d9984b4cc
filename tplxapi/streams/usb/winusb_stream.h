#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/usb/device.h"
#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/bridge_notifier.h"
#include "tplxapi/streams/usb_bridge_events.h"
#include "tplxapi/streams/usb/winusb_dispatcher.h"

class CTplxControllerList;

// The bridge command lines over the bridge's USB pipes: commands on bulk OUT,
// replies on bulk IN, lines the bridge sends on its own on the interrupt pipe
// (handed to the notification callback on the process's dispatcher thread).
class CTplxOverWinUsb : public CTplxStreamBase, private WinUsbEventDispatcher::Client, private UsbBridgeEvents {
  public:
    // The bridges' device interface class {60332741-382B-467D-A0AF-673FF28EA136}.
    static constexpr TplxGuid kInterfaceGuid = {
        0x60332741, 0x382B, 0x467D, {0xA0, 0xAF, 0x67, 0x3F, 0xF2, 0x8E, 0xA1, 0x36}};
    static constexpr const char* kDriverName = "WinUSB.sys";
    static constexpr const char* kTypeName = "HBX";
    static constexpr uint32_t kBulkPayload = 64;
    static constexpr uint8_t kNoPipe = 0xFF;
    static constexpr uint32_t kDrainTimeoutMs = 50;

    // Option 10001: the state of the interrupt read.
    static constexpr uint32_t kOptionInterruptState = 10001;
    enum InterruptState : int32_t { kInterruptIdle = 0, kInterruptPending = 10000, kInterruptFailed = 3 };

    explicit CTplxOverWinUsb(const TplxControllerDescriptor* descriptor = nullptr);
    ~CTplxOverWinUsb() override;

    uint32_t GetStreamCapabilities() override { return 23; }
    EError Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override;
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) override;
    EError SetStreamNotification(StreamNotificationCallback callback, void* context) override;
    void SetCachedIdentify(const tIdentify* identify) override;
    EError PushEventPacket(const char* text) override;
    void SetDeviceRemovalCallback(StreamDeviceCallback callback) override;
    void SetDeviceArrivalCallback(StreamDeviceCallback callback) override;
    EError OnGetStreamOption(uint32_t id, uintptr_t* result) override;
    // The time-out the byte-stream face passes to Read and Write.
    virtual void SetIStreamTimeoutForBulkEndpoint(uint32_t milliseconds) {
        CTplxStreamBase::SetIStreamTimeoutForBulkEndpoint(milliseconds);
    }

    // Appends one descriptor per present bridge (numbered from the list's count);
    // false when the devices cannot be listed.
    static bool EnumerateDevices(CTplxControllerList& list);

    // The descriptor's device path (the bridge the stream opens or has open).
    std::string DevicePath();
    // The interrupt read state (option 10001).
    int32_t InterruptState() const { return interruptState_.load(); }

  private:
    struct Pipes {
        std::shared_ptr<platform::UsbDevice> device;
        uint8_t bulkIn = kNoPipe;
        uint8_t bulkOut = kNoPipe;
        uint8_t interrupt = kNoPipe;
    };

    void OnDeviceArrival(const std::string& path) override;
    void OnDeviceRemoval(const std::string& path) override;

    // Opens the descriptor's bridge (found by serial number when the path is
    // empty). With `deliver` the interrupt path starts too when a callback is set.
    EError OpenDevice(bool deliver);
    void CloseDevice();
    Pipes CurrentPipes();
    void ReleaseSession();

    // Starts or stops the interrupt delivery to match the callback and the
    // device: 16 when the interrupt path cannot start.
    EError SyncDelivery();

    void OnInterruptCompletion(const platform::UsbResult& result, std::span<const uint8_t> data);
    void OnUnsolicitedChunk(std::span<const uint8_t> bytes) override;
    void OnPushedPackets() override;
    void DeliverUnsolicitedData(const char* bytes, size_t count);
    void UpdateLineTerminator();
    void CancelBulkIn();
    void DrainInterruptPipe(const Pipes& pipes);

    // Serialises open, close, arrival and removal (tried, not waited for, by the
    // arrival and removal handlers).
    std::recursive_mutex deviceLock_;

    // The open device. Read and Write hold their own reference while a transfer
    // runs, so a removal that closes the device never frees it under them.
    mutable std::mutex pipesMutex_;
    Pipes pipes_;
    std::atomic<bool> gone_{false};  // the device was removed under a transfer
    uint32_t nextDeviceHandle_ = 0;

    std::mutex descriptorMutex_;
    OwnedDescriptor descriptor_;

    // A Connect that reached the listener registration holds a USB use and the
    // listener until Disconnect, also when the device has gone meanwhile.
    std::mutex sessionMutex_;
    bool session_ = false;
    std::shared_ptr<platform::UsbBackend> backend_;

    // Interrupt delivery: running on the open device while a callback is set.
    std::mutex deliveryMutex_;
    std::shared_ptr<platform::UsbDevice> deliveryDevice_;
    uint8_t deliveryPipe_ = kNoPipe;
    bool registered_ = false;
    std::atomic<int32_t> interruptState_{kInterruptIdle};

    BridgeNotifier notices_;

    std::atomic<StreamDeviceCallback> removalCallback_{nullptr};
    std::atomic<StreamDeviceCallback> arrivalCallback_{nullptr};

    CancellingReadAbort* abort_ = nullptr;  // owned by the base

    // Bytes a 64-byte read brought beyond a smaller caller buffer.
    std::mutex carryMutex_;
    std::vector<uint8_t> carry_;
};
