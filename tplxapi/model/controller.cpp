/*
 * Passes bridge operations on to the command engine this controller owns, and keeps a second,
 * non-owning pointer to the same stream for stream options, the serial number and the cached
 * identify record. Parameters are numbered, and the overload chosen by the value's type has to
 * match the number: a known number with the wrong type and an unknown number get different errors.
 * The stored time-out goes along with option calls and into new targets. A static initializer
 * registers the class with the controller factory at load.
 */
#include "tplxapi/model/controller.h"

#include <cstring>
#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/enum/controller_factory.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/streams/interface.h"
#include "tplxapi/engine/timeout.h"
#include "tplxapi/engine/tplx_api.h"

namespace {

// Parameter numbers run from 0 to 9. Only 0 and 1 can be set; 2 to 7 appear as bare case labels in
// the numeric getter, and 9 is its default branch.
constexpr uint32_t kParameterText = 0;
constexpr uint32_t kParameterTimeout = 1;
constexpr uint32_t kParameterInfo = 8;
constexpr uint32_t kParameterBoardRevision = 9;
constexpr int32_t kStreamOptionSerialNumber = 3;

}  // namespace

// Both members get the same pointer, but ownsStream goes to the engine alone, so this class must
// not delete the stream itself.
CTplxStreamBasedController::CTplxStreamBasedController(CTplxStreamInterface* stream, bool ownsStream)
    : engine_(std::make_unique<CAPI>(stream, ownsStream)), stream_(stream) {}

CTplxStreamBasedController::~CTplxStreamBasedController() {
    // The engine goes first because it may delete the stream; from here on stream_ could dangle,
    // so it is cleared right after.
    engine_.reset();
    stream_ = nullptr;
    parameterText_.clear();
}

void CTplxStreamBasedController::Destroy() {
    delete this;
}

bool CTplxStreamBasedController::IsConnected() {
    return engine_->IsConnected();
}

EError CTplxStreamBasedController::Connect() {
    return engine_->Connect();
}

void CTplxStreamBasedController::Disconnect() {
    engine_->Disconnect();
}

const char* CTplxStreamBasedController::GetErrorString() {
    return engine_->GetLastErrorMsgString();
}

EError CTplxStreamBasedController::Identify(tIdentify* out, uint32_t size) {
    return engine_->Identify(out, size);
}

EError CTplxStreamBasedController::Calibrate(uint32_t timeoutMs) {
    return engine_->Calibrate(ResolveTimeout(timeoutMs));
}

int CTplxStreamBasedController::StartProgramController(const char* file, void* context,
                                                       TplxProgramProgressCallback callback) {
    return engine_->StartProgramController(file, context, nullptr, callback);
}

EError CTplxStreamBasedController::CancelProgramController() {
    return engine_->CancelProgramController();
}

const char* CTplxStreamBasedController::GetProgramControllerError() {
    // The calling thread's copy: valid until this thread asks again.
    thread_local std::string copy;
    // The buffer belongs to the thread, not to one controller, so asking another controller on the
    // same thread also overwrites it.
    copy = engine_->GetProgramControllerError();
    return copy.c_str();
}

// No parameter takes an untyped pointer, so this overload stores nothing and only picks the error:
// 0 and 1 exist with another type, while 5, which can only be read, counts as unknown here.
EError CTplxStreamBasedController::SetControllerParameter(uint32_t id, const void*) {
    return id == kParameterText || id == kParameterTimeout ? EErrorInvalidParameterType
                                                           : EErrorInvalidParameter;
}

EError CTplxStreamBasedController::SetControllerParameter(uint32_t id, uint32_t value) {
    if (id == kParameterTimeout) {
        // Option calls read this value when they are made; a target is handed the value current at
        // its creation.
        timeoutMs_ = value;
        return ESuccess;
    }
    return id == kParameterText ? EErrorInvalidParameterType : EErrorInvalidParameter;
}

