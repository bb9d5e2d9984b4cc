#include "tplxapi/streams/usb/winusb_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/threads/clock.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/driver_lookup.h"
#include "tplxapi/streams/usb/backend_binding.h"
#include "tplxapi/streams/usb/trace.h"

namespace {

constexpr uint32_t kUsbWaitForever = 0xFFFFFFFFu;
// A blocked bulk read looks at the read-abort signal at least this often, so an
// abort set just before the transfer started is not missed for long.
constexpr uint32_t kAbortPollMs = 200;
constexpr size_t kInterruptChunk = 64;
constexpr const char* kOpenFailed = "Failed to open USB device";
constexpr const char* kInterruptConnectText = "Interrupt endpoint pipe connect failed";

// The parts of a device path "usb#vid_XXXX&pid_YYYY#SERIAL#{guid}".
struct PathParts {
    bool valid = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serial;
};

bool ParseHexField(const std::string& text, const char* key, uint16_t* value) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const size_t at = lower.find(key);
    if (at == std::string::npos) return false;
    uint32_t number = 0;
    size_t i = at + std::strlen(key);
    size_t digits = 0;
    for (; i < lower.size() && digits < 4 && std::isxdigit(static_cast<unsigned char>(lower[i]));
         ++i, ++digits)
        number = number * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(lower[i]))
                                                         ? lower[i] - '0'
                                                         : lower[i] - 'a' + 10);
    if (digits == 0) return false;
    *value = static_cast<uint16_t>(number);
    return true;
}

PathParts ParseDevicePath(const std::string& path) {
    PathParts parts;
    const size_t first = path.find('#');
    if (first == std::string::npos) return parts;
    const size_t second = path.find('#', first + 1);
    if (second == std::string::npos) return parts;
    const size_t third = path.find('#', second + 1);
    if (third == std::string::npos) return parts;
    const std::string ids = path.substr(first + 1, second - first - 1);
    parts.serial = path.substr(second + 1, third - second - 1);
    parts.valid = !parts.serial.empty() && ParseHexField(ids, "vid_", &parts.vendorId) &&
                  ParseHexField(ids, "pid_", &parts.productId);
    return parts;
}

// The backend's own path of the bridge a device path names.
std::string BackendPathOf(platform::UsbBackend& backend, const std::string& devicePath) {
    const PathParts parts = ParseDevicePath(devicePath);
    if (!parts.valid) return {};
    std::vector<platform::UsbDeviceInfo> devices;
    if (!backend.Enumerate(UsbBackendBinding::Instance().BridgeIds(), devices).Ok()) return {};
    for (const auto& device : devices) {
        if (device.vendorId == parts.vendorId && device.productId == parts.productId && device.serialNumber &&
            *device.serialNumber == parts.serial)
            return device.path;
    }
    return {};
}

}  // namespace

CTplxOverWinUsb::CTplxOverWinUsb(const TplxControllerDescriptor* descriptor)
    : CTplxStreamBase(&kInterfaceGuid, descriptor),
      descriptor_(descriptor ? OwnedDescriptor(*descriptor) : OwnedDescriptor()) {
    CTplxStreamBase::SetIStreamTimeoutForBulkEndpoint(kDefaultBulkTimeoutMs);
    SetDriverFileName(kDriverName);
    // The read-abort signal (option 10000) also ends a bulk read under way.
    auto abort = std::make_unique<CancellingReadAbort>([this] { CancelBulkIn(); });
    abort_ = abort.get();
    SetReadAbort(std::move(abort));
}

CTplxOverWinUsb::~CTplxOverWinUsb() {
    CTplxOverWinUsb::Disconnect();
    StopListening();
    notices_.Set(nullptr, nullptr);
    SyncDelivery();
}

std::string CTplxOverWinUsb::DevicePath() {
    std::lock_guard lock(descriptorMutex_);
    return descriptor_->DevicePath ? descriptor_->DevicePath : "";
}

CTplxOverWinUsb::Pipes CTplxOverWinUsb::CurrentPipes() {
    std::lock_guard lock(pipesMutex_);
    return pipes_;
}

