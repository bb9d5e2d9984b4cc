/*
 * Finds, opens and sets up an FTDI serial converter and moves bytes through it. Connect makes a
 * backend, lets OpenMatching choose a converter and Configure set its line, and only then stores
 * it in device_, so other threads never see one half set up. Read and Write work on their own
 * shared reference to the device, which lets Disconnect close it while they run. The descriptor,
 * the device pointer and the link each have a mutex, and the code here never takes one of these
 * while holding another.
 */
#include "tplxapi/streams/ftdi/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/streams/read_abort_eventfd.h"
#include "tplxapi/streams/usb/trace.h"

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;

std::mutex& MakerMutex() {
    static std::mutex mutex;
    return mutex;
}

FtdiBackendMaker& TheMaker() {
    static FtdiBackendMaker maker = nullptr;
    return maker;
}

// Copies the maker under the lock but calls it outside, so a slow maker does not hold up
// SetBackendMaker. The result is null when no maker is set.
std::unique_ptr<platform::FtdiBackend> MakeBackend() {
    FtdiBackendMaker maker;
    {
        std::lock_guard lock(MakerMutex());
        maker = TheMaker();
    }
    return maker ? maker() : nullptr;
}

bool IsVexlo(const platform::FtdiDeviceInfo& info) {
    return info.description && *info.description == VexloStream::kDescription;
}

}  // namespace

// Time-outs and cancelled waits have no case of their own and would come out as
// EErrorStreamLibrary, so Read and Write test for them before calling this.
EError FtdiStatusToError(platform::FtdiStatus status) {
    switch (status) {
        case platform::FtdiStatus::kOk: return ESuccess;
        case platform::FtdiStatus::kNotFound:
        case platform::FtdiStatus::kDisconnected:
        case platform::FtdiStatus::kInvalidArgument:
        case platform::FtdiStatus::kIoError: return EErrorUsbFailure;
        default: return EErrorStreamLibrary;
    }
}

void VexloStream::SetBackendMaker(FtdiBackendMaker maker) {
    std::lock_guard lock(MakerMutex());
    TheMaker() = maker;
}

VexloStream::VexloStream(const TplxControllerDescriptor* descriptor)
    : CTplxStreamBase(&kInterfaceGuid, descriptor) {
    if (descriptor) descriptor_ = OwnedDescriptor(*descriptor);
}

// A virtual call in a destructor reaches this class's own Disconnect, so the device is closed
// while the members are still alive.
VexloStream::~VexloStream() {
    Disconnect();
}

std::shared_ptr<platform::FtdiDevice> VexloStream::Device() {
    std::lock_guard lock(deviceMutex_);
    return device_;
}

bool VexloStream::IsConnected() {
    return Device() != nullptr;
}

bool VexloStream::EnumerateDevices(CTplxControllerList& list) {
    auto backend = MakeBackend();
    if (!backend) return false;
    std::vector<platform::FtdiDeviceInfo> devices;
    if (!backend->Enumerate(devices).Ok()) return false;
    for (const auto& device : devices) {
        if (!IsVexlo(device)) continue;
        TplxControllerDescriptor* record = list.AddDescriptor();
        if (!record) break;
        // The index is the record's place in the whole list, not among the converters: with two
        // USB bridges already listed, the first converter gets 2.
        record->Index = static_cast<int32_t>(list.RecordCount() - 1);
        record->ConnectionType = eTplxConnectionFtdi;
        DescriptorSetTypeName(record, kDescription);
        record->LocationId = device.locationId;
        if (device.serialNumber) DescriptorSetSerialNumber(record, *device.serialNumber);
        DescriptorSetDevicePath(record, device.path);
        record->UsbProductIdNumber = device.productId;
    }
    return true;
}