EError CTplxStreamBasedController::SetControllerParameter(uint32_t id, const char* text) {
    if (id == kParameterText) {
        try {
            parameterText_ = text ? text : "";
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        return ESuccess;
    }
    return id == kParameterTimeout ? EErrorInvalidParameterType : EErrorInvalidParameter;
}

EError CTplxStreamBasedController::GetControllerParameter(uint32_t id, const void*) {
    return id <= kParameterBoardRevision && id != kParameterInfo ? EErrorInvalidParameterType
                                                                 : EErrorInvalidParameter;
}

EError CTplxStreamBasedController::GetControllerParameter(uint32_t id, uint32_t& out) {
    if (id == kParameterText) return EErrorInvalidParameterType;
    if (id == kParameterInfo || id > kParameterBoardRevision) return EErrorInvalidParameter;
    if (id == kParameterTimeout) {
        out = timeoutMs_;
        return ESuccess;
    }
    // Only 2 to 7 and 9 get this far. Without a cached record they read as 0 with ESuccess, so a
    // caller cannot tell a missing record from a field that really is 0.
    const tIdentify* record = stream_ ? stream_->GetCachedIdentify() : nullptr;
    if (!record) {
        out = 0;
        return ESuccess;
    }
    switch (id) {
        case 2:
            out = record->bridgeType;
            break;
        case 3:
            out = record->firmwareMajor;
            break;
        case 4:
            out = record->firmwareMinor;
            break;
        case 5:
            out = record->firmwareBuild;
            break;
        case 6:
            out = record->protocolMajor;
            break;
        case 7:
            out = record->protocolMinor;
            break;
        default:
            out = record->boardRevision;
            break;
    }
    return ESuccess;
}

EError CTplxStreamBasedController::GetControllerParameter(uint32_t id, const char*& out) {
    if (id == kParameterText) {
        // The caller always gets a text; a stream that cannot answer says so.
        out = "";
        if (!stream_) return EErrorNoUsb;
        const char* serial = nullptr;
        const EError rc = stream_->GetStreamOption(kStreamOptionSerialNumber, &serial);
        if (rc != ESuccess) return rc;
        // This is the stream's own pointer, not a copy. Text set as parameter 0 is not returned
        // here; ParameterText() gives that.
        if (serial) out = serial;
        return ESuccess;
    }
    if (id == kParameterInfo) {
        // The record's text fills its field without a terminator when it is
        // exactly that long: hand out a terminated copy.
        const tIdentify* record = stream_ ? stream_->GetCachedIdentify() : nullptr;
        try {
            // Without a record the text is empty and the call still succeeds. Each read of
            // parameter 8 rewrites infoText_, so a pointer from an earlier read must not be kept.
            infoText_.assign(record ? record->info : "",
                             record ? strnlen(record->info, sizeof(record->info)) : 0);
        } catch (const std::bad_alloc&) {
            out = "";
            return EErrorNotEnoughMem;
        }
        out = infoText_.c_str();
        return ESuccess;
    }
    // Number 5 lands here as a known parameter of the wrong type, number 10 as an unknown one.
    return id <= kParameterBoardRevision ? EErrorInvalidParameterType : EErrorInvalidParameter;
}

EError CTplxStreamBasedController::SetControllerOption(const char* name, uint32_t value) {
    return engine_->SetControllerOption(name, value, timeoutMs_);
}

EError CTplxStreamBasedController::SetControllerOption(const char* name, const char* value) {
    return engine_->SetControllerOption(name, value, timeoutMs_);
}

// No option can be read back, so the class table's library-handle query below ends here with
// EErrorApiNotImplemented too.
EError CTplxStreamBasedController::GetControllerOption(const char*, uintptr_t*) {
    return EErrorApiNotImplemented;
}

EError CTplxStreamBasedController::CreateTarget(ITplxTarget** out, uint16_t targetIndex) {
    if (!out) return EErrorInvalidParameter;
    return MakeTarget(out, this, engine_.get(), targetIndex, timeoutMs_);
}

EError CTplxStreamBasedController::SetStreamOptionAsString(int option, const char* value) {
    return stream_ ? stream_->SetStreamOption(option, value) : EErrorNoUsb;
}

EError CTplxStreamBasedController::GetStreamOptionAsString(int option, const char*& value) {
    return stream_ ? stream_->GetStreamOption(option, &value) : EErrorNoUsb;
}

EError CTplxStreamBasedController::SetStreamOptionAsUInteger32(int option, uint32_t value) {
    return stream_ ? stream_->SetStreamOption(option, value) : EErrorNoUsb;
}

EError CTplxStreamBasedController::GetStreamOptionAsUInteger32(int option, uint32_t& value) {
    return stream_ ? stream_->GetStreamOption(option, &value) : EErrorNoUsb;
}

// ---- making controllers -----------------------------------------------------------

ITplxController* MakeStreamBasedController(CTplxStreamInterface* stream, bool ownsStream) {
    try {
        return new CTplxStreamBasedController(stream, ownsStream);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

void DestroyStreamBasedController(ITplxController* controller) {
    delete controller;
}

// Controllers of this class were made by this library: there is no other
// module to hand them back to.
EError StreamBasedControllerLibraryHandle(ITplxController* controller, uintptr_t* handle) {
    return controller ? controller->GetControllerOption("LibraryHandle", handle) : EErrorInvalidParameter;
}

const ControllerClass kStreamBasedControllerClass{MakeStreamBasedController, DestroyStreamBasedController,
                                                  StreamBasedControllerLibraryHandle};

// The creation exports make controllers of this class from library load on.
[[maybe_unused]] const bool kRegistered = [] {
    // The table is defined above this initializer, so it is filled before its address is handed
    // out; being static, it lasts as long as the library is loaded.
    SetControllerClass(&kStreamBasedControllerClass);
    return true;
}();

}  // namespace