bool CTplxOverWinUsb::IsConnected() {
    std::lock_guard lock(pipesMutex_);
    return pipes_.device && pipes_.bulkIn != kNoPipe && pipes_.bulkOut != kNoPipe;
}

void CTplxOverWinUsb::CancelBulkIn() {
    const Pipes pipes = CurrentPipes();
    if (pipes.device && pipes.bulkIn != kNoPipe) pipes.device->CancelEndpoint(pipes.bulkIn);
}

// ---- connection --------------------------------------------------------------------

EError CTplxOverWinUsb::Connect() {
    if (IsConnected()) return ESuccess;
    bool newSession = false;
    {
        std::lock_guard lock(sessionMutex_);
        if (!session_) {
            // One use per session, given back by Disconnect or a failed Connect.
            EError rc = UsbBackendBinding::Instance().Acquire(&backend_);
            if (rc != ESuccess) return rc;
            int32_t type;
            {
                std::lock_guard descriptor(descriptorMutex_);
                type = descriptor_->ConnectionType;
            }
            if (type != 0 && type != eTplxConnectionUsb) {
                backend_.reset();
                UsbBackendBinding::Instance().Release();
                return EErrorInvalidHandle;
            }
            session_ = true;
            newSession = true;
        }
    }
    abort_->Reset();
    if (newSession) StartListening();

    EError rc = OpenDevice(false);
    if (rc != ESuccess) {
        ReleaseSession();
        return rc;
    }

    // Whatever the bridge still had to say belongs to an earlier session. A late
    // answer may still come after the drain: the engine keeps it owed.
    std::vector<char> drain(1024);
    uint32_t count = 0;
    while (Read(drain.data(), static_cast<uint32_t>(drain.size()), &count, kDrainTimeoutMs) == ESuccess) {
    }
    DrainInterruptPipe(CurrentPipes());

    // A stream whose interrupt path cannot start would pass for connected while
    // no attention line ever arrives: fail the connect instead.
    rc = SyncDelivery();
    if (rc == ESuccess) rc = IdentifyThroughEngine();
    if (rc != ESuccess) {
        // A connect that failed leaves the stream unconnected: an open device
        // would pass for connected while no reader collects its replies, and the
        // next Connect would return at once without getting back in step.
        CloseDevice();
        ReleaseSession();
    }
    return rc;
}

void CTplxOverWinUsb::DrainInterruptPipe(const Pipes& pipes) {
    if (!pipes.device || pipes.interrupt == kNoPipe) return;
    {
        std::lock_guard lock(deliveryMutex_);
        if (registered_) return;  // the input stream owns the pipe
    }
    uint8_t chunk[kInterruptChunk];
    for (int i = 0; i < 1024; ++i) {
        const platform::UsbResult result = pipes.device->Read(pipes.interrupt, chunk, kDrainTimeoutMs);
        if (!result.Ok() || result.length == 0) break;
    }
}

void CTplxOverWinUsb::ReleaseSession() {
    std::shared_ptr<platform::UsbBackend> backend;
    {
        std::lock_guard lock(sessionMutex_);
        if (!session_) return;
        session_ = false;
        backend.swap(backend_);
    }
    StopListening();
    backend.reset();
    UsbBackendBinding::Instance().Release();
}

void CTplxOverWinUsb::Disconnect() {
    bool inSession;
    {
        std::lock_guard lock(sessionMutex_);
        inSession = session_;
    }
    // A stream whose device went away is still in its session: it gives the
    // listener and its USB use back here as well.
    if (!inSession && !IsConnected()) return;
    SetStreamNotification(nullptr, nullptr);
    abort_->Set();
    {
        std::lock_guard lock(descriptorMutex_);
        DescriptorClearStrings(descriptor_.get());  // a later Connect takes the first bridge found
    }
    // No arrival may re-open the device once it is closed.
    StopListening();
    CloseDevice();
    ReleaseSession();
}

