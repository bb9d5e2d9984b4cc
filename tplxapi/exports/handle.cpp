// Flat exports: handles, connection, identification, errors and options.

#include <algorithm>
#include <cstring>
#include <new>

#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/exports/tplx.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/interface.h"

namespace {

bool IsKnownConnectionType(uint32_t type) {
    // These are the same three values that StreamIsSupported accepts. A type added there needs
    // adding here too, or Tplx_CreateByTplxType will refuse it before a stream is tried.
    return type == eTplxConnectionUsb || type == eTplxConnectionFtdi || type == eTplxConnectionSocket;
}

// A handle owning the stream; the stream is destroyed when none can be made.
EError MakeOwningHandle(CTplxStreamInterface* stream, TplxHandle* out) {
    CTplxApi* api = nullptr;
    try {
        // The true argument makes the handle the stream's owner. A constructor that throws leaves
        // no handle, and the stream is then destroyed below, since the caller of the export never
        // sees it.
        api = new CTplxApi(stream, true);
    } catch (...) {
        api = nullptr;
    }
    if (!api) {
        StreamDestroy(stream);
        return EErrorResourceAllocationFailure;
    }
    *out = api;
    return ESuccess;
}

// Copies at most size - 1 characters and always terminates; nothing for size 0.
void CopyBounded(char* to, const char* from, size_t size) {
    if (!to || size == 0) return;
    // With size 4 and "abcdef", strnlen stops at 3, "abc" is copied and to[3] becomes the
    // terminator. A null source gives length 0 and so an empty string. The size test above keeps
    // size - 1 from wrapping round to a huge number.
    const size_t length = from ? strnlen(from, size - 1) : 0;
    if (length) std::memcpy(to, from, length);
    to[length] = '\0';
}

}  // namespace

