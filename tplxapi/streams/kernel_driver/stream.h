#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/kernel_driver/device.h"
#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/bridge_notifier.h"
#include "tplxapi/streams/usb_bridge_events.h"
#include "tplxapi/streams/usb/winusb_dispatcher.h"

class CTplxControllerList;

// The bridge command lines through the bridge maker's own kernel driver: commands
// on the driver's bulk OUT pipe, replies on its bulk IN pipe; text the bridge sends
// on its own comes as interrupt data the driver signals and as the driver's custom
// events. Every notification runs on the one notification thread of the process
// that serves all kernel-driver streams.
class CUsb : public CTplxStreamBase, private WinUsbEventDispatcher::Client, private UsbBridgeEvents {
  public:
    // The driver's device interface class {AE63437F-B452-4DB0-97BC-0B87E4A4ACD3}.
    static constexpr TplxGuid kInterfaceGuid = {
        0xAE63437F, 0xB452, 0x4DB0, {0x97, 0xBC, 0x0B, 0x87, 0xE4, 0xA4, 0xAC, 0xD3}};
    // Custom device events: the bridge asks to be removed; text the bridge sent.
    static constexpr TplxGuid kRemovalRequestGuid = {
        0x6930CA6C, 0x7813, 0x40D5, {0xBB, 0x10, 0x4A, 0x87, 0xC0, 0x76, 0xEF, 0x65}};
    static constexpr TplxGuid kEventTextGuid = {
        0x4EB303BC, 0x0DE0, 0x43BC, {0xB6, 0x50, 0x30, 0x24, 0x31, 0x82, 0xCA, 0xCE}};
    static constexpr const char* kDriverName = "Hbx02Usb.sys";
    static constexpr const char* kTypeName = "HBX";
    static constexpr uint32_t kBulkPayload = 64;
    static constexpr uint32_t kDrainTimeoutMs = 50;

    explicit CUsb(const TplxControllerDescriptor* descriptor = nullptr);
    ~CUsb() override;

    uint32_t GetStreamCapabilities() override { return 23; }
    EError Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override;
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) override;
    // 31 when the notification thread cannot start. A callback set while the device
    // is not open takes effect when it opens.
    EError SetStreamNotification(StreamNotificationCallback callback, void* context) override;
    void SetCachedIdentify(const tIdentify* identify) override;
    EError PushEventPacket(const char* text) override;
    void SetDeviceRemovalCallback(StreamDeviceCallback callback) override;
    void SetDeviceArrivalCallback(StreamDeviceCallback callback) override;
    virtual void SetIStreamTimeoutForBulkEndpoint(uint32_t milliseconds) {
        CTplxStreamBase::SetIStreamTimeoutForBulkEndpoint(milliseconds);
    }

    // Appends one descriptor per driver bridge (numbered from the list's count).
    static bool EnumerateDevices(CTplxControllerList& list);

    std::string DevicePath();
    // The notification thread of the kernel-driver streams.
    static WinUsbEventDispatcher& Notifier();

  private:
    void OnDeviceArrival(const std::string& path) override;
    void OnDeviceRemoval(const std::string& path) override;

    EError OpenDevice();
    void CloseDevice();
    std::shared_ptr<platform::DriverDevice> CurrentDevice();
    // Reads the driver's identify record into the cached record and picks the line
    // terminator: 5 when every record size is refused, 1 when the device is closed.
    EError UpdateLineTerminator(platform::DriverDevice* device);
    // Registers with the notification thread while a callback is set and the device
    // is open, unregisters otherwise: 31 when the thread cannot start.
    EError SyncDelivery();

    void OnDriverEvent(const platform::DriverEvent& event);
    void OnUnsolicitedChunk(std::span<const uint8_t> bytes) override;
    void OnPushedPackets() override;
    void DeliverText(const char* bytes, size_t count);
    void CancelReads();

    // Serialises open, close, arrival and removal.
    std::recursive_mutex deviceLock_;
    // The open device. Read and Write hold their own reference while a transfer
    // runs; a removal closes it (ending those transfers) but never frees it under them.
    std::mutex deviceMutex_;
    std::shared_ptr<platform::DriverDevice> device_;
    bool interruptConnected_ = false;
    uint32_t nextDeviceHandle_ = 0;
    // The driver said the open device has gone: no longer connected, though the
    // removal has not closed it yet.
    std::atomic<bool> deviceGone_{false};

    std::mutex descriptorMutex_;
    OwnedDescriptor descriptor_;
    std::atomic<bool> listening_{false};

    std::mutex deliveryMutex_;
    bool registered_ = false;

    BridgeNotifier notices_;

    // What the driver raised, waiting for the notification thread.
    std::mutex eventsMutex_;
    std::deque<platform::DriverEvent> events_;
    std::atomic<bool> interruptWaiting_{false};

    std::atomic<StreamDeviceCallback> removalCallback_{nullptr};
    std::atomic<StreamDeviceCallback> arrivalCallback_{nullptr};
    CancellingReadAbort* abort_ = nullptr;  // owned by the base
};
