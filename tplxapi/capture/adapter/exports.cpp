// The TplxBrindle_ exports: each checks the adapter pointer and calls its slot.

#include <new>

#include "tplxapi/capture/adapter/factory.h"

namespace {

// A null handle stays null through the cast, so callers can test the result.
CTplxBrindleInterface* Adapter(TplxBrindle* handle) {
    return static_cast<CTplxBrindleInterface*>(handle);
}

}  // namespace

// Declares the local `adapter` and returns EErrorInvalidHandle from the enclosing function when
// the handle is null. It therefore belongs at the top of a function returning EError, once per
// function; the caller's semicolon completes the final return.
#define BRINDLE_CHECKED(handle)                           \
    CTplxBrindleInterface* adapter = Adapter(handle);     \
    if (!adapter) return EErrorInvalidHandle

extern "C" {

// The caller owns the returned adapter and must hand it to TplxBrindle_Destroy. Running out of
// memory is reported as null, because an exception must not cross the C boundary.
TplxBrindle* TplxBrindle_CreateByTplxType(int type) {
    try {
        return CreateBrindleAdapter(type).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Null is allowed, since deleting a null pointer does nothing. The handle must not be used
// afterwards.
void TplxBrindle_Destroy(TplxBrindle* handle) {
    delete Adapter(handle);
}

// Returns a string rather than an EError, so it cannot use the macro; a null handle gives a null
// text. The caller must not free the string.
const char* TplxBrindle_GetErrorMessage(TplxBrindle* handle) {
    return handle ? Adapter(handle)->GetErrorMessage() : nullptr;
}

EError TplxBrindle_Connect(TplxBrindle* handle) {
    BRINDLE_CHECKED(handle);
    return adapter->Connect();
}

// Only the connection ends; the adapter object lives on until TplxBrindle_Destroy and can connect
// again.
EError TplxBrindle_Disconnect(TplxBrindle* handle) {
    BRINDLE_CHECKED(handle);
    return adapter->Disconnect();
}

EError TplxBrindle_Purge(TplxBrindle* handle) {
    BRINDLE_CHECKED(handle);
    return adapter->Purge();
}

// For some options, such as the capture file and the comment, value carries a pointer to a
// null-terminated string cast to intptr_t.
EError TplxBrindle_SetOption(TplxBrindle* handle, int option, intptr_t value, intptr_t extra) {
    BRINDLE_CHECKED(handle);
    return adapter->SetOption(option, value, extra);
}

EError TplxBrindle_GetOption(TplxBrindle* handle, int option, intptr_t* value, intptr_t extra) {
    BRINDLE_CHECKED(handle);
    return adapter->GetOption(option, value, extra);
}

EError TplxBrindle_SetVoltage(TplxBrindle* handle, uint32_t millivolts) {
    BRINDLE_CHECKED(handle);
    return adapter->SetVoltage(millivolts);
}

EError TplxBrindle_SetPower(TplxBrindle* handle, bool on) {
    BRINDLE_CHECKED(handle);
    return adapter->SetPower(on);
}

EError TplxBrindle_Read(TplxBrindle* handle, uint8_t* buffer, uint32_t length, uint32_t* count) {
    BRINDLE_CHECKED(handle);
    return adapter->Read(buffer, length, count);
}

EError TplxBrindle_ReadPacket(TplxBrindle* handle, uint8_t* buffer, uint32_t length, uint32_t* count) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadPacket(buffer, length, count);
}

// Both length and *count are in 16-bit values, not bytes.
EError TplxBrindle_ReadAdcConversion(TplxBrindle* handle, uint16_t* buffer, uint32_t length, uint32_t* count) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadAdcConversion(buffer, length, count);
}

EError TplxBrindle_ReadAsicFrameBlock(TplxBrindle* handle, FrameBlock* block) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadAsicFrameBlock(block);
}

EError TplxBrindle_WriteAsicFrameBlock(TplxBrindle* handle, FrameBlock* block) {
    BRINDLE_CHECKED(handle);
    return adapter->WriteAsicFrameBlock(block);
}

