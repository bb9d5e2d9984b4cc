// Bus configuration, power, reset and the line callback of the flat interface.
// Bus settings and supplies mean nothing over HID: only the attention mode is kept.
#include "kelvo/exports/functions.h"
#include "kelvo/api_handle.h"
#include "kelvo/exports/arguments.h"


namespace {

// The guard lives until the return and so spans the whole call on the handle. When it tests false,
// h is not dereferenced. The other functions here follow the same pattern.
EError ConfigAttention(TplxHandle h, EAttention attention) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->ConfigAttention(attention);
}

// TIMEOUT_DEFAULT becomes 2000 ms before the handle's method sees it; other values pass unchanged.
EError PowerOn(TplxHandle h, uint32_t timeoutMs) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->PowerOn(kelvo::ResolveTimeout(timeoutMs));
}

}  // namespace

extern "C" {

// The unnamed parameters, the final uint32_t included, are accepted for the signature and ignored.
// This holds for the variants below as well.
EError Tplx_ConfigI2CReg(TplxHandle h, uint16_t, bool, EI2CSpeed, EAttention attention, uint32_t) {
    return ConfigAttention(h, attention);
}

EError Tplx_ConfigI2CRegEx(TplxHandle h, uint16_t, ERmiAddress, EPullups, EI2CSpeed, EAttention attention,
                           uint32_t) {
    return ConfigAttention(h, attention);
}

EError Tplx_ConfigI2CRegEx2(TplxHandle h, uint16_t, ERmiAddress, EPullups, EPullups, EI2CSpeed,
                            EAttention attention, uint32_t) {
    return ConfigAttention(h, attention);
}

EError Tplx_ConfigSpiRmi(TplxHandle h, uint16_t, ERmiAddress, EModuleMode, EPullups, ESlaveSelect, uint32_t,
                         uint32_t, uint32_t, EAttention attention, uint32_t) {
    return ConfigAttention(h, attention);
}

EError Tplx_ConfigRmiNative(TplxHandle h, uint16_t, EAttention attention, uint32_t) {
    return ConfigAttention(h, attention);
}

EError Tplx_ConfigHidOverUsb(TplxHandle h, EAttention attention, uint32_t) {
    return ConfigAttention(h, attention);
}

// The signature has no attention parameter, so eAttentionNone is passed on in its place. The
// handle is still checked.
EError Tplx_ConfigRmiOverSMBus(TplxHandle h, uint16_t, EPullups, EI2CSpeed, uint32_t) {
    return ConfigAttention(h, eAttentionNone);
}

EError Tplx_ConfigRmiOverSMBusHostAddress(TplxHandle h, uint16_t, EPullups, EI2CSpeed, uint16_t, uint32_t) {
    return ConfigAttention(h, eAttentionNone);
}

// Unlike the other configuration calls, this one has its own method on the handle and passes its
// timeout on.
EError Tplx_ConfigHidOverI2C(TplxHandle h, uint16_t, ERmiAddress, EPullups, EPullups, EI2CSpeed,
                             EAttention attention, uint32_t timeoutMs) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->ConfigHidOverI2C(attention, kelvo::ResolveTimeout(timeoutMs));
}

EError Tplx_PowerOn(TplxHandle h, uint16_t, uint32_t timeoutMs) {
    return PowerOn(h, timeoutMs);
}

// The extra numbers are dropped, so this call and Tplx_PowerOnEx act exactly like Tplx_PowerOn
// with the same timeout.
EError Tplx_PowerOnVoltage(TplxHandle h, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t timeoutMs) {
    return PowerOn(h, timeoutMs);
}

EError Tplx_PowerOnEx(TplxHandle h, uint16_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t timeoutMs) {
    return PowerOn(h, timeoutMs);
}

EError Tplx_PowerOff(TplxHandle h, uint16_t, uint32_t timeoutMs) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->PowerOff(kelvo::ResolveTimeout(timeoutMs));
}

// The time goes on as given, without ResolveTimeout, so TIMEOUT_DEFAULT is not replaced here. The
// pin output and the last number are ignored.
EError Tplx_PulseResetPin(TplxHandle h, uint16_t, uint32_t time, EPulseLevel level, EPinOutput, uint32_t) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->PulseResetPin(time, level);
}

// The result of setting the callback is not reported: once the handle is accepted the answer is
// ESuccess. The context pointer is handed on without being examined.
EError Tplx_SetLineCallback(TplxHandle h, TplxLineCallback callback, void* context) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    h->SetLineCallback(callback, context);
    return ESuccess;
}

}  // extern "C"
