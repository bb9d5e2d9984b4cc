// Handles, identity and options of the flat interface. Every function refuses
// a null or all-ones handle with 30 (or does nothing, answers false or null).
#include <cstring>

#include "kelvo/exports/arguments.h"
#include "kelvo/exports/functions.h"
#include "kelvo/api_handle.h"


namespace {

// Copies the identity fields a caller asked for; the text only with a buffer.
void CopyIdentity(const tIdentify& identity, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                  uint32_t* protoMajor, uint32_t* protoMinor, char* info) {
    // Each out pointer is tested on its own, so a caller may pass null for the fields it does not
    // want.
    if (type != nullptr) *type = identity.bridgeType;
    if (fwMajor != nullptr) *fwMajor = identity.firmwareMajor;
    if (fwMinor != nullptr) *fwMinor = identity.firmwareMinor;
    if (protoMajor != nullptr) *protoMajor = identity.protocolMajor;
    if (protoMinor != nullptr) *protoMinor = identity.protocolMinor;
    // The copy has a fixed length and does not stop at a terminator: a buffer shorter than
    // TPLX_IDENTIFY_INFO_SIZE bytes would be overrun, even when the text in it is short.
    if (info != nullptr) std::memcpy(info, identity.info, TPLX_IDENTIFY_INFO_SIZE);
}

}  // namespace

