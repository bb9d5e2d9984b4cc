#include "tplxapi/capture/usb/port.h"

#include <cstdarg>
#include <cstdio>
#include <thread>
#include <vector>

#include "platform/threads/clock.h"
#include "tplxapi/capture/log/event_logger.h"
#include "tplxapi/capture/usb/ftdi_binding.h"
#include "tplxapi/capture/usb/priority.h"
#include "tplxapi/capture/usb/trace_bits.h"

namespace {

constexpr uint32_t kReadWaitMs = 1000;
constexpr uint32_t kDeviceReadTimeoutMs = 1000;
constexpr uint32_t kDeviceWriteTimeoutMs = 200;
constexpr uint8_t kLatencyMs = 10;

}  // namespace

USB_Port::USB_Port() = default;

USB_Port::~USB_Port() {
    close();
    releaseDriver();
}

void USB_Port::setResetCallback(ResetCallback callback, void* context) {
    std::lock_guard lock(lock_);
    resetCallback_ = callback;
    resetContext_ = context;
}

bool USB_Port::setBufferSize(size_t size) {
    ahead_.Clear();
    if (!ring_.Resize(size)) {
        setErrorText("Cannot allocate a receive buffer of %zu bytes", size);
        return false;
    }
    if (!backend_) backend_ = AcquireCaptureFtdi();
    return backend_ != nullptr;
}

void USB_Port::releaseDriver() {
    if (!backend_) return;
    backend_.reset();
    ReleaseCaptureFtdi();
}

bool USB_Port::isOpen() const {
    return device_ != nullptr;
}

const char* USB_Port::getErrorText() const {
    // The receive thread sets the text too (a failed wake-up write at a reset):
    // the caller gets its own thread's copy, which no other thread changes.
    thread_local std::string copy;
    std::lock_guard lock(lock_);
    copy = errorText_;
    return copy.c_str();
}

bool USB_Port::setErrorText(const char* format, ...) {
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::lock_guard lock(lock_);
    errorText_ = buffer;
    return false;
}

bool USB_Port::openByIndex(int index) {
    std::vector<platform::FtdiDeviceInfo> devices;
    if (!backend_ || index < 0 || !backend_->Enumerate(devices).Ok() || static_cast<size_t>(index) >= devices.size() ||
        !OpenDevice(devices[static_cast<size_t>(index)].path)) {
        return setErrorText("Error opening the USB device ID=%d", index);
    }
    return true;
}

bool USB_Port::openByDescription(const char* description) {
    const std::string wanted = description ? description : "";
    std::vector<platform::FtdiDeviceInfo> devices;
    if (backend_ && backend_->Enumerate(devices).Ok()) {
        for (const auto& info : devices) {
            if (info.description && *info.description == wanted) {
                if (OpenDevice(info.path)) return true;
                break;
            }
        }
    }
    return setErrorText("Error opening the USB device: %s", wanted.c_str());
}

bool USB_Port::OpenDevice(const std::string& path) {
    if (device_ || thread_.Joinable()) close();
    std::unique_ptr<platform::FtdiDevice> device;
    if (!backend_->Open(path, device).Ok() || !device) return false;
    device->Purge(platform::kFtdiPurgeReceive);
    ring_.Clear();
    ahead_.Clear();
    device->SetFlowControl(platform::FtdiFlowControl::kRtsCts);
    device->SetLatencyTimer(kLatencyMs);
    if (!device->SetTimeouts(kDeviceReadTimeoutMs, kDeviceWriteTimeoutMs).Ok()) {
        device->Close();
        setErrorText("Error setting timeouts for the USB device");
        return false;
    }
    device_ = std::move(device);
    // Received-character notification is the FTDI layer's own WaitForData: nothing
    // to register. The thread is made now and held until start.
    resume_.Reset();
    running_ = true;
    if (!thread_.Start([this] { ReceiveReadThreadRun(); }, "capture-rx")) {
        running_ = false;
        device_->Close();
        device_.reset();
        setErrorText("Failed to create receiving thread");
        return false;
    }
    readThreadRaised_ = true;
    clientThread_ = platform::CurrentThreadId();
    clientThreadRaised_ = false;
    return true;
}

bool USB_Port::WaitForThread(uint64_t reset) {
    uint64_t deadline = platform::TickCount64() + kThreadWaitMs;
    for (;;) {
        // A reset is known done by its number, whoever took its signal.
        if (reset != 0 && resetsDone_.load() >= reset) return true;
        const bool signalled = started_.Wait(50);
        if (reset == 0 ? signalled : resetsDone_.load() >= reset) return true;
        if (!running_ || !thread_.Joinable() || thread_.Finished()) {
            return setErrorText("The receive thread is not running");
        }
        const uint64_t now = platform::TickCount64();
        // The thread is resetting the device, a bounded piece of work: the wait
        // for it is counted from when it ends, not given up in its middle.
        if (resetting_) deadline = now + kThreadWaitMs;
        if (now >= deadline) return setErrorText("The receive thread did not answer");
    }
}

bool USB_Port::start() {
    if (!running_ || !thread_.Joinable()) return setErrorText("The receive thread is not running");
    resume_.Set();
    return WaitForThread();
}