// Chooses by location if the descriptor has one, else by serial number, else takes the first
// "Vexlo" converter that opens. A descriptor of connection type 0 is turned into an FTDI one, and
// its location is not used. What the search needs is copied out first, so the descriptor lock is
// not held while devices are listed and opened.
EError VexloStream::OpenMatching(platform::FtdiBackend& backend, std::unique_ptr<platform::FtdiDevice>& out) {
    uint32_t location = 0;
    std::string serial;
    bool hasSerial = false;
    {
        std::lock_guard lock(descriptorMutex_);
        TplxControllerDescriptor* d = descriptor_.get();
        switch (d->ConnectionType) {
            case 0:
                d->ConnectionType = eTplxConnectionFtdi;
                DescriptorSetTypeName(d, kDescription);
                break;
            case eTplxConnectionFtdi: location = d->LocationId; break;
            default: return EErrorInvalidHandle;
        }
        if (d->SerialNumber && *d->SerialNumber) {
            serial = d->SerialNumber;
            hasSerial = true;
        }
    }
    std::vector<platform::FtdiDeviceInfo> devices;
    if (!backend.Enumerate(devices).Ok()) return EErrorNoUsb;
    for (const auto& device : devices) {
        if (!IsVexlo(device)) continue;
        if (location != 0) {
            // A location decides alone; the serial number is not compared. A converter that fails
            // to open is passed over like one that does not match.
            if (device.locationId != location || !backend.Open(device.path, out).Ok()) continue;
            return ESuccess;
        }
        if (!hasSerial) {
            if (backend.Open(device.path, out).Ok()) return ESuccess;
            continue;
        }
        const bool same = device.serialNumber && *device.serialNumber == serial;
        // The size counts every FTDI converter, whatever its description. If serial "A" is wanted
        // and the sole converter is a "Vexlo" with serial "B", it is taken; add a second converter
        // of another kind and "B" is skipped.
        if (!same && devices.size() != 1) continue;
        // With a single converter in the system, the bridge behind it is taken
        // whatever serial number the descriptor names.
        if (!same)
            DebugPrint("VexloStream::Connect: the only FTDI converter has serial number %s, not %s\r\n",
                       device.serialNumber ? device.serialNumber->c_str() : "(none)", serial.c_str());
        // Once a serial number has settled the choice, a failed open ends the search instead of
        // trying the next converter.
        return backend.Open(device.path, out).Ok() ? ESuccess : EErrorNoUsb;
    }
    return EErrorNoUsb;
}

EError VexloStream::Configure(platform::FtdiDevice& device) {
    uint32_t timeout;
    {
        std::lock_guard lock(linkMutex_);
        timeout = linkTimeoutMs_;
    }
    // Every setting counts: a converter left at other line settings would only
    // garble the bridge's lines. The first failure ends the set-up.
    auto fail = [&](const char* what, const platform::FtdiResult& r) {
        SetLastErrorText(std::string("Setting the ") + what + " of the FTDI converter failed: " +
                         platform::FtdiStatusName(r.status));
        return FtdiStatusToError(r.status);
    };
    platform::FtdiResult r = device.SetTimeouts(timeout, timeout);
    if (!r.Ok()) return fail("time-outs", r);
    r = device.SetLineProperties({8, 1, platform::FtdiParity::kNone});
    if (!r.Ok()) return fail("line properties", r);
    r = device.SetBaudRate(kBaudRate);
    if (!r.Ok()) return fail("baud rate", r);
    r = device.SetFlowControl(platform::FtdiFlowControl::kXonXoff, kXon, kXoff);
    if (!r.Ok()) return fail("flow control", r);
    // Only speed is at stake here: a converter that refuses keeps its default.
    const platform::FtdiResult latency = device.SetLatencyTimer(kLatencyTimerMs);
    if (!latency.Ok())
        DebugPrint("VexloStream::Connect: latency timer not set: %s\r\n", platform::FtdiStatusName(latency.status));
    return ESuccess;
}

EError VexloStream::Connect() {
    SetLastErrorText("");
    if (IsConnected()) return ESuccess;
    auto backend = MakeBackend();
    if (!backend) {
        SetLastErrorText("Runtime library ftd2xx.dll not found");
        return EErrorResourceAllocationFailure;
    }
    std::unique_ptr<platform::FtdiDevice> opened;
    EError rc = OpenMatching(*backend, opened);
    if (rc != ESuccess) return rc;
    rc = Configure(*opened);
    if (rc != ESuccess) {
        opened->Close();
        return rc;
    }
    // Made at the first successful set-up and kept for later connects. The raw pointer must be
    // taken before the move, which leaves the local one empty; the base owns the object from then
    // on.
    if (!abort_) {
        auto abort = std::make_unique<EventFdReadAbort>();
        abort_ = abort.get();
        SetReadAbort(std::move(abort));
    }
    // An abort left from the engine's last stop must not cut the new link's reads short.
    abort_->Reset();
    const platform::FtdiDeviceInfo& info = opened->Info();
    {
        // Records which converter was really opened. A later Connect on this stream therefore
        // looks for the same location, if it is not 0, even when the caller first named none.
        std::lock_guard lock(descriptorMutex_);
        TplxControllerDescriptor* d = descriptor_.get();
        DescriptorSetDevicePath(d, info.path);
        if (info.serialNumber) DescriptorSetSerialNumber(d, *info.serialNumber);
        d->UsbProductIdNumber = info.productId;
        d->LocationId = info.locationId;
    }
    std::lock_guard lock(deviceMutex_);
    device_ = std::move(opened);
    return ESuccess;
}

