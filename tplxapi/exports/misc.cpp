// Flat exports: callbacks, packets, GPIO, raw commands, firmware update and versions.

#include "tplxapi/exports/tplx.h"

extern "C" {

// Hands the callback to the engine's Std setter. The context pointer is passed along untouched,
// and a refused handle returns before anything is registered.
EError Tplx_SetLineCallback(TplxHandle h, TplxLineCallback callback, void* context) {
    TPLX_CHECKED_API(h);
    return api->Line_SetCallbackStd(callback, context);
}

EError Tplx_SetFreshDataIntCallback(TplxHandle h, TplxFreshDataCallback callback, void* context) {
    TPLX_CHECKED_API(h);
    return api->SetFreshDataIntCallbackStd(callback, context);
}

// Both packet callback exports accept the same pointer type, so the compiler cannot tell a mix-up.
// Only the choice of export decides whether the engine gets the callback through
// Packet_SetRxCallback, as here, or through Packet_SetRxCallbackStd, as in the next one.
EError Tplx_Packet_SetRxCallbackCdecl(TplxHandle h, TplxPacketRxCallback callback, void* context) {
    TPLX_CHECKED_API(h);
    return api->Packet_SetRxCallback(callback, context);
}

EError Tplx_Packet_SetRxCallbackStdcall(TplxHandle h, TplxPacketRxCallback callback, void* context) {
    TPLX_CHECKED_API(h);
    return api->Packet_SetRxCallbackStd(callback, context);
}

EError Tplx_Packet_Read(TplxHandle h, uint16_t target, uint8_t* data, uint32_t size, uint32_t* count,
                        uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->Packet_Read(target, data, size, count, timeoutMs);
}

// Makes the same engine call with the same arguments as Tplx_Packet_Tx, so the two names are
// interchangeable and must be changed together.
EError Tplx_Packet_Write(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->Packet_Tx(target, data, count, timeoutMs);
}

EError Tplx_Packet_Tx(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->Packet_Tx(target, data, count, timeoutMs);
}

// The extra argument selects the longer Packet_Tx overload. parityFail and timeoutMs have the same
// type, so swapping them would still compile.
EError Tplx_Packet_Write_Encode_Parity_Error(TplxHandle h, uint16_t target, uint8_t* data, uint32_t count,
                                             uint32_t parityFail, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->Packet_Tx(target, data, count, parityFail, timeoutMs);
}

EError Tplx_Ps2_Inhibit(TplxHandle h, uint16_t target, bool inhibit) {
    TPLX_CHECKED_API(h);
    return api->Ps2_Inhibit(target, inhibit);
}

// Returns nothing, so TPLX_CHECKED_API, which returns an error code, cannot be used. A refused
// handle simply makes the call do nothing.
void Tplx_AttentionListener_Initialize(TplxHandle h) {
    if (const TplxHandleUse api(h); api) api->AttentionListener_Initialize();
}

EError Tplx_AttentionListener_Wait(TplxHandle h, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->AttentionListener_Wait(timeoutMs);
}

EError Tplx_AttentionListener_Read(TplxHandle h, bool* level, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // The engine fills a reference, while callers here may pass a null level, hence the local.
    // Once the handle is accepted, *level is written even if rc is an error, and then reads false
    // unless the engine set it. A refused handle leaves *level untouched.
    bool value = false;
    const EError rc = api->AttentionListener_Read(value, timeoutMs);
    if (level) *level = value;
    return rc;
}

EError Tplx_WriteCommandReadResponse(TplxHandle h, const char* command, char* reply, uint32_t size,
                                     uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteCommandReadResponse(command, reply, size, timeoutMs);
}

// The seven settings and the timeout are all uint32_t, so a swapped pair compiles without
// complaint. Keep this order identical to the engine call.
EError Tplx_GpioConfigure(TplxHandle h, uint16_t target, uint32_t setModeOutput, uint32_t setModeInput,
                          uint32_t setModeIdle, uint32_t pushPull, uint32_t openDrain, uint32_t pullUp,
                          uint32_t pullDown, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->GpioConfigure(target, setModeOutput, setModeInput, setModeIdle, pushPull, openDrain, pullUp,
                              pullDown, timeoutMs);
}

EError Tplx_GpioRead(TplxHandle h, uint16_t target, uint32_t* value, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->GpioRead(target, value, timeoutMs);
}

EError Tplx_GpioWrite(TplxHandle h, uint16_t target, uint32_t mask, uint32_t value, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->GpioWrite(target, mask, value, timeoutMs);
}

// A refused handle and a refusal by the engine both come back as false. context comes before
// callback here, the reverse of the callback setters above.
bool Tplx_StartProgramController(TplxHandle h, const char* file, void* context,
                                 TplxProgramProgressCallback callback) {
    const TplxHandleUse api(h);
    return api && api->StartProgramController(file, context, callback);
}

bool Tplx_CancelProgramController(TplxHandle h) {
    const TplxHandleUse api(h);
    return api && api->CancelProgramController();
}

// Null is returned for a refused handle. Otherwise the engine's own pointer is passed on without a
// copy, so the engine decides how long the text stays valid.
const char* Tplx_GetProgramControllerError(TplxHandle h) {
    const TplxHandleUse api(h);
    return api ? api->GetProgramControllerError() : nullptr;
}

// revision works in both directions: the value in *revision goes into GetDllVersion before the
// result overwrites it, so the caller must set it first. With a null revision, 0xFFFFFFFF goes in
// instead. No handle is needed.
void Tplx_GetDllVersionEx(uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision) {
    TVersion version{0, 0, 0, revision ? *revision : 0xFFFFFFFF};
    GetDllVersion(version);
    if (major) *major = version.major;
    if (minor) *minor = version.minor;
    if (build) *build = version.build;
    if (revision) *revision = version.revision;
}

// The null revision means GetDllVersion starts from 0xFFFFFFFF, and the revision it reports is
// dropped.
void Tplx_GetDllVersion(uint32_t* major, uint32_t* minor, uint32_t* build) {
    Tplx_GetDllVersionEx(major, minor, build, nullptr);
}

void Tplx_GetDriverVersion(uint32_t* major, uint32_t* minor, uint32_t* build, uint32_t* revision,
                           char* name) {
    // Starting from all ones makes a field that GetDriverVersion leaves alone reach the caller as
    // 0xFFFFFFFF, which cannot be mistaken for version 0.
    TVersion version{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    GetDriverVersion(version, name);
    if (major) *major = version.major;
    if (minor) *minor = version.minor;
    if (build) *build = version.build;
    if (revision) *revision = version.revision;
}

bool Tplx_GetDriverFileVersion(const char* fileName, TVersion* out) {
    return GetDriverFileVersion(fileName, out);
}

}  // extern "C"
