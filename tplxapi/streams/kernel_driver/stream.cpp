#include "tplxapi/streams/kernel_driver/stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/threads/clock.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/streams/kernel_driver/sources.h"
#include "tplxapi/streams/usb/trace.h"

namespace {

constexpr uint32_t kDriverWaitForever = 0xFFFFFFFFu;
// A blocked read looks at the read-abort signal at least this often.
constexpr uint32_t kDriverAbortPollMs = 200;
constexpr size_t kInterruptBlock = 64;
constexpr const char* kDriverOpenFailed = "Failed to open USB device";
constexpr const char* kNotOpened = "USB device not opened";

bool SameGuid(const uint8_t (&bytes)[16], const TplxGuid& guid) {
    return std::memcmp(bytes, &guid, sizeof(bytes)) == 0;
}

}  // namespace

static_assert(sizeof(TplxGuid) == 16, "GUIDs travel in their 16-byte memory layout");

WinUsbEventDispatcher& CUsb::Notifier() {
    // Its own thread, apart from the WinUSB streams' one.
    static WinUsbEventDispatcher notifier;
    return notifier;
}

CUsb::CUsb(const TplxControllerDescriptor* descriptor)
    : CTplxStreamBase(&kInterfaceGuid, descriptor),
      descriptor_(descriptor ? OwnedDescriptor(*descriptor) : OwnedDescriptor()) {
    CTplxStreamBase::SetIStreamTimeoutForBulkEndpoint(kDefaultBulkTimeoutMs);
    SetDriverFileName(kDriverName);
    // The read-abort signal (option 10000) also ends a read under way.
    auto abort = std::make_unique<CancellingReadAbort>([this] { CancelReads(); });
    abort_ = abort.get();
    SetReadAbort(std::move(abort));
}

CUsb::~CUsb() {
    CUsb::Disconnect();
    StopListening();
    notices_.Set(nullptr, nullptr);
    CloseDevice();
    SyncDelivery();
}

std::string CUsb::DevicePath() {
    std::lock_guard lock(descriptorMutex_);
    return descriptor_->DevicePath ? descriptor_->DevicePath : "";
}

std::shared_ptr<platform::DriverDevice> CUsb::CurrentDevice() {
    std::lock_guard lock(deviceMutex_);
    return device_;
}

bool CUsb::IsConnected() {
    return CurrentDevice() != nullptr && !deviceGone_.load();
}

void CUsb::CancelReads() {
    if (auto device = CurrentDevice()) device->CancelPipe(platform::kDriverPipeIn);
}

// ---- connection --------------------------------------------------------------------

EError CUsb::Connect() {
    if (IsConnected()) return ESuccess;
    {
        std::lock_guard lock(descriptorMutex_);
        const int32_t type = descriptor_->ConnectionType;
        if (type != 0 && type != eTplxConnectionUsb) return EErrorInvalidHandle;
    }
    abort_->Reset();
    // The listener stays after a failed open: a later arrival of the bridge opens it.
    if (!listening_.exchange(true)) StartListening();
    EError rc = OpenDevice();
    if (rc != ESuccess) return rc;

    // Whatever the bridge still had to say belongs to an earlier session. A late
    // answer may still come after the drain: the engine keeps it owed.
    std::vector<char> drain(1024);
    uint32_t count = 0;
    while (Read(drain.data(), static_cast<uint32_t>(drain.size()), &count, kDrainTimeoutMs) == ESuccess) {
    }
    rc = IdentifyThroughEngine();
    // A connect that failed leaves the stream unconnected (the listener stays, as
    // after a failed open): an open device would pass for connected while no
    // reader collects its replies.
    if (rc != ESuccess) CloseDevice();
    return rc;
}

void CUsb::Disconnect() {
    {
        std::lock_guard lock(descriptorMutex_);
        DescriptorClearStrings(descriptor_.get());  // a later Connect takes the first bridge found
    }
    if (listening_.exchange(false)) StopListening();
    SetStreamNotification(nullptr, nullptr);
    if (IsConnected()) abort_->Set();
    CloseDevice();
    if (!IsConnected()) SetLastErrorText(kNotOpened);
}

