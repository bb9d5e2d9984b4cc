// The flat functions that have no meaning over HID: "not implemented", success
// without effect, false, or nothing at all. A null or all-ones handle still
// gets 30, as everywhere in the interface.
#include "kelvo/api_handle.h"


namespace {

// The handle is checked first, so a bad one is reported as such even by a function that would
// refuse anyway. The use is a temporary that ends with the return statement; nothing further is
// done with the handle.
EError NotImplemented(TplxHandle h) {
    return kelvo::HandleUse(h) ? EErrorNotImplemented : EErrorInvalidHandle;
}

// The same check as NotImplemented, with ESuccess for a usable handle. Success here says only that
// the handle was accepted, not that a setting was stored or sent.
EError NoEffect(TplxHandle h) {
    return kelvo::HandleUse(h) ? ESuccess : EErrorInvalidHandle;
}

}  // namespace

extern "C" {

// ---- 201 ----

EError Tplx_AttentionListener_Read(TplxHandle h, bool*, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_AttentionListener_Wait(TplxHandle h, uint32_t) {
    // This returns at once whatever the time-out: a caller that repeats it until attention arrives
    // would loop without pausing, so it has to treat EErrorNotImplemented as final.
    return NotImplemented(h);
}

EError Tplx_Calibrate(TplxHandle h, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ConfigMep3W(TplxHandle h, uint16_t, bool, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ConfigMepI2CSlaveOnly(TplxHandle h, uint16_t, bool, EI2CSpeed, EAttention, uint8_t, uint8_t,
                                  uint32_t) {
    return NotImplemented(h);
}

EError Tplx_GetTargetOptionAsUInteger32(TplxHandle h, uint16_t, int, uint32_t*, uint32_t) {
    // Integer target options can be set (Tplx_SetTargetOptionAsUInteger32) but not read back; the
    // out value is not written.
    return NotImplemented(h);
}

EError Tplx_MeasureAttentionPeriod(TplxHandle h, uint16_t, uint16_t, EAttention, float*, float*, float*,
                                   uint32_t) {
    return NotImplemented(h);
}

EError Tplx_Packet_Read(TplxHandle h, uint16_t, uint8_t*, uint32_t, uint32_t*, uint32_t) {
    // Neither the buffer nor the received count is touched, so a count variable keeps what the
    // caller put in it and must not be read as 0 bytes received.
    return NotImplemented(h);
}

EError Tplx_Packet_Tx(TplxHandle h, uint16_t, uint8_t*, uint32_t, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_Packet_Write(TplxHandle h, uint16_t, uint8_t*, uint32_t, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ReadDeviceAttnPeriod(TplxHandle h, uint16_t, bool, float*, float*, float*, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ReadDeviceCurrent(TplxHandle h, uint16_t, float*, float*, float*, uint32_t) {
    // The three measurement values are left unwritten, as in the other measuring functions here;
    // check the result before using them.
    return NotImplemented(h);
}

EError Tplx_ReadDeviceLedCurrent(TplxHandle h, uint16_t, float*, float*, float*, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ReadDeviceVoltage(TplxHandle h, uint16_t, float*, float*, float*, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ReadRegister(TplxHandle h, uint16_t, uint32_t, uint16_t, uint32_t, uint32_t*, uint16_t*,
                         uint32_t) {
    return NotImplemented(h);
}

EError Tplx_ReadRegister16Data(TplxHandle h, uint16_t, uint16_t, uint16_t, uint16_t*, uint32_t, uint32_t*,
                               uint32_t) {
    // Only the 8-bit data functions reach the device's registers. The 16-bit forms do not fall
    // back to them, and they leave both the data and the count alone.
    return NotImplemented(h);
}

EError Tplx_ReadRegister16DataAddressMode(TplxHandle h, uint16_t, uint16_t, ERmiAddress, uint16_t, uint16_t*,
                                          uint32_t, uint32_t*, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_SetFreshDataIntCallback(TplxHandle h, TplxFreshDataCallback, void*) {
    // The callback and its context are not kept, so the caller need not keep the context alive for
    // this call's sake.
    return NotImplemented(h);
}

EError Tplx_SetStreamIntOption(TplxHandle h, int, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_SetStreamOption(TplxHandle h, int, const char*) {
    return NotImplemented(h);
}

EError Tplx_SetTargetOptionAsString(TplxHandle h, uint16_t, int, const char*, uint32_t) {
    // The mirror of the integer case: string target options can be read through
    // Tplx_GetTargetOptionAsString, but not set.
    return NotImplemented(h);
}

EError Tplx_WriteCommandReadResponse(TplxHandle h, const char*, char*, uint32_t, uint32_t) {
    return NotImplemented(h);
}

EError Tplx_WriteRegister(TplxHandle h, uint16_t, uint8_t, uint16_t, uint16_t*, uint32_t, uint32_t*,
                          uint32_t) {
    return NotImplemented(h);
}

EError Tplx_WriteRegister16Data(TplxHandle h, uint16_t, uint16_t, uint16_t, uint16_t*, uint32_t, uint32_t*,
                                uint32_t) {
    return NotImplemented(h);
}

EError Tplx_WriteRegister16DataAddressMode(TplxHandle h, uint16_t, uint16_t, ERmiAddress, uint16_t, uint16_t*,
                                           uint32_t, uint32_t*, uint32_t) {
    return NotImplemented(h);
}

EError TplxController_CreateByTplxType(int32_t, ITplxController**) {
    // There is no handle to check, so the code is the same for any input. The out pointer is not
    // set to null; a caller that tests it instead of the result must initialise it first.
    return EErrorNotImplemented;
}

EError TplxController_CreateByDescriptor(ITplxControllerDescriptor*, ITplxController**) {
    return EErrorNotImplemented;
}

EError TplxController_CreateBySerialNumber(const char*, ITplxController**) {
    return EErrorNotImplemented;
}

// ---- success without effect, or null ----

EError Tplx_ConfigAcw(TplxHandle h, uint16_t, uint32_t) {
    return NoEffect(h);
}

EError Tplx_ConfigPs2(TplxHandle h, uint16_t, bool, uint32_t) {
    return NoEffect(h);
}

EError Tplx_ConfigRmiOverPs2(TplxHandle h, uint16_t, bool, bool, uint32_t) {
    return NoEffect(h);
}

EError Tplx_Connect(TplxHandle h) {
    // No connection is opened here: the Tplx_Create functions deliver a handle that is used
    // directly, and Tplx_Disconnect is empty to match. Callers may keep the Connect and Disconnect
    // pair without effect.
    return NoEffect(h);
}

TplxHandle Tplx_CreateFromStream(CTplxStreamInterface*) {
    // A stream cannot be turned into a handle, and the TplxStream_CreateBy functions below return
    // null as well, so there is no stream from this library to pass in.
    return nullptr;
}

EError Tplx_Deconfig(TplxHandle h, uint16_t, uint32_t) {
    return NoEffect(h);
}

const char* Tplx_GetProgramControllerError(TplxHandle) {
    // The handle is not looked at, so null comes back for a bad handle too and says nothing about
    // whether it is valid.
    return nullptr;
}

EError Tplx_Packet_SetRxCallbackCdecl(TplxHandle h, TplxPacketRxCallback, void*) {
    // The result is success although the callback is dropped, so a caller waiting for packets gets
    // neither an error nor a call from this registration.
    return NoEffect(h);
}

EError Tplx_Packet_SetRxCallbackStdcall(TplxHandle h, TplxPacketRxCallback, void*) {
    return NoEffect(h);
}

EError Tplx_SetControllerOptionAsString(TplxHandle h, const char*, const char*, uint32_t) {
    // The option's name and value are not examined, so a misspelt name succeeds just like a known
    // one.
    return NoEffect(h);
}

EError Tplx_SetControllerOptionAsUInteger32(TplxHandle h, const char*, uint32_t, uint32_t) {
    return NoEffect(h);
}

CTplxStreamInterface* TplxStream_CreateByTplxType(int32_t) {
    return nullptr;
}

CTplxStreamInterface* TplxStream_CreateByDescriptor(const TplxControllerDescriptor*) {
    return nullptr;
}

CTplxStreamInterface* TplxStream_CreateByDescriptorInterface(ITplxControllerDescriptor*) {
    return nullptr;
}

CTplxStreamInterface* TplxStream_CreateBySerialNumber(const char*) {
    return nullptr;
}

// ---- false ----

bool Tplx_CancelProgramController(TplxHandle) {
    // The functions in this group do not check the handle: false is the answer for a good and a
    // bad one alike.
    return false;
}

bool Tplx_GetDriverFileVersion(const char*, TVersion*) {
    // The version structure stays as the caller left it; only the false result shows that there is
    // nothing in it.
    return false;
}

bool Tplx_StartProgramController(TplxHandle, const char*, void*, TplxProgramProgressCallback) {
    return false;
}

bool TplxController_RegisterListener(TplxControllerListener, void*) {
    // False means the listener was not taken, so there is nothing to undo; the empty Unregister
    // functions below may still be called in any order.
    return false;
}

bool TplxController_RegisterListenerWindow(TplxMessageWindow*, void*) {
    return false;
}

bool TplxStream_IsSupported(int32_t) {
    return false;
}

// ---- no effect, out-parameters untouched ----

void Tplx_AttentionListener_Initialize(TplxHandle) {}

void Tplx_Disconnect(TplxHandle) {}

// Nothing is written and nothing is returned, so the caller cannot detect that the values are
// absent except by initialising its variables first.
void Tplx_GetDriverVersion(uint32_t*, uint32_t*, uint32_t*, uint32_t*, char*) {}

void TplxController_Destroy(ITplxController*) {}

void TplxController_UnregisterListener(TplxControllerListener, void*) {}

void TplxController_UnregisterListenerByContext(void*) {}

void TplxController_UnregisterListenerWindow(TplxMessageWindow*, void*) {}

// The stream creators above return null, so there is nothing to release.
void TplxStream_Destroy(CTplxStreamInterface*) {}

}  // extern "C"