bool USB_Port::clear() {
    if (!running_ || !thread_.Joinable() || !resume_.IsSet()) return setErrorText("The receive thread is not running");
    clearAsked_ = true;
    return WaitForThread(RequestReset("USB_Port::clear()"));
}

uint64_t USB_Port::RequestReset(const char* reason) {
    uint64_t number;
    {
        std::lock_guard lock(lock_);
        resetReason_ = reason;
        number = ++resetsAsked_;
    }
    resetRequest_ = true;
    // Wakes a receive thread waiting for room in a full ring.
    spaceAvailable_.Set();
    return number;
}

void USB_Port::close() {
    running_ = false;
    resume_.Set();
    spaceAvailable_.Set();
    if (thread_.Joinable()) thread_.Join();
    if (clientThreadRaised_.exchange(false)) RestoreCaptureThreadPriority(clientThread_, "ClientThread");
    clientThread_ = 0;
    if (device_) {
        device_->Close();
        device_.reset();
    }
}

uint32_t USB_Port::getRxQueue() {
    return device_ ? static_cast<uint32_t>(device_->BytesWaiting()) : 0;
}

int USB_Port::read(uint8_t* out) {
    uint8_t byte = 0;
    ahead_.DropIfStale(discards_.load(std::memory_order_acquire));
    if (!ahead_.Take(byte)) {
        const int result = TakeFromRing(&byte);
        if (result != kPortSuccess) return result;
    }
    if (out) *out = byte;
    if (PortTraceOn(kPortTraceRead)) CaptureLogger().Log("           USB_Port::read: %.2x ", byte);
    return kPortSuccess;
}

int USB_Port::peekAt(size_t offset, uint8_t* out) {
    // Beyond the store the look-ahead could never be had: said at once, not after a wait.
    if (offset >= LookAheadStore::kCapacity) return kPortNoDataRead;
    uint8_t byte = 0;
    for (;;) {
        const uint64_t discards = discards_.load(std::memory_order_acquire);
        ahead_.DropIfStale(discards);
        if (ahead_.At(offset, byte)) break;
        // The bytes looked at leave the ring, so the receive thread can go on filling
        // it however small it is.
        const int result = TakeFromRing(&byte);
        if (result != kPortSuccess) return result;
        ahead_.Append(byte, discards);
    }
    if (out) *out = byte;
    return kPortSuccess;
}

int USB_Port::TakeFromRing(uint8_t* out) {
    uint8_t byte = 0;
    // A byte already waiting is taken without a wait; the event is only for a ring that
    // does not hold it yet.
    bool got = ring_.GetByte(byte);
    if (!got) {
        const uint64_t deadline = platform::TickCount64() + kReadWaitMs;
        while (!got) {
            const uint64_t now = platform::TickCount64();
            if (now >= deadline || !dataAvailable_.Wait(static_cast<uint32_t>(deadline - now))) {
                CaptureLogger().Log("           USB_Port::read: WaitForSingleObject() Timeout");
                std::this_thread::yield();
                return kPortReadTimeout;
            }
            got = ring_.GetByte(byte);
        }
    }
    *out = byte;
    if (!ring_.IsEmpty()) dataAvailable_.Set();
    if (waitingForSpace_ && ring_.Available() * 5 < ring_.Size() * 4) {
        waitingForSpace_ = false;
        spaceAvailable_.Set();
    }
    return kPortSuccess;
}

int USB_Port::readCleared(uint32_t* out) {
    if (out) *out = 0;
    uint8_t byte = 0;
    const int result = read(&byte);
    if (out && result == kPortSuccess) *out = byte;
    return result;
}

int USB_Port::writeBytes(const uint8_t* bytes, size_t length) {
    std::lock_guard lock(writeLock_);
    if (PortTraceOn(kPortTraceWritten)) {
        std::string text = "TX:   ";
        char hex[4];
        for (size_t i = 0; i < length; ++i) {
            std::snprintf(hex, sizeof hex, "%02X ", bytes[i]);
            text += hex;
        }
        CaptureLogger().Log("           USB_Port::writeBytes: %s", text.c_str());
    }
    dataLost_ = false;
    if (!device_ || (length > 0 && bytes == nullptr)) {
        setErrorText("Error while writing in USB_Port::writeBytes() (1)");
        return kPortWriteFailed;
    }
    const platform::FtdiResult result = device_->Write({bytes, length});
    if (!result.Ok() && result.length == 0) {
        setErrorText("Error while writing in USB_Port::writeBytes() (1)");
        return kPortWriteFailed;
    }
    if (result.length != length) {
        setErrorText("Error while writing in USB_Port::writeBytes() (2)");
        return kPortWriteFailed;
    }
    // Taken by the driver is not yet sent: the bytes must have left the converter.
    size_t pending = 0;
    if (!device_->TransmitQueue(pending).Ok()) {
        setErrorText("Error while getting a status in FT_GetStatus()");
        return kPortWriteFailed;
    }
    if (pending != 0) {
        // The command is reported failed, so it must not go out later behind the
        // caller's back (nor hold up the next one): drop what is left of it.
        device_->Purge(platform::kFtdiPurgeTransmit);
        setErrorText("TX Queue is still full");
        return kPortWriteFailed;
    }
    return kPortSuccess;
}