// This signature has no buffer length, so SIZE_MAX is passed and the adapter gets no usable limit;
// the caller must supply enough room. The unnamed fourth parameter is ignored.
EError TplxBrindle_ReadAdcFrame(TplxBrindle* handle, void* context, intptr_t value, intptr_t, uint32_t* frameIndex) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadAdcFrame(context, SIZE_MAX, value, frameIndex);
}

// Uses the same slot as TplxBrindle_ReadAdcFrame, but passes the caller's real length and a fixed
// 0 for the value argument.
EError TplxBrindle_ReadAdcFrameInto(TplxBrindle* handle, uint16_t* buffer, size_t length, uint32_t* frameIndex) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadAdcFrame(buffer, length, 0, frameIndex);
}

EError TplxBrindle_ReadImagePacket(TplxBrindle* handle, uint16_t* values, uint32_t* board, uint32_t* frame,
                                   uint32_t* cluster, uint32_t* group) {
    BRINDLE_CHECKED(handle);
    return adapter->ReadImagePacket(values, board, frame, cluster, group);
}

EError TplxBrindle_Query(TplxBrindle* handle, int id, uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->Query(id, value);
}

EError TplxBrindle_QueryMoraine(TplxBrindle* handle, uint32_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->QueryMoraine(value);
}

EError TplxBrindle_QueryAsicFirmwareVersion(TplxBrindle* handle, uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->QueryAsicFirmwareVersion(value);
}

EError TplxBrindle_QueryMaskRev(TplxBrindle* handle, uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->QueryMaskRev(value);
}

EError TplxBrindle_RegisterRead(TplxBrindle* handle, uint16_t reg, uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->RegisterRead(reg, value);
}

// In BrindleBase the value is given unshifted, relative to the lowest set bit of mask; 0xFFFF
// writes the whole register.
EError TplxBrindle_RegisterWrite(TplxBrindle* handle, uint16_t reg, uint16_t value, uint16_t mask) {
    BRINDLE_CHECKED(handle);
    return adapter->RegisterWrite(reg, value, mask);
}

// The bits set in *value are the ones to flip. It is passed by pointer, and BrindleBase rejects
// null with EErrorInvalidParameter.
EError TplxBrindle_RegisterWriteXor(TplxBrindle* handle, uint16_t reg, const uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->RegisterWriteXor(reg, value);
}

EError TplxBrindle_MonitoredRegisterAdd(TplxBrindle* handle, uint16_t reg) {
    BRINDLE_CHECKED(handle);
    return adapter->MonitoredRegisterAdd(reg);
}

EError TplxBrindle_MonitoredRegisterRemove(TplxBrindle* handle, uint16_t reg) {
    BRINDLE_CHECKED(handle);
    return adapter->MonitoredRegisterRemove(reg);
}

// Lets a caller without a callback poll for changes of the registers added before.
EError TplxBrindle_MonitoredRegisterRead(TplxBrindle* handle, uint16_t* reg, uint16_t* value) {
    BRINDLE_CHECKED(handle);
    return adapter->MonitoredRegisterRead(reg, value);
}

// Only one callback is active at a time: in BrindleBase this call drops one set through
// TplxBrindle_MonitoredRegisterSetCallback, and the other way round. The context is handed back
// unchanged on each call, so it must stay valid while the callback is set.
EError TplxBrindle_MonitoredRegisterSetStdCallback(TplxBrindle* handle, TplxBrindleMonitorCallback callback,
                                                   void* context) {
    BRINDLE_CHECKED(handle);
    return adapter->MonitoredRegisterSetStdCallback(callback, context);
}

EError TplxBrindle_MonitoredRegisterSetCallback(TplxBrindle* handle, TplxBrindleMonitorCallback callback,
                                                void* context) {
    BRINDLE_CHECKED(handle);
    return adapter->MonitoredRegisterSetCallback(callback, context);
}

}  // extern "C"

#undef BRINDLE_CHECKED