extern "C" {

TplxHandle Tplx_Initialize(void) {
    // Null, never all ones, when the handle cannot be made: every function refuses both.
    try {
        return new CTplxApi();
    } catch (...) {
        return nullptr;
    }
}

EError Tplx_CreateByTplxType(uint32_t type, TplxHandle* out) {
    if (!out) return EErrorInvalidParameter;
    *out = nullptr;
    // Checked while the type is still unsigned, so a value such as 0xFFFFFFFF is refused before
    // the cast to int32_t below.
    if (!IsKnownConnectionType(type)) return EErrorConnectionTypeUnknown;
    CTplxStreamInterface* stream = StreamCreateByTplxType(static_cast<int32_t>(type));
    if (!stream) return EErrorResourceAllocationFailure;
    return MakeOwningHandle(stream, out);
}

EError Tplx_CreateByDescriptor(TplxControllerDescriptor* descriptor, TplxHandle* out) {
    if (!out) return EErrorInvalidParameter;
    *out = nullptr;
    if (!descriptor) return EErrorInvalidParameter;
    if (TplxIsAllOnes(descriptor)) return EErrorInvalidHandle;
    // A socket is refused here although Tplx_CreateByTplxType accepts it: StreamCreateByDescriptor
    // makes no socket stream, and the caller would otherwise get EErrorNoUsb.
    if (descriptor->ConnectionType != eTplxConnectionUsb &&
        descriptor->ConnectionType != eTplxConnectionFtdi) {
        return EErrorConnectionTypeUnknown;
    }
    CTplxStreamInterface* stream = StreamCreateByDescriptor(descriptor);
    if (!stream) return EErrorNoUsb;
    return MakeOwningHandle(stream, out);
}

EError Tplx_CreateBySerialNumber(const char* serial, TplxHandle* out) {
    if (!out) return EErrorInvalidParameter;
    if (!serial) return EErrorNoUsb;
    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
    TplxController_ListCreate(&records, &count);
    EError result = EErrorNoUsb;
    for (uint32_t i = 0; records && i < count; ++i) {
        if (records[i].SerialNumber && std::strcmp(records[i].SerialNumber, serial) == 0) {
            // The first record with exactly this serial number decides. Its result is returned
            // even when it is an error, and a later duplicate is not tried.
            result = Tplx_CreateByDescriptor(&records[i], out);
            break;
        }
    }
    // The descriptor just used points into this array, so the array is released only after the
    // handle has been made.
    TplxController_ListDestroy(records);
    return result;
}

TplxHandle Tplx_CreateFromStream(CTplxStreamInterface* stream) {
    if (TplxIsAllOnes(stream)) return nullptr;
    try {
        // The constructor is called without the ownership flag, and unlike in MakeOwningHandle a
        // failure here does not destroy the caller's stream.
        return new CTplxApi(stream);
    } catch (...) {
        return nullptr;
    }
}

void Tplx_Destroy(TplxHandle h) {
    // Calls inside the handle fail promptly and are waited for (the destructor);
    // a second Destroy, or one of a handle already gone, is refused.
    if (!TplxIsBadPointer(h) && TplxHandles().ClaimForDestroy(h)) delete h;
}

void Tplx_Uninitialize(TplxHandle h) {
    Tplx_Destroy(h);
}

EError Tplx_Connect(TplxHandle h) {
    TPLX_CHECKED_API(h);
    return api->Connect();
}

void Tplx_Disconnect(TplxHandle h) {
    // The use object lives until the end of the if, so the handle counts as in use while
    // Disconnect runs. With no error to return, a refused handle is simply ignored.
    if (const TplxHandleUse api(h); api) api->Disconnect();
}

bool Tplx_IsConnected(TplxHandle h) {
    const TplxHandleUse api(h);
    return api && api->IsConnected();
}

EError Tplx_GetControllerInfoEx(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                uint32_t* fwBuild, uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                uint32_t* boardRevision, uint32_t* serialNumber) {
    TPLX_CHECKED_API(h);
    tIdentify identify{};
    const EError rc = api->Identify(&identify, TPLX_IDENTIFY_SIZE);
    // Outputs are written only after success, so a failed Identify leaves the caller's variables
    // as they were. Each output pointer may be null to skip that field.
    if (rc != ESuccess) return rc;
    if (type) *type = identify.bridgeType;
    if (fwMajor) *fwMajor = identify.firmwareMajor;
    if (fwMinor) *fwMinor = identify.firmwareMinor;
    if (fwBuild) *fwBuild = identify.firmwareBuild;
    if (protoMajor) *protoMajor = identify.protocolMajor;
    if (protoMinor) *protoMinor = identify.protocolMinor;
    // The field is terminated by the parser; bound the copy to it anyway.
    CopyBounded(info, identify.info, TPLX_IDENTIFY_INFO_SIZE);
    if (boardRevision) *boardRevision = identify.boardRevision;
    if (serialNumber) *serialNumber = identify.serialNumber;
    return ESuccess;
}

EError Tplx_GetControllerInfo(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                              uint32_t* protoMajor, uint32_t* protoMinor, char* info, uint32_t* boardRevision,
                              uint32_t* serialNumber) {
    // The null in fifth place skips the build number, the one field this form does not return.
    return Tplx_GetControllerInfoEx(h, type, fwMajor, fwMinor, nullptr, protoMajor, protoMinor, info,
                                    boardRevision, serialNumber);
}

EError Tplx_Identify(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor, uint32_t* protoMajor,
                     uint32_t* protoMinor, char* info) {
    return Tplx_GetControllerInfoEx(h, type, fwMajor, fwMinor, nullptr, protoMajor, protoMinor, info, nullptr,
                                    nullptr);
}

void Tplx_GetLastErrorMsgString(TplxHandle h, char* text) {
    const TplxHandleUse api(h);
    if (!api || !text) return;
    // text must have room for TPLX_ERROR_TEXT_SIZE bytes; a longer message is cut to fit and still
    // terminated.
    CopyBounded(text, api->GetLastErrorMsgString(), TPLX_ERROR_TEXT_SIZE);
}

EError Tplx_SetControllerOptionAsString(TplxHandle h, const char* name, const char* value,
                                        uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->SetControllerOption(name, value, timeoutMs);
}

EError Tplx_SetControllerOptionAsUInteger32(TplxHandle h, const char* name, uint32_t value,
                                            uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->SetControllerOption(name, value, timeoutMs);
}

EError Tplx_SetTargetOptionAsString(TplxHandle h, uint16_t target, int id, const char* value,
                                    uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->SetTargetOption(target, id, value, timeoutMs);
}

EError Tplx_SetTargetOptionAsUInteger32(TplxHandle h, uint16_t target, int id, uint32_t value,
                                        uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->SetTargetOption(target, id, value, timeoutMs);
}

EError Tplx_GetTargetOptionAsString(TplxHandle h, uint16_t target, int id, const char** value,
                                    uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // The local's type selects the GetTargetOption overload: text here, a number in the uint32_t
    // form. It also keeps the caller's variable unchanged on failure and lets value be null when
    // only the code is wanted.
    const char* text = nullptr;
    const EError rc = api->GetTargetOption(target, id, text, timeoutMs);
    if (rc == ESuccess && value) *value = text;
    return rc;
}

EError Tplx_GetTargetOptionAsUInteger32(TplxHandle h, uint16_t target, int id, uint32_t* value,
                                        uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    uint32_t number = 0;
    const EError rc = api->GetTargetOption(target, id, number, timeoutMs);
    if (rc == ESuccess && value) *value = number;
    return rc;
}

EError Tplx_SetStreamOption(TplxHandle h, int id, const char* value) {
    TPLX_CHECKED_API(h);
    return api->SetStreamOption(id, value);
}

EError Tplx_GetModuleLocation(TplxHandle h, char* text, uint32_t size) {
    TPLX_CHECKED_API(h);
    if (text == nullptr || size == 0) return EErrorInvalidParameter;
    void* stream = nullptr;
    api->GetOption(CTplxApi::kOptionStream, &stream);
    // The void pointer is first given back the interface type, since dynamic_cast cannot start
    // from void*. A null stream, or one not built on CTplxStreamBase, gives null and so
    // EErrorNotImplemented.
    auto* base = dynamic_cast<CTplxStreamBase*>(static_cast<CTplxStreamInterface*>(stream));
    if (!base) return EErrorNotImplemented;
    uintptr_t wide = 0;
    const EError rc = base->GetStreamOption(eOptionModuleLocation, &wide);
    // A busy target can still yield a location: the text is then copied as usual and
    // EErrorTargetIsBusy is returned with it.
    if (rc != ESuccess && rc != EErrorTargetIsBusy) return rc;
    const char* location = reinterpret_cast<const char*>(wide);
    if (location == nullptr) return EErrorNotImplemented;
    // The terminator needs a byte as well: a location of 8 characters fits a size of 9, while a
    // size of 8 is refused. The text is not cut short, and nothing is written on refusal.
    if (std::strlen(location) >= size) return EErrorApplicationBufferOverflow;
    CopyBounded(text, location, size);
    return rc;
}

EError Tplx_SetStreamIntOption(TplxHandle h, int id, uint32_t value) {
    TPLX_CHECKED_API(h);
    return api->SetStreamOption(id, value);
}

EError Tplx_GetDriverInfoEx(TplxHandle h, char* name, uint32_t size, uint32_t* major, uint32_t* minor) {
    TPLX_CHECKED_API(h);
    // Cleared before the stream is looked at, so both read 0 when the driver version cannot be had
    // or EErrorNotImplemented is returned.
    if (major) *major = 0;
    if (minor) *minor = 0;
    void* stream = nullptr;
    api->GetOption(CTplxApi::kOptionStream, &stream);
    auto* base = dynamic_cast<CTplxStreamBase*>(static_cast<CTplxStreamInterface*>(stream));
    if (!base) return EErrorNotImplemented;
    const char* description = nullptr;
    if (base->GetStreamOption(eOptionDriverDescription, &description) == ESuccess) {
        CopyBounded(name, description, size);
    } else {
        // A missing description is no error: the name becomes empty and the version is still asked
        // for.
        CopyBounded(name, "", size);
    }
    uint32_t version[4] = {0, 0, 0, 0};
    if (base->GetStreamOption(eOptionDriverVersion, version) == ESuccess) {
        if (major) *major = version[0];
        if (minor) *minor = version[1];
    }
    return ESuccess;
}

EError Tplx_GetDriverInfo(TplxHandle h, char* name, uint32_t* major, uint32_t* minor) {
    // This form has no size parameter, so name must have room for TPLX_DRIVER_INFO_SIZE bytes.
    return Tplx_GetDriverInfoEx(h, name, TPLX_DRIVER_INFO_SIZE, major, minor);
}

}  // extern "C"