EError CUsb::OpenDevice() {
    std::lock_guard device(deviceLock_);
    if (IsConnected()) return ESuccess;
    if (CurrentDevice()) CloseDevice();  // gone, its removal not handled yet
    std::string path;
    std::string serial;
    bool hasSerial;
    {
        std::lock_guard lock(descriptorMutex_);
        path = descriptor_->DevicePath ? descriptor_->DevicePath : "";
        hasSerial = descriptor_->SerialNumber != nullptr;
        if (hasSerial) serial = descriptor_->SerialNumber;
    }
    auto forget = [&] {
        std::lock_guard lock(descriptorMutex_);
        DescriptorClearStrings(descriptor_.get());
    };
    if (path.empty()) {
        OwnedDescriptor found;
        if (!FindDeviceByInterfaceGuid(kInterfaceGuid, hasSerial ? serial.c_str() : nullptr, found.get())) {
            forget();
            SetLastErrorText(kDriverOpenFailed);
            return EErrorNoUsb;
        }
        path = found->DevicePath;
        std::lock_guard lock(descriptorMutex_);
        DescriptorSetDevicePath(descriptor_.get(), path);
        if (found->SerialNumber) DescriptorSetSerialNumber(descriptor_.get(), found->SerialNumber);
        descriptor_->UsbProductIdNumber = found->UsbProductIdNumber;
    }

    // The driver's own path of the bridge the device path names.
    std::unique_ptr<platform::DriverBackend> backend = platform::MakeDriverBackend();
    std::string backendPath;
    if (backend) {
        std::vector<platform::DriverDeviceInfo> devices;
        if (backend->Enumerate(devices).Ok()) {
            for (const auto& info : devices)
                if (SameDevicePath(DriverBridgeDevicePath(info, kInterfaceGuid), path)) backendPath = info.path;
        }
    }
    std::unique_ptr<platform::DriverDevice> opened;
    if (backendPath.empty() || !backend->Open(backendPath, true, opened).Ok()) {
        std::lock_guard lock(descriptorMutex_);
        DescriptorSetDevicePath(descriptor_.get(), "");
        SetLastErrorText(kDriverOpenFailed);
        return EErrorNoUsb;
    }
    std::shared_ptr<platform::DriverDevice> dev(std::move(opened));
    uint8_t query = 0;
    dev->Ioctl(platform::kDriverIoctlDeviceQuery, {}, {&query, 1});  // the driver expects it; its answer is unused

    for (const char* pipe : {platform::kDriverPipeIn, platform::kDriverPipeOut}) {
        if (!dev->OpenPipe(pipe).Ok()) {
            SetLastErrorText(std::string("Failed to open USB pipe") + path + "\\" + pipe);
            forget();
            dev->Close();
            return EErrorNoUsb;
        }
    }
    UpdateLineTerminator(dev.get());

    // Without interrupt data no unsolicited line would ever arrive: an interrupt
    // connect that fails fails the open.
    deviceGone_.store(false);
    dev->SetEventHandler([this](const platform::DriverEvent& event) { OnDriverEvent(event); });
    if (!dev->ConnectInterrupt().Ok()) {
        dev->SetEventHandler(nullptr);
        dev->Close();
        SetLastErrorText("Interrupt endpoint pipe connect failed");
        return EErrorInterruptEndpointConnectFailed;
    }
    {
        std::lock_guard lock(deviceMutex_);
        device_ = dev;
        interruptConnected_ = true;
        SetDeviceHandle(++nextDeviceHandle_);
    }
    const EError rc = SyncDelivery();
    if (rc != ESuccess) {
        CloseDevice();
        return rc;
    }
    return ESuccess;
}

void CUsb::CloseDevice() {
    std::lock_guard device(deviceLock_);
    std::shared_ptr<platform::DriverDevice> dev;
    bool connected;
    {
        std::lock_guard lock(deviceMutex_);
        dev.swap(device_);
        connected = interruptConnected_;
        interruptConnected_ = false;
        SetDeviceHandle(0);
    }
    SyncDelivery();
    if (!dev) return;
    if (connected && !dev->Ioctl(platform::kDriverIoctlInterruptDisconnect, {}, {}).Ok())
        SetLastErrorText("Interrupt endpoint pipe disconnect error");
    dev->SetEventHandler(nullptr);
    // Ends the transfers in flight; their callers hold the device until they return.
    dev->Close();
}

EError CUsb::UpdateLineTerminator(platform::DriverDevice* device) {
    if (!device) {
        SetLastErrorText(kNotOpened);
        return EErrorNoUsb;
    }
    // Older drivers give only the first 128 or 120 bytes of the record.
    for (uint32_t size : {132u, 128u, 120u}) {
        tIdentify record{};
        static_assert(sizeof(record) == 132, "the driver's identify record is 132 bytes");
        const platform::DriverResult r =
            device->Ioctl(platform::kDriverIoctlIdentify, {}, {reinterpret_cast<uint8_t*>(&record), size});
        if (!r.Ok() || r.length != size) continue;
        CTplxStreamBase::SetCachedIdentify(&record);
        const bool nul = record.bridgeType == 16 && record.firmwareMajor == 0 && record.firmwareMinor < 20;
        SetLineTerminator(nul ? '\0' : '\n');
        return ESuccess;
    }
    SetLastErrorText("DeviceIoctl Identify failed");
    return EErrorUsbCtrlEndPointFailed;
}