EError CTplxOverWinUsb::OpenDevice(bool deliver) {
    std::lock_guard device(deviceLock_);
    std::shared_ptr<platform::UsbBackend> backend;
    {
        std::lock_guard lock(sessionMutex_);
        backend = backend_;
    }
    std::string path;
    std::string serial;
    bool hasSerial;
    {
        std::lock_guard lock(descriptorMutex_);
        path = descriptor_->DevicePath ? descriptor_->DevicePath : "";
        hasSerial = descriptor_->SerialNumber != nullptr;
        if (hasSerial) serial = descriptor_->SerialNumber;
    }
    if (path.empty()) {
        OwnedDescriptor found;
        if (!FindDeviceByInterfaceGuid(kInterfaceGuid, hasSerial ? serial.c_str() : nullptr, found.get())) {
            {
                std::lock_guard lock(descriptorMutex_);
                DescriptorClearStrings(descriptor_.get());
            }
            SetLastErrorText(kOpenFailed);
            return EErrorNoUsb;
        }
        std::lock_guard lock(descriptorMutex_);
        path = found->DevicePath;
        DescriptorSetDevicePath(descriptor_.get(), path);
        if (found->SerialNumber) DescriptorSetSerialNumber(descriptor_.get(), found->SerialNumber);
        descriptor_->UsbProductIdNumber = found->UsbProductIdNumber;
    }
    if (CurrentPipes().device) return ESuccess;

    auto fail = [&]() {
        {
            std::lock_guard lock(descriptorMutex_);
            DescriptorSetDevicePath(descriptor_.get(), "");
        }
        SetLastErrorText(kOpenFailed);
        return EErrorNoUsb;
    };
    if (!backend) return fail();
    const std::string backendPath = BackendPathOf(*backend, path);
    if (backendPath.empty()) return fail();
    std::unique_ptr<platform::UsbDevice> opened;
    const platform::UsbResult openResult = backend->Open(backendPath, opened);
    // The port it is plugged in is where every process reaches the bridge; a
    // claim refused for another opener says so, for the caller to tell "in use".
    SetModuleLocation("usb " + backendPath, openResult.status == platform::UsbStatus::kBusy);
    if (!openResult.Ok() || !opened) return fail();

    Pipes pipes;
    pipes.device = std::shared_ptr<platform::UsbDevice>(std::move(opened));
    const auto& endpoints = pipes.device->Endpoints();
    for (size_t i = 0; i < std::min<size_t>(endpoints.size(), 3); ++i) {
        const platform::UsbEndpointInfo& endpoint = endpoints[i];
        if (endpoint.type == platform::UsbTransferType::kBulk) {
            (endpoint.IsIn() ? pipes.bulkIn : pipes.bulkOut) = endpoint.address;
        } else if (endpoint.type == platform::UsbTransferType::kInterrupt && endpoint.IsIn()) {
            pipes.interrupt = endpoint.address;
        }
    }
    // Without both bulk pipes the device is of no use: say so now rather than
    // through the first failing write.
    if (pipes.bulkIn == kNoPipe || pipes.bulkOut == kNoPipe) {
        pipes.device->Close();
        return fail();
    }
    {
        std::lock_guard lock(pipesMutex_);
        pipes_ = pipes;
    }
    gone_ = false;
    SetDeviceHandle(++nextDeviceHandle_);
    if (deliver) {
        EError rc = SyncDelivery();
        if (rc != ESuccess) return rc;
    }
    return ESuccess;
}

void CTplxOverWinUsb::CloseDevice() {
    Pipes old;
    {
        std::lock_guard device(deviceLock_);
        std::lock_guard lock(pipesMutex_);
        old = pipes_;
        pipes_ = Pipes{};
    }
    if (!old.device) return;
    gone_ = true;
    SetDeviceHandle(0);
    // Not under the device lock: stopping waits for a delivery in flight, whose
    // callback may itself close the stream.
    SyncDelivery();
    // Ends the transfers in flight; a Read or Write still inside holds its own
    // reference, so the object outlives them.
    old.device->Close();
}

// ---- arrival and removal ----------------------------------------------------------

void CTplxOverWinUsb::OnDeviceRemoval(const std::string& path) {
    if (!SameDevicePath(path, DevicePath())) return;
    if (deviceLock_.try_lock()) {
        deviceLock_.unlock();
        CloseDevice();
    }
    if (StreamDeviceCallback callback = removalCallback_.load()) callback();
}

