// Flat exports: bus configuration, power and measurement.

#include "tplxapi/exports/tplx.h"

extern "C" {

EError Tplx_ConfigDebugServerOverI2C(TplxHandle h, uint16_t target, int port, uint32_t speed,
                                     uint32_t timeoutMs) {
    // This macro must stay the first statement: it brings api into scope, and a handle it refuses
    // never reaches the call below. The exports in this block all open with it and then return the
    // method's own error code unchanged.
    TPLX_CHECKED_API(h);
    return api->ConfigDebugServerOverI2C(target, port, speed, timeoutMs);
}

// Simplest of three exports for ConfigI2CReg. They need separate names because C has no
// overloading; here the five arguments, with a bool for the pull-ups, choose the C++ overload that
// takes no ERmiAddress.
EError Tplx_ConfigI2CReg(TplxHandle h, uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                         uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ConfigI2CReg(target, pullUps, speed, attention, timeoutMs);
}

EError Tplx_ConfigI2CRegEx(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                           EI2CSpeed speed, EAttention attention, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // Six arguments, with the address after the target and the pull-ups as an EPullups value,
    // select another ConfigI2CReg overload.
    return api->ConfigI2CReg(target, address, pullups, speed, attention, timeoutMs);
}

EError Tplx_ConfigI2CRegEx2(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                            EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                            uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // attentionPullups has the same type as pullups, so the compiler would not notice the two
    // being swapped; keep pullups first.
    return api->ConfigI2CReg(target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}

EError Tplx_ConfigHidOverI2C(TplxHandle h, uint16_t target, ERmiAddress address, EPullups pullups,
                             EPullups attentionPullups, EI2CSpeed speed, EAttention attention,
                             uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // Takes the same arguments as Tplx_ConfigI2CRegEx2 in the same order, so only the method name
    // tells the two calls apart.
    return api->ConfigHidOverI2C(target, address, pullups, attentionPullups, speed, attention, timeoutMs);
}

EError Tplx_ConfigRmiOverSMBus(TplxHandle h, uint16_t target, EPullups pullups, EI2CSpeed speed,
                               uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // Four arguments choose the overload without a host address; none is filled in here.
    return api->ConfigRmiOverSMBus(target, pullups, speed, timeoutMs);
}

EError Tplx_ConfigRmiOverSMBusHostAddress(TplxHandle h, uint16_t target, EPullups pullups, EI2CSpeed speed,
                                          uint16_t hostAddress, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // hostAddress goes before timeoutMs. Both are unsigned integers, so the reverse order would
    // still compile and would cut the timeout to 16 bits.
    return api->ConfigRmiOverSMBus(target, pullups, speed, hostAddress, timeoutMs);
}

EError Tplx_ConfigRmiNative(TplxHandle h, uint16_t target, EAttention attention, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ConfigRmiNative(target, attention, timeoutMs);
}

EError Tplx_ConfigSpiRmi(TplxHandle h, uint16_t target, ERmiAddress address, EModuleMode mode,
                         EPullups pullups, ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate,
                         uint32_t spiMode, EAttention attention, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // byteDelay, bitRate and spiMode are neighbours of one type; their order must match the
    // method's, because a mix-up compiles silently.
    return api->ConfigSpiRmi(target, address, mode, pullups, slaveSelect, byteDelay, bitRate, spiMode,
                             attention, timeoutMs);
}

EError Tplx_ConfigPs2(TplxHandle h, uint16_t target, bool resendEnable, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ConfigPs2(target, resendEnable, timeoutMs);
}

EError Tplx_ConfigRmiOverPs2(TplxHandle h, uint16_t target, bool resendEnable, bool turbo,
                             uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // Two bools in a row, which the compiler cannot tell apart: resendEnable first, then turbo.
    return api->ConfigRmiOverPs2(target, resendEnable, turbo, timeoutMs);
}

EError Tplx_ConfigAcw(TplxHandle h, uint16_t target, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ConfigAcw(target, timeoutMs);
}

EError Tplx_ConfigMep3W(TplxHandle h, uint16_t target, bool pullUps, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ConfigMep3W(target, pullUps, timeoutMs);
}

EError Tplx_ConfigMepI2CSlaveOnly(TplxHandle h, uint16_t target, bool pullUps, EI2CSpeed speed,
                                  EAttention attention, uint8_t map0, uint8_t map1, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // A C caller passes the two map bytes separately. They are packed here in order, so map0 =
    // 0x20 and map1 = 0x21 become TMepToI2CAddr{0x20, 0x21}.
    return api->ConfigMepI2CSlaveOnly(target, pullUps, speed, attention, TMepToI2CAddr{map0, map1},
                                      timeoutMs);
}

EError Tplx_Deconfig(TplxHandle h, uint16_t target, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->Deconfig(target, timeoutMs);
}

EError Tplx_PowerOnVoltage(TplxHandle h, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                           uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // The number of arguments picks the PowerOn overload: five here, six with vddtx in
    // Tplx_PowerOnEx, two in Tplx_PowerOn. A default argument added to one of the overloads could
    // make these calls ambiguous.
    return api->PowerOn(target, vdd, vpu, vled, timeoutMs);
}

EError Tplx_PowerOnEx(TplxHandle h, uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled,
                      uint32_t vddtx, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // vddtx sits between vled and the timeout. The five values after the target are all uint32_t,
    // so only their position keeps them apart.
    return api->PowerOn(target, vdd, vpu, vled, vddtx, timeoutMs);
}

EError Tplx_PowerOn(TplxHandle h, uint16_t target, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->PowerOn(target, timeoutMs);
}

EError Tplx_PowerOff(TplxHandle h, uint16_t target, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->PowerOff(target, timeoutMs);
}

EError Tplx_ReadDeviceVoltage(TplxHandle h, uint16_t target, float* min, float* max, float* avg,
                              uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // The three result pointers go through as given, in the order min, max, avg; nothing is
    // written to them at this level, nor when the handle is refused.
    return api->ReadDeviceVoltage(target, min, max, avg, timeoutMs);
}

EError Tplx_ReadDeviceCurrent(TplxHandle h, uint16_t target, float* min, float* max, float* avg,
                              uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadDeviceCurrent(target, min, max, avg, timeoutMs);
}

EError Tplx_ReadDeviceLedCurrent(TplxHandle h, uint16_t target, float* min, float* max, float* avg,
                                 uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadDeviceLedCurrent(target, min, max, avg, timeoutMs);
}

EError Tplx_ReadDeviceAttnPeriod(TplxHandle h, uint16_t target, bool flag, float* min, float* max, float* avg,
                                 uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // flag precedes the result pointers and is passed on without being interpreted.
    return api->ReadDeviceAttnPeriod(target, flag, min, max, avg, timeoutMs);
}

EError Tplx_MeasureAttentionPeriod(TplxHandle h, uint16_t target, uint16_t registerAddress,
                                   EAttention attention, float* min, float* max, float* avg,
                                   uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->MeasureAttentionPeriod(target, registerAddress, attention, min, max, avg, timeoutMs);
}

EError Tplx_PulseResetPin(TplxHandle h, uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                          uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // time and timeoutMs are separate values of one type: time follows the target, timeoutMs comes
    // last.
    return api->PulseResetPin(target, time, level, output, timeoutMs);
}

EError Tplx_Calibrate(TplxHandle h, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    // The one export in this block without a target number.
    return api->Calibrate(timeoutMs);
}

}  // extern "C"
