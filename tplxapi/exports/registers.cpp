// Flat exports: register access and queued transactions.

#include "tplxapi/exports/tplx.h"

extern "C" {

// The exports in this group all call overloads named WriteRegister, and the argument types pick
// the one that runs. Here bus is 8 bits wide and data 16, so changing a parameter's type can
// change the engine call without any edit to the body.
EError Tplx_WriteRegister(TplxHandle h, uint16_t target, uint8_t bus, uint16_t registerAddress,
                          uint16_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteRegister(target, bus, registerAddress, data, count, written, timeoutMs);
}

// The uint8_t data pointer is what separates this call from Tplx_WriteRegister16Data; the other
// arguments have the same types in both. count is passed on unconverted.
EError Tplx_WriteRegister8Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                               uint8_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteRegister(target, bus, registerAddress, data, count, written, timeoutMs);
}

EError Tplx_WriteRegister16Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                                uint16_t* data, uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteRegister(target, bus, registerAddress, data, count, written, timeoutMs);
}

// mode sits between bus and registerAddress, and its presence selects the overload that takes an
// explicit address mode. The exports without it leave that choice to the engine.
EError Tplx_WriteRegister8DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus, ERmiAddress mode,
                                          uint16_t registerAddress, uint8_t* data, uint32_t count,
                                          uint32_t* written, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteRegister(target, bus, mode, registerAddress, data, count, written, timeoutMs);
}

EError Tplx_WriteRegister16DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus, ERmiAddress mode,
                                           uint16_t registerAddress, uint16_t* data, uint32_t count,
                                           uint32_t* written, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->WriteRegister(target, bus, mode, registerAddress, data, count, written, timeoutMs);
}

// Here count and read come before data, while the other reads take data first. The order is part
// of the exported signature and also selects the overload, so it must not be brought into line
// with the others.
EError Tplx_ReadRegister(TplxHandle h, uint16_t target, uint32_t bus, uint16_t registerAddress,
                         uint32_t count, uint32_t* read, uint16_t* data, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, registerAddress, count, read, data, timeoutMs);
}

// Same argument order as the write exports, with read in the place of written. The pointer type of
// data again decides between the 8-bit and 16-bit overloads.
EError Tplx_ReadRegister8Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                              uint8_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_ReadRegister16Data(TplxHandle h, uint16_t target, uint16_t bus, uint16_t registerAddress,
                               uint16_t* data, uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_ReadRegister8DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus, ERmiAddress mode,
                                         uint16_t registerAddress, uint8_t* data, uint32_t count,
                                         uint32_t* read, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, mode, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_ReadRegister16DataAddressMode(TplxHandle h, uint16_t target, uint16_t bus, ERmiAddress mode,
                                          uint16_t registerAddress, uint16_t* data, uint32_t count,
                                          uint32_t* read, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, mode, registerAddress, data, count, read, timeoutMs);
}

// type goes in front of mode, and both must stay ahead of the address. This is the one export that
// passes a register type, and it exists for 8-bit data only.
EError Tplx_ReadRegister8DataByType(TplxHandle h, uint16_t target, uint16_t bus, ERegisterType type,
                                    ERmiAddress mode, uint16_t registerAddress, uint8_t* data, uint32_t count,
                                    uint32_t* read, uint32_t timeoutMs) {
    TPLX_CHECKED_API(h);
    return api->ReadRegister(target, bus, type, mode, registerAddress, data, count, read, timeoutMs);
}

// Null means the handle was refused or the engine returned null. The transaction belongs to the
// handle that made it and is given back through Tplx_RmiTransactionDelete; once that handle is
// destroyed, further calls on the transaction are refused.
ITplxRmiTransaction* Tplx_RmiTransactionNew(TplxHandle h) {
    const TplxHandleUse api(h);
    return api ? api->RmiTransactionNew() : nullptr;
}

// Settings are given at creation here instead of being left to the engine. The argument named
// ignored is still forwarded in its place, since the overload expects five arguments.
ITplxRmiTransaction* Tplx_RmiTransactionNewEx(TplxHandle h, uint32_t flags, uint16_t target, uint16_t ignored,
                                              uint16_t registerAddress, uint32_t timeoutMs) {
    const TplxHandleUse api(h);
    return api ? api->RmiTransactionNew(flags, target, ignored, registerAddress, timeoutMs) : nullptr;
}

// Needs the handle as well as the transaction because the engine object does the deleting. With a
// refused handle nothing is deleted and the caller is not told.
void Tplx_RmiTransactionDelete(TplxHandle h, ITplxRmiTransaction* transaction) {
    if (const TplxHandleUse api(h); api) api->RmiTransactionDelete(transaction);
}

// Takes no handle: the macro finds out from the transaction itself whether it is still usable. The
// full 16-bit register address is passed on, unlike in Tplx_RmiTransactionRead.
EError Tplx_RmiTransactionRead2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                uint16_t registerAddress, uint16_t ignored) {
    TPLX_CHECKED_TRANSACTION(transaction);
    return transaction->Read2(data, count, registerAddress, ignored);
}

EError Tplx_RmiTransactionRead(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                               uint16_t registerAddress, uint16_t ignored) {
    TPLX_CHECKED_TRANSACTION(transaction);
    // Only the low byte of the address is kept, so 0x0134 is read as 0x34 with no error from this
    // layer. Addresses above 0xFF need Tplx_RmiTransactionRead2.
    return transaction->Read(data, count, static_cast<uint8_t>(registerAddress), ignored);
}

// Mirrors Read2 with a 16-bit address, but the last argument is a bus that is passed to the
// engine.
EError Tplx_RmiTransactionWrite2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                 uint16_t registerAddress, uint16_t bus) {
    TPLX_CHECKED_TRANSACTION(transaction);
    return transaction->Write2(data, count, registerAddress, bus);
}

EError Tplx_RmiTransactionWrite(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                uint16_t registerAddress, uint16_t bus) {
    TPLX_CHECKED_TRANSACTION(transaction);
    // Cuts the address to its low byte just as the short read does; Tplx_RmiTransactionWrite2
    // keeps all 16 bits.
    return transaction->Write(data, count, static_cast<uint8_t>(registerAddress), bus);
}

EError Tplx_RmiTransactionWaitOn(ITplxRmiTransaction* transaction, bool high) {
    TPLX_CHECKED_TRANSACTION(transaction);
    return transaction->WaitOn(high);
}

EError Tplx_RmiTransactionSetWaitOnTimeout(ITplxRmiTransaction* transaction, uint32_t ms) {
    TPLX_CHECKED_TRANSACTION(transaction);
    return transaction->SetWaitOnTimeout(ms);
}

// The use taken by the macro lasts until Execute has returned, so destroying the owning handle
// from another thread waits for the whole run.
EError Tplx_RmiTransactionExecute(ITplxRmiTransaction* transaction) {
    TPLX_CHECKED_TRANSACTION(transaction);
    return transaction->Execute();
}

}  // extern "C"