void VexloStream::Disconnect() {
    std::shared_ptr<platform::FtdiDevice> device;
    {
        std::lock_guard lock(deviceMutex_);
        // Moving the pointer out makes IsConnected false before the close starts, and a second
        // Disconnect finds null and does nothing. The close itself runs outside the lock, so
        // Device() is not blocked meanwhile.
        device = std::move(device_);
    }
    // Wakes a read waiting on it; the last user frees it.
    if (device) device->Close();
}

EError VexloStream::Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) {
    if (bytesRead) *bytesRead = 0;
    auto device = Device();
    if (!device) return EErrorUsbFailure;
    if (!buffer || size == 0) return EErrorInvalidParameter;
    // The wait happens without the link lock, so a Write can go out while a Read is waiting for
    // its answer. If bytes are already there the wait is skipped, and a pending abort stays set
    // until a Read finds the queue empty.
    if (device->BytesWaiting() == 0) {
        const platform::FtdiResult waited = device->WaitForData(timeoutMs, abort_ ? abort_->Fd() : -1);
        if (waited.status == platform::FtdiStatus::kCancelled) {
            // Cleared here, so that after a reconnect reads wait again.
            if (abort_) abort_->Reset();
            return EErrorUsbReadAborted;
        }
        if (waited.status == platform::FtdiStatus::kTimedOut) return EErrorReadTimeout;
        if (!waited.Ok()) return FtdiStatusToError(waited.status);
    }
    const size_t count = device->BytesWaiting();
    // A wait that ends well but leaves nothing to read counts as a time-out, so success never
    // comes with an empty queue.
    if (count == 0) return EErrorReadTimeout;
    platform::FtdiResult r;
    {
        std::lock_guard lock(linkMutex_);
        // Asks for no more than is already waiting, so the call need not wait for the buffer to
        // fill: with 10 bytes waiting, a 64-byte buffer gets 10 and a 4-byte buffer gets 4, the
        // rest staying for the next Read.
        r = device->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), std::min<size_t>(count, size)));
    }
    if (r.status == platform::FtdiStatus::kTimedOut) return EErrorReadTimeout;
    if (!r.Ok()) return FtdiStatusToError(r.status);
    TraceReadData(StreamName().c_str(), buffer, r.length);
    if (bytesRead) *bytesRead = static_cast<uint32_t>(r.length);
    return ESuccess;
}

EError VexloStream::Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) {
    if (bytesWritten) *bytesWritten = 0;
    auto device = Device();
    if (!device) return EErrorUsbFailure;
    if (!data && count > 0) return EErrorInvalidParameter;
    // The converter takes 0 as no limit, so 0 itself becomes the shortest time.
    const uint32_t timeout = timeoutMs == kNoLimit ? 0 : timeoutMs == 0 ? 1 : timeoutMs;
    std::lock_guard lock(linkMutex_);
    // Programs the converter only when the time changes. On a new stream, which starts at 1,
    // writes with 250, 250 and 0 ms program it twice: 1 to 250, nothing, then 250 to 1.
    if (timeout != linkTimeoutMs_) {
        // In linkTimeoutMs_ a 0 stands for no limit; the platform layer has its own constant for
        // that, so it is translated just for this call.
        const uint32_t platformTimeout = timeout == 0 ? platform::kFtdiNoTimeout : timeout;
        const platform::FtdiResult set = device->SetTimeouts(platformTimeout, platformTimeout);
        if (!set.Ok()) return FtdiStatusToError(set.status);
        // Stored only after the converter accepted it, so that after a failure the next write with
        // this time tries again.
        linkTimeoutMs_ = timeout;
        ++linkTimeoutChanges_;
    }
    const platform::FtdiResult r = device->Write(std::span<const uint8_t>(static_cast<const uint8_t*>(data), count));
    // The count is set before the status is judged, so a caller also learns how much of a failed
    // write went out.
    if (bytesWritten) *bytesWritten = static_cast<uint32_t>(r.length);
    TraceWrittenData(StreamName().c_str(), data, r.length);
    // A write cut short by the link time-out is no success.
    if (r.status == platform::FtdiStatus::kTimedOut || (r.Ok() && r.length < count)) {
        SetLastErrorText("FTDI write timed out after " + std::to_string(r.length) + " of " + std::to_string(count) +
                         " bytes");
        return EErrorWriteTimeout;
    }
    return FtdiStatusToError(r.status);
}

OwnedDescriptor VexloStream::Descriptor() {
    std::lock_guard lock(descriptorMutex_);
    return descriptor_;
}

uint32_t VexloStream::LinkTimeout() {
    std::lock_guard lock(linkMutex_);
    return linkTimeoutMs_;
}

uint32_t VexloStream::LinkTimeoutChanges() {
    std::lock_guard lock(linkMutex_);
    return linkTimeoutChanges_;
}