void CUsb::SetCachedIdentify(const tIdentify* identify) {
    CTplxStreamBase::SetCachedIdentify(identify);
    // The cached record stays the driver's own.
    UpdateLineTerminator(CurrentDevice().get());
}

// ---- arrival and removal ------------------------------------------------------------

void CUsb::OnDeviceRemoval(const std::string& path) {
    if (!SameDevicePath(path, DevicePath())) return;
    CloseDevice();
    if (StreamDeviceCallback callback = removalCallback_.load()) callback();
}

void CUsb::OnDeviceArrival(const std::string& path) {
    if (IsConnected()) return;
    if (!SameDevicePath(path, DevicePath())) {
        // Another path: taken only when it is the one driver bridge present and,
        // when the stream knows its bridge's serial number, that bridge (on
        // another port). A stream never moves to a different bridge: the module
        // behind it would not be the one its caller is working on.
        CTplxControllerList list;
        EnumerateDevices(list);
        if (list.RecordCount() != 1) return;
        const TplxControllerDescriptor* only = list.GetRecord(0);
        std::lock_guard lock(descriptorMutex_);
        const char* own = descriptor_->SerialNumber;
        if (own != nullptr && *own != '\0') {
            if (only == nullptr || only->SerialNumber == nullptr || std::string(own) != only->SerialNumber) return;
            DescriptorSetDevicePath(descriptor_.get(), "");
        } else {
            DescriptorClearStrings(descriptor_.get());
        }
    }
    OpenDevice();
    if (StreamDeviceCallback callback = arrivalCallback_.load()) callback();
}

void CUsb::SetDeviceRemovalCallback(StreamDeviceCallback callback) {
    removalCallback_.store(callback);
}

void CUsb::SetDeviceArrivalCallback(StreamDeviceCallback callback) {
    arrivalCallback_.store(callback);
}

// ---- pipes ------------------------------------------------------------------------------

EError CUsb::Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesRead) bytesRead = &local;
    *bytesRead = 0;
    const std::shared_ptr<platform::DriverDevice> dev = CurrentDevice();
    if (!dev) {
        SetLastErrorText("USB Read Pipe is not opened");
        return EErrorNoUsb;
    }
    if (!buffer && size != 0) return EErrorInvalidParameter;
    uint32_t ask = size;
    if (OldFirmware() ? size < kBulkPayload : size % kBulkPayload != 0 || size == 0) {
        SetLastErrorText("You have to read multiples of m_nBulkPayLoad from the read BulkEndPoint");
        return EErrorUsbReadFailed;
    }
    if (OldFirmware()) ask = kBulkPayload;  // old bridges answer one packet per read

    const uint64_t start = platform::TickCount64();
    auto left = [&]() -> uint32_t {
        if (timeoutMs == kDriverWaitForever) return kDriverWaitForever;
        const uint64_t elapsed = platform::TickCount64() - start;
        return elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed);
    };
    for (;;) {
        if (abort_->IsSet()) {
            abort_->Reset();
            return EErrorUsbReadAborted;
        }
        const platform::DriverResult r =
            dev->Read({static_cast<uint8_t*>(buffer), ask}, std::min(left(), kDriverAbortPollMs));
        if (r.Ok() && r.length > 0) {
            *bytesRead = static_cast<uint32_t>(std::min<size_t>(r.length, ask));
            TraceReadData(StreamName().c_str(), buffer, *bytesRead);
            return ESuccess;
        }
        switch (r.status) {
            case platform::DriverStatus::kOk:
                if (left() == 0) return EErrorReadTimeout;
                continue;
            case platform::DriverStatus::kTimedOut:
                if (left() == 0) {
                    SetLastErrorText("Read timed out");
                    return EErrorReadTimeout;
                }
                continue;
            case platform::DriverStatus::kCancelled:
                if (abort_->IsSet()) {
                    abort_->Reset();
                    return EErrorUsbReadAborted;
                }
                if (CurrentDevice() != dev) break;  // closed under the read
                if (left() == 0) return EErrorReadTimeout;
                continue;
            default:
                break;
        }
        // The device went away under the read: say so at once, so that a request
        // waiting for its reply ends now instead of at its time-out.
        SetLastErrorText("Read failed");
        return r.status == platform::DriverStatus::kDisconnected || CurrentDevice() != dev ? EErrorStreamDisconnected
                                                                                             : EErrorUsbReadFailed;
    }
}