void CTplxOverWinUsb::OnDeviceArrival(const std::string& path) {
    if (deviceLock_.try_lock()) {
        std::lock_guard device(deviceLock_, std::adopt_lock);
        if (!IsConnected()) {
            const std::string own = DevicePath();
            if (SameDevicePath(path, own)) {
                OpenDevice(true);
            } else {
                // Another bridge, or ours on another port. The cached identify
                // record, terminator and name are this bridge's: follow it by its
                // serial number, never move to a different one.
                std::string serial;
                {
                    std::lock_guard lock(descriptorMutex_);
                    if (descriptor_->SerialNumber) serial = descriptor_->SerialNumber;
                }
                const PathParts arrived = ParseDevicePath(path);
                if (!serial.empty() && arrived.valid && arrived.serial == serial) {
                    {
                        std::lock_guard lock(descriptorMutex_);
                        DescriptorSetDevicePath(descriptor_.get(), "");
                    }
                    OpenDevice(true);
                } else {
                    DebugPrint("CTplxOverWinUsb: bridge %s arrived; the stream stays with bridge %s",
                               arrived.valid ? arrived.serial.c_str() : path.c_str(), serial.c_str());
                }
            }
        }
    }
    if (StreamDeviceCallback callback = arrivalCallback_.load()) callback();
}

void CTplxOverWinUsb::SetDeviceRemovalCallback(StreamDeviceCallback callback) {
    removalCallback_.store(callback);
}

void CTplxOverWinUsb::SetDeviceArrivalCallback(StreamDeviceCallback callback) {
    arrivalCallback_.store(callback);
}

// ---- bulk transfers -----------------------------------------------------------------

EError CTplxOverWinUsb::Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesRead) bytesRead = &local;
    *bytesRead = 0;
    const Pipes pipes = CurrentPipes();
    if (!pipes.device || pipes.bulkIn == kNoPipe) {
        SetLastErrorText("USB Read Pipe is not opened");
        return EErrorNoUsb;
    }
    if (!buffer && size != 0) return EErrorInvalidParameter;
    {
        std::lock_guard lock(carryMutex_);
        if (!carry_.empty() && size != 0) {
            const size_t n = std::min<size_t>(size, carry_.size());
            std::memcpy(buffer, carry_.data(), n);
            carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(n));
            *bytesRead = static_cast<uint32_t>(n);
            TraceReadData(StreamName().c_str(), buffer, n);
            return ESuccess;
        }
    }

    // Old bridges answer only reads of exactly one packet; a smaller buffer gets
    // the packet through a bounce buffer, the rest is kept for the next read.
    uint8_t bounce[kBulkPayload];
    uint8_t* target = static_cast<uint8_t*>(buffer);
    uint32_t ask;
    if (OldFirmware()) {
        ask = kBulkPayload;
        if (size < kBulkPayload) target = bounce;
    } else {
        ask = size - size % kBulkPayload;
        if (ask == 0) {
            SetLastErrorText("You have to read multiples of m_nBulkPayLoad from the read BulkEndPoint");
            return EErrorUsbReadFailed;
        }
    }

    const uint64_t start = platform::TickCount64();
    auto left = [&]() -> uint32_t {
        if (timeoutMs == kUsbWaitForever) return kUsbWaitForever;
        const uint64_t elapsed = platform::TickCount64() - start;
        return elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed);
    };
    for (;;) {
        if (abort_->IsSet()) {
            abort_->Reset();
            return EErrorUsbReadAborted;
        }
        // The device left under the read: say so, so that a request waiting for
        // its reply ends now instead of at its time-out.
        if (gone_.load() || CurrentPipes().device != pipes.device) {
            SetLastErrorText("Read failed");
            return EErrorStreamDisconnected;
        }
        const uint32_t remaining = left();
        const uint32_t slice = std::min(remaining, kAbortPollMs);
        const platform::UsbResult result = pipes.device->Read(pipes.bulkIn, {target, ask}, slice);
        if ((result.Ok() || result.status == platform::UsbStatus::kTimedOut) && result.length > 0) {
            const size_t got = std::min<size_t>(result.length, ask);
            if (target == bounce) {
                const size_t n = std::min<size_t>(got, size);
                if (n) std::memcpy(buffer, bounce, n);
                std::lock_guard lock(carryMutex_);
                carry_.assign(bounce + n, bounce + got);
                *bytesRead = static_cast<uint32_t>(n);
            } else {
                *bytesRead = static_cast<uint32_t>(got);
            }
            TraceReadData(StreamName().c_str(), buffer, *bytesRead);
            return ESuccess;
        }
        switch (result.status) {
            case platform::UsbStatus::kOk:
                // A zero-length packet is no answer: read again while time remains.
                if (left() == 0) return EErrorReadTimeout;
                continue;
            case platform::UsbStatus::kTimedOut:
                if (left() == 0) {
                    SetLastErrorText("Read timed out");
                    return EErrorReadTimeout;
                }
                continue;
            case platform::UsbStatus::kCancelled:
                if (abort_->IsSet()) {
                    abort_->Reset();
                    return EErrorUsbReadAborted;
                }
                if (gone_.load()) {
                    SetLastErrorText("Read failed");
                    return EErrorStreamDisconnected;
                }
                if (left() == 0) return EErrorReadTimeout;
                continue;
            case platform::UsbStatus::kDisconnected:
                SetLastErrorText("Read failed");
                return EErrorStreamDisconnected;
            default:
                break;
        }
        SetLastErrorText("Read failed");
        return EErrorUsbReadFailed;
    }
}

