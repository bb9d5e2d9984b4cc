// The exported USB stream class: each method forwards to the one stream it owns.
#include "tplx/tplx_usb_api.h"

#include <atomic>

#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/base.h"

namespace {

constexpr uint32_t kIdentifyCollectorTimeoutMs = 200;

// The function of SetInterruptCallback: one for the process.
std::atomic<void (*)(const char*)> g_interruptCallback{nullptr};

// Takes the stream's notification signature and passes on the line alone; the context and the
// length go unused because the function to call is kept in the process-wide variable.
void InterruptAdapter(void*, const char* line, uint32_t) {
    // A removal request comes as a null line: the function takes lines only.
    if (!line) return;
    // One load serves both the test and the call, so a concurrent SetInterruptCallback(nullptr)
    // cannot clear the pointer between them.
    if (auto callback = g_interruptCallback.load()) callback(line);
}

// The local static is built on first use and lasts until process exit, so GetCachedIdentify can
// return a reference to it.
const tIdentify& EmptyIdentify() {
    static const tIdentify empty{};
    return empty;
}

}  // namespace

// stream_ may be null afterwards: the methods that use it test for that and answer EErrorNoUsb,
// false, null or an empty value.
CUsbApi::CUsbApi() : stream_(StreamCreateByTplxType(eTplxConnectionUsb)) {}

CUsbApi::~CUsbApi() {
    StreamDestroy(stream_);
}

bool CUsbApi::Connect() {
    return stream_ && stream_->Connect() == ESuccess;
}

void CUsbApi::Disconnect() {
    if (stream_) stream_->Disconnect();
}

bool CUsbApi::IsConnected() {
    return stream_ && stream_->IsConnected();
}

EError CUsbApi::Identify(tIdentify* out) {
    return Identify(out, TPLX_IDENTIFY_SIZE_V1);
}

EError CUsbApi::Identify(tIdentify* out, uint32_t size) {
    if (!stream_) return EErrorNoUsb;
    // A short-lived engine that leaves the stream to this object.
    CAPI engine(stream_, false);
    engine.SetCollectorReadTimeout(kIdentifyCollectorTimeoutMs);
    // The collector is started only on a connected stream, after its read time-out is set;
    // otherwise engine.Identify runs without it and its result is returned.
    if (stream_->IsConnected()) {
        const EError rc = engine.StartResponseCollector();
        if (rc != ESuccess) return rc;
    }
    return engine.Identify(out, size);
}

EError CUsbApi::SendPacket(char* line, uint32_t timeoutMs) {
    return stream_ ? stream_->SendPacket(line, timeoutMs) : EErrorNoUsb;
}

EError CUsbApi::GetPacket(char* buffer, uint32_t timeoutMs) {
    // The caller's buffer must hold at least kPacketBufferSize bytes, since no size is passed in;
    // smaller buffers need the overload below.
    return GetPacket(buffer, kPacketBufferSize, timeoutMs);
}

EError CUsbApi::GetPacket(char* buffer, uint32_t size, uint32_t timeoutMs) {
    if (!stream_) return EErrorNoUsb;
    if (!buffer || size == 0) return EErrorInvalidParameter;
    return stream_->GetPacket(buffer, size, timeoutMs);
}

const char* CUsbApi::GetLastErrorString() {
    return stream_ ? stream_->GetLastErrorString() : "";
}

std::string CUsbApi::GetLastErrorMsg() {
    return GetLastErrorString();
}

void CUsbApi::SetDeviceRemovalCallback(void (*callback)()) {
    // The setter belongs to CTplxStreamBase. A null stream_ or a stream of another class makes the
    // cast null, and the callback is dropped without an error.
    if (auto* base = dynamic_cast<CTplxStreamBase*>(stream_)) base->SetDeviceRemovalCallback(callback);
}

void CUsbApi::SetDeviceArrivalCallback(void (*callback)()) {
    if (auto* base = dynamic_cast<CTplxStreamBase*>(stream_)) base->SetDeviceArrivalCallback(callback);
}

EError CUsbApi::SetInterruptCallback(void (*callback)(const char* line)) {
    // Stored before the adapter is registered, so the first line delivered already finds the
    // function. The store replaces the function for every CUsbApi object, and happens even when
    // this one has no stream.
    g_interruptCallback.store(callback);
    if (!stream_) return EErrorNoUsb;
    return stream_->SetStreamNotification(callback ? &InterruptAdapter : nullptr, nullptr);
}

void CUsbApi::SetIStreamTimeoutForBulkEndpoint(uint32_t milliseconds) {
    if (auto* base = dynamic_cast<CTplxStreamBase*>(stream_)) base->SetIStreamTimeoutForBulkEndpoint(milliseconds);
}

ISequentialStreamFace* CUsbApi::GetIStreamForBulkEndpoint() {
    uintptr_t face = 0;
    // Option 1 yields the face as an integer, cast back to a pointer below; a failed query gives
    // null.
    if (!stream_ || stream_->GetStreamOption(1, &face) != ESuccess) return nullptr;
    return reinterpret_cast<ISequentialStreamFace*>(face);
}

const tIdentify& CUsbApi::GetCachedIdentify() const {
    const tIdentify* record = stream_ ? stream_->GetCachedIdentify() : nullptr;
    return record ? *record : EmptyIdentify();
}

EError CUsbApi::PushEventPacket(const char* text) {
    return stream_ ? stream_->PushEventPacket(text) : EErrorNoUsb;
}

// The out parameter is left untouched, so callers must check the result before reading it.
EError CUsbApi::QueryInterruptTime(int64_t&) {
    return EErrorNotImplemented;
}