EError CUsb::Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesWritten) bytesWritten = &local;
    *bytesWritten = 0;
    const std::shared_ptr<platform::DriverDevice> dev = CurrentDevice();
    if (!dev) {
        SetLastErrorText("USB Write Pipe is not opened");
        return EErrorNoUsb;
    }
    if (!data || count == 0) return count == 0 ? ESuccess : EErrorInvalidParameter;
    const platform::DriverResult r = dev->Write({static_cast<const uint8_t*>(data), count}, timeoutMs);
    if (r.Ok()) {
        *bytesWritten = static_cast<uint32_t>(std::min<size_t>(r.length, count));
        TraceWrittenData(StreamName().c_str(), data, *bytesWritten);
        return ESuccess;
    }
    if (r.status == platform::DriverStatus::kTimedOut) {
        dev->CancelPipe(platform::kDriverPipeOut);
        SetLastErrorText("Write timed out");
        return EErrorWriteTimeout;
    }
    SetLastErrorText("Write failed");
    return EErrorUsbWriteFailed;
}

// ---- notifications ------------------------------------------------------------------------

EError CUsb::SetStreamNotification(StreamNotificationCallback callback, void* context) {
    notices_.Set(callback, context);
    const EError rc = SyncDelivery();
    // The callback replaced is not running any more once this returns (unless the
    // caller is that callback itself).
    Notifier().WaitIdle(this);
    return rc;
}

EError CUsb::SyncDelivery() {
    WinUsbEventDispatcher& notifier = Notifier();
    std::unique_lock lock(deliveryMutex_, std::defer_lock);
    if (notifier.OnDispatcherThread()) {
        // A callback changing its own stream: another thread holding the lock may
        // wait for this very delivery, and settles the state itself.
        if (!lock.try_lock()) return ESuccess;
    } else {
        lock.lock();
    }
    const bool wanted = notices_.IsSet() && IsConnected();
    if (registered_ && !wanted) {
        notifier.Unregister(this);
        registered_ = false;
    }
    if (!wanted || registered_) return ESuccess;
    const EError rc = notifier.Register(this);
    if (rc != ESuccess) return rc;
    registered_ = true;
    // Data and texts that came before the registration go out now.
    notifier.SignalPushed(this);
    return ESuccess;
}

EError CUsb::PushEventPacket(const char* text) {
    if (!IsConnected()) return EErrorUsbFailure;
    const EError rc = CTplxStreamBase::PushEventPacket(text);
    if (rc == ESuccess) Notifier().SignalPushed(this);
    return rc;
}

void CUsb::OnDriverEvent(const platform::DriverEvent& event) {
    // The backend's thread: queue and wake the notification thread, nothing more.
    if (event.kind == platform::DriverEvent::Kind::kInterrupt) {
        interruptWaiting_.store(true);
    } else if (event.kind == platform::DriverEvent::Kind::kCustom) {
        std::lock_guard lock(eventsMutex_);
        events_.push_back(event);
    } else {
        deviceGone_.store(true);  // the arrival and removal handling comes separately
        return;
    }
    Notifier().SignalPushed(this);
}

void CUsb::OnUnsolicitedChunk(std::span<const uint8_t> bytes) {
    DeliverText(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void CUsb::OnPushedPackets() {
    // Interrupt data the driver signalled.
    if (interruptWaiting_.exchange(false)) {
        if (auto dev = CurrentDevice()) {
            uint8_t block[kInterruptBlock];
            const platform::DriverResult r = dev->Ioctl(platform::kDriverIoctlInterruptRead, {}, block);
            if (r.Ok())
                DeliverText(reinterpret_cast<const char*>(block), r.length);
            else
                SetLastErrorText("Interrupt endpoint pipe read failed");
        }
    }
    // The driver's custom events, in the order they came.
    for (;;) {
        platform::DriverEvent event;
        {
            std::lock_guard lock(eventsMutex_);
            if (events_.empty()) break;
            event = std::move(events_.front());
            events_.pop_front();
        }
        if (SameGuid(event.guid, kRemovalRequestGuid))
            notices_.DeliverRemovalRequest();
        else if (SameGuid(event.guid, kEventTextGuid) && !event.data.empty())
            DeliverText(reinterpret_cast<const char*>(event.data.data()), event.data.size());
    }
    // Texts pushed by callers. With the notification switch on the queue is where
    // the records are read from: handing them to the queueing callback would queue
    // them again for ever.
    if (NotificationQueueingOn()) return;
    StreamEventRecord record;
    while (PopEventRecord(&record)) DeliverText(record.text, strnlen(record.text, sizeof(record.text)));
}

void CUsb::DeliverText(const char* bytes, size_t count) {
    if (count == 0) return;
    notices_.DeliverBytes(StreamName(), bytes, count, LineTerminator());
}

// ---- enumeration ------------------------------------------------------------------------------

bool CUsb::EnumerateDevices(CTplxControllerList& list) {
    for (const auto& device : PresentDriverDevices())
        if (!AddUsbBridgeRecord(list, kTypeName, device.serialNumber, device.productId)) break;
    return true;
}