EError CTplxOverWinUsb::Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesWritten) bytesWritten = &local;
    *bytesWritten = 0;
    SetLastErrorText("");
    const Pipes pipes = CurrentPipes();
    if (!pipes.device || pipes.bulkOut == kNoPipe) {
        SetLastErrorText("Write failed");
        return EErrorNoUsb;
    }
    if (!data && count != 0) return EErrorInvalidParameter;
    const platform::UsbResult result =
        pipes.device->Write(pipes.bulkOut, {static_cast<const uint8_t*>(data), count}, timeoutMs);
    if (result.Ok()) {
        *bytesWritten = static_cast<uint32_t>(std::min<size_t>(result.length, count));
        TraceWrittenData(StreamName().c_str(), data, *bytesWritten);
        return ESuccess;
    }
    SetLastErrorText("Write failed");
    if (result.status == platform::UsbStatus::kTimedOut) {
        pipes.device->CancelEndpoint(pipes.bulkOut);
        return EErrorWriteTimeout;
    }
    return EErrorUsbWriteFailed;
}

// ---- identify, options and events ---------------------------------------------------

void CTplxOverWinUsb::SetCachedIdentify(const tIdentify* identify) {
    CTplxStreamBase::SetCachedIdentify(identify);
    UpdateLineTerminator();
}

void CTplxOverWinUsb::UpdateLineTerminator() {
    const tIdentify* record = GetCachedIdentify();
    const bool nul = record->bridgeType == 16 && record->firmwareMajor == 0 && record->firmwareMinor < 20;
    SetLineTerminator(nul ? '\0' : '\n');
}

EError CTplxOverWinUsb::OnGetStreamOption(uint32_t id, uintptr_t* result) {
    if (id == kOptionInterruptState) {
        const int32_t state = interruptState_.load();
        if (result) *result = static_cast<uintptr_t>(static_cast<uint32_t>(state));
        return static_cast<EError>(state);
    }
    return CTplxStreamBase::OnGetStreamOption(id, result);
}

EError CTplxOverWinUsb::PushEventPacket(const char* text) {
    if (!CurrentPipes().device) return EErrorUsbFailure;
    const EError rc = CTplxStreamBase::PushEventPacket(text);
    if (rc == ESuccess) WinUsbEventDispatcher::Instance().SignalPushed(this);
    return rc;
}

// ---- unsolicited lines ----------------------------------------------------------------

EError CTplxOverWinUsb::SetStreamNotification(StreamNotificationCallback callback, void* context) {
    notices_.Set(callback, context);
    // A callback set before Connect takes effect when the device opens.
    const EError rc = IsConnected() || !callback ? SyncDelivery() : ESuccess;
    // The callback replaced is not running any more once this returns.
    WinUsbEventDispatcher::Instance().WaitIdle(this);
    return rc;
}