extern "C" {

// With no EError in the signature, the returned handle is the only answer a caller gets; the
// Tplx_CreateBy functions report a code and pass the handle through out.
TplxHandle Tplx_Initialize(void) {
    return kelvo::CreateHandleOnFirstDevice();
}

EError Tplx_CreateByTplxType(uint32_t type, TplxHandle* out) {
    return kelvo::CreateHandleByTplxType(type, out);
}

EError Tplx_CreateByDescriptor(TplxControllerDescriptor* descriptor, TplxHandle* out) {
    // An all-ones descriptor is refused before anything looks at it. Null is not filtered here and
    // reaches CreateHandleByDescriptor, as out does.
    if (kelvo::IsAllOnes(descriptor)) return EErrorInvalidHandle;
    return kelvo::CreateHandleByDescriptor(descriptor, out);
}

EError Tplx_CreateBySerialNumber(const char* serial, TplxHandle* out) {
    return kelvo::CreateHandleBySerialNumber(serial, out);
}

void Tplx_Destroy(TplxHandle h) {
    // Calls inside the handle are waited for (the destructor); a second
    // Destroy, or one of a handle already gone, is refused.
    if (h && kelvo::Handles().ClaimForDestroy(h)) delete h;
}

// The same operation under a second name: a handle given to Tplx_Destroy must not be expected to
// need this call too, since the second claim on it is refused.
void Tplx_Uninitialize(TplxHandle h) {
    Tplx_Destroy(h);
}

bool Tplx_IsConnected(TplxHandle h) {
    // The temporary HandleUse ends with this statement, so the answer holds for the moment of the
    // call only. IsBound is not consulted: this can be true while Tplx_Identify still refuses the
    // handle as unbound.
    return static_cast<bool>(kelvo::HandleUse(h));
}

EError Tplx_Identify(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor, uint32_t* protoMajor,
                     uint32_t* protoMinor, char* info) {
    // The use must be a named object. It then lasts until the function returns, and Tplx_Destroy
    // waits for it; an unnamed temporary would end at the semicolon, before the identity is read.
    const kelvo::HandleUse use(h);
    // The order matters: h is followed for IsBound only once the use has been granted. An unbound
    // handle gets the same code as an invalid one.
    if (!use || !h->IsBound()) return EErrorInvalidHandle;
    CopyIdentity(h->Identity(), type, fwMajor, fwMinor, protoMajor, protoMinor, info);
    return ESuccess;
}

EError Tplx_GetControllerInfo(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                              uint32_t* protoMajor, uint32_t* protoMinor, char* info, uint32_t* boardRevision,
                              uint32_t* serialNumber) {
    const kelvo::HandleUse use(h);
    // The checks come before the first write, so on failure all of the caller's variables keep
    // their old values.
    if (!use || !h->IsBound()) return EErrorInvalidHandle;
    const tIdentify& identity = h->Identity();
    CopyIdentity(identity, type, fwMajor, fwMinor, protoMajor, protoMinor, info);
    if (boardRevision != nullptr) *boardRevision = identity.boardRevision;
    if (serialNumber != nullptr) *serialNumber = identity.serialNumber;
    return ESuccess;
}

// The handle checks and the skipping of null pointers are those of Tplx_GetControllerInfo; fwBuild
// is the one value added here, and it stays untouched when that call fails.
EError Tplx_GetControllerInfoEx(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                uint32_t* fwBuild, uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                uint32_t* boardRevision, uint32_t* serialNumber) {
    EError result = Tplx_GetControllerInfo(h, type, fwMajor, fwMinor, protoMajor, protoMinor, info,
                                           boardRevision, serialNumber);
    if (result == ESuccess && fwBuild != nullptr) *fwBuild = h->Identity().firmwareBuild;
    return result;
}

EError Tplx_GetControllerInfoHid(TplxHandle h, uint16_t* type, uint32_t* fwMajor, uint32_t* fwMinor,
                                 uint32_t* protoMajor, uint32_t* protoMinor, char* info,
                                 uint32_t* boardRevision, uint32_t* serialNumber, uint32_t* vendorId,
                                 uint32_t* productId, uint32_t* version) {
    EError result = Tplx_GetControllerInfo(h, type, fwMajor, fwMinor, protoMajor, protoMinor, info,
                                           boardRevision, serialNumber);
    // On failure the three HID values are left as they were, like the identity fields before them.
    if (result != ESuccess) return result;
    const kelvo::CHIDDeviceRecord* record = h->Record();
    if (vendorId != nullptr) *vendorId = record->vendorId;
    if (productId != nullptr) *productId = record->productId;
    if (version != nullptr) *version = record->versionNumber;
    return ESuccess;
}

// The library keeps no error text: the caller's buffer stays as it was.
void Tplx_GetLastErrorMsgString(TplxHandle, char*) {}

EError Tplx_GetDriverInfoEx(TplxHandle h, char* name, uint32_t size, uint32_t* major, uint32_t* minor) {
    const kelvo::HandleUse use(h);
    // Unlike the identity functions, this asks only for a usable handle and does not test IsBound
    // itself.
    if (!use) return EErrorInvalidHandle;
    return h->GetDriverInfo(name, size, major, minor);
}

EError Tplx_GetDriverInfo(TplxHandle h, char* name, uint32_t* major, uint32_t* minor) {
    // No size is asked of the caller, so name has to offer room for TPLX_DRIVER_INFO_SIZE bytes;
    // use Tplx_GetDriverInfoEx for a smaller buffer.
    return Tplx_GetDriverInfoEx(h, name, TPLX_DRIVER_INFO_SIZE, major, minor);
}

EError Tplx_SetTargetOptionAsUInteger32(TplxHandle h, uint16_t, int id, uint32_t value, uint32_t timeoutMs) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    // The unnamed target argument has no influence. The time-out goes through ResolveTimeout
    // first, as it does for register access, so the handle receives the resolved value and not the
    // caller's raw number.
    return h->SetTargetOption(id, value, kelvo::ResolveTimeout(timeoutMs));
}

EError Tplx_GetModuleLocation(TplxHandle h, char* text, uint32_t size) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->ModuleLocation(text, size);
}

EError Tplx_GetTargetOptionAsString(TplxHandle h, uint16_t, int id, const char** value, uint32_t) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    // Both the target and the time-out are ignored here; only the option id selects the text.
    return h->GetTargetOption(id, value);
}

}  // extern "C"