EError CTplxOverWinUsb::SyncDelivery() {
    WinUsbEventDispatcher& dispatcher = WinUsbEventDispatcher::Instance();
    std::unique_lock lock(deliveryMutex_, std::defer_lock);
    if (dispatcher.OnDispatcherThread()) {
        // A callback changing its own stream: another thread that holds the lock
        // may be waiting for this very delivery. It settles the state itself.
        if (!lock.try_lock()) return ESuccess;
    } else {
        lock.lock();
    }
    const Pipes pipes = CurrentPipes();
    const bool wanted = notices_.IsSet() && pipes.device != nullptr;
    if (registered_ && (!wanted || deliveryDevice_ != pipes.device)) {
        deliveryDevice_->StopInputStream(deliveryPipe_);
        dispatcher.Unregister(this);
        deliveryDevice_.reset();
        deliveryPipe_ = kNoPipe;
        registered_ = false;
        interruptState_ = kInterruptIdle;
    }
    if (!wanted || registered_) return ESuccess;

    if (pipes.interrupt == kNoPipe) {
        interruptState_ = kInterruptFailed;
        SetLastErrorText(kInterruptConnectText);
        return EErrorInterruptEndpointConnectFailed;
    }
    EError rc = dispatcher.Register(this);
    if (rc != ESuccess) return rc;
    interruptState_ = kInterruptPending;
    const platform::UsbResult started = pipes.device->StartInputStream(
        pipes.interrupt, kInterruptChunk,
        [this](const platform::UsbResult& result, std::span<const uint8_t> data) {
            OnInterruptCompletion(result, data);
        });
    if (!started.Ok()) {
        dispatcher.Unregister(this);
        interruptState_ = kInterruptFailed;
        SetLastErrorText(kInterruptConnectText);
        return EErrorInterruptEndpointConnectFailed;
    }
    deliveryDevice_ = pipes.device;
    deliveryPipe_ = pipes.interrupt;
    registered_ = true;
    // Texts pushed before the delivery started go out now.
    if (EventCount() != 0) dispatcher.SignalPushed(this);
    return ESuccess;
}

void CTplxOverWinUsb::OnInterruptCompletion(const platform::UsbResult& result,
                                            std::span<const uint8_t> data) {
    // The backend's event thread: queue and wake, nothing more.
    if (result.Ok()) {
        interruptState_ = kInterruptPending;
        if (!data.empty()) WinUsbEventDispatcher::Instance().QueueChunk(this, data);
        return;
    }
    // Other failures are re-armed by the backend; the state shows the failure
    // until the next read completes.
    interruptState_ = kInterruptFailed;
}

void CTplxOverWinUsb::OnUnsolicitedChunk(std::span<const uint8_t> bytes) {
    DeliverUnsolicitedData(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void CTplxOverWinUsb::OnPushedPackets() {
    // With the notification switch on, the queue is where the records are read
    // from: handing them to the queueing callback would queue them again for ever.
    if (NotificationQueueingOn()) return;
    StreamEventRecord record;
    while (PopEventRecord(&record))
        DeliverUnsolicitedData(record.text, strnlen(record.text, sizeof(record.text)));
}

void CTplxOverWinUsb::DeliverUnsolicitedData(const char* bytes, size_t count) {
    notices_.DeliverBytes(StreamName(), bytes, count, LineTerminator());
}

// ---- enumeration ------------------------------------------------------------------------

bool CTplxOverWinUsb::EnumerateDevices(CTplxControllerList& list) {
    std::shared_ptr<platform::UsbBackend> backend = UsbBackendBinding::Instance().Peek();
    if (!backend) return false;
    std::vector<platform::UsbDeviceInfo> devices;
    if (!backend->Enumerate(UsbBackendBinding::Instance().BridgeIds(), devices).Ok()) return false;
    for (const auto& device : devices)
        if (!AddUsbBridgeRecord(list, kTypeName, device.serialNumber, device.productId)) break;
    return true;
}
