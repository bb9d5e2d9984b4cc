// Register access and queued transactions of the flat interface. The target,
// bus address, address mode and register type mean nothing over HID.
#include "kelvo/exports/arguments.h"
#include "kelvo/api_handle.h"


namespace {

// The three exported 8-bit reads end here, so the handle check and the time-out rule are in one
// place. When the handle is refused, read is not set to 0: the caller must look at the result
// before the count.
EError Read(TplxHandle h, uint16_t address, uint8_t* data, uint32_t count, uint32_t* read,
            uint32_t timeoutMs) {
    // The use spans the whole transfer, so a Tplx_Destroy from another thread waits until the read
    // has returned.
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->ReadRegister(address, data, count, read, kelvo::ResolveTimeout(timeoutMs));
}

// The counterpart of Read for the three kinds of write call. It takes const data although the
// exported functions take a plain pointer, so nothing in this path changes the caller's bytes.
EError Write(TplxHandle h, uint16_t address, const uint8_t* data, uint32_t count, uint32_t* written,
             uint32_t timeoutMs) {
    const kelvo::HandleUse use(h);
    if (!use) return EErrorInvalidHandle;
    return h->WriteRegister(address, data, count, written, kelvo::ResolveTimeout(timeoutMs));
}

}  // namespace

extern "C" {

EError Tplx_ReadRegister8Data(TplxHandle h, uint16_t, uint16_t, uint16_t registerAddress, uint8_t* data,
                              uint32_t count, uint32_t* read, uint32_t timeoutMs) {
    return Read(h, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_ReadRegister8DataAddressMode(TplxHandle h, uint16_t, uint16_t, ERmiAddress,
                                         uint16_t registerAddress, uint8_t* data, uint32_t count,
                                         uint32_t* read, uint32_t timeoutMs) {
    // The address mode is dropped, so this gives the same result as Tplx_ReadRegister8Data with
    // the same register, buffer and time-out.
    return Read(h, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_ReadRegister8DataByType(TplxHandle h, uint16_t, uint16_t, ERegisterType, ERmiAddress,
                                    uint16_t registerAddress, uint8_t* data, uint32_t count, uint32_t* read,
                                    uint32_t timeoutMs) {
    return Read(h, registerAddress, data, count, read, timeoutMs);
}

EError Tplx_WriteRegister8Data(TplxHandle h, uint16_t, uint16_t, uint16_t registerAddress, uint8_t* data,
                               uint32_t count, uint32_t* written, uint32_t timeoutMs) {
    return Write(h, registerAddress, data, count, written, timeoutMs);
}

EError Tplx_WriteRegister8DataAddressMode(TplxHandle h, uint16_t, uint16_t, ERmiAddress,
                                          uint16_t registerAddress, uint8_t* data, uint32_t count,
                                          uint32_t* written, uint32_t timeoutMs) {
    return Write(h, registerAddress, data, count, written, timeoutMs);
}

ITplxRmiTransaction* Tplx_RmiTransactionNew(TplxHandle h) {
    const kelvo::HandleUse use(h);
    if (!use) return nullptr;
    // Without a time-out argument the handle's own default applies; Tplx_RmiTransactionNewEx is
    // the way to choose one.
    return h->RmiTransactionNew();
}

// Flags, target and register address are not used over HID.
ITplxRmiTransaction* Tplx_RmiTransactionNewEx(TplxHandle h, uint32_t, uint16_t, uint16_t, uint16_t,
                                              uint32_t timeoutMs) {
    // Creation needs a usable handle, and null is the only sign of refusal, so the result has to
    // be checked before it is used.
    const kelvo::HandleUse use(h);
    if (!use) return nullptr;
    return h->RmiTransactionNew(kelvo::ResolveTimeout(timeoutMs));
}

void Tplx_RmiTransactionDelete(TplxHandle h, ITplxRmiTransaction* transaction) {
    const kelvo::HandleUse use(h);
    // All-ones is filtered here, while null is passed on to the handle. The transaction is given
    // back through a handle, so delete it before destroying that handle; afterwards the use is
    // refused and this call does nothing.
    if (use && !kelvo::IsAllOnes(transaction)) h->RmiTransactionDelete(transaction);
}

EError Tplx_RmiTransactionRead2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                uint16_t registerAddress, uint16_t ignored) {
    // The transaction calls take no handle, so the check is made on the transaction itself. The
    // named use lasts for the whole call, as HandleUse does for a handle.
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    return transaction->Read2(data, count, registerAddress, ignored);
}

EError Tplx_RmiTransactionRead(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                               uint16_t registerAddress, uint16_t ignored) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    // The cast keeps only the low 8 bits of the address: 0x0123 would be read as 0x23. Registers
    // above 0xFF need Tplx_RmiTransactionRead2, which passes all 16 bits.
    return transaction->Read(data, count, static_cast<uint8_t>(registerAddress), ignored);
}

EError Tplx_RmiTransactionWrite2(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                 uint16_t registerAddress, uint16_t bus) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    return transaction->Write2(data, count, registerAddress, bus);
}

EError Tplx_RmiTransactionWrite(ITplxRmiTransaction* transaction, uint8_t* data, uint32_t count,
                                uint16_t registerAddress, uint16_t bus) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    // The same narrowing as in Tplx_RmiTransactionRead: 0x0214 becomes 0x14, and the write would
    // go to another register without an error from here. Tplx_RmiTransactionWrite2 keeps the full
    // address.
    return transaction->Write(data, count, static_cast<uint8_t>(registerAddress), bus);
}

EError Tplx_RmiTransactionWaitOn(ITplxRmiTransaction* transaction, bool high) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    return transaction->WaitOn(high);
}

EError Tplx_RmiTransactionSetWaitOnTimeout(ITplxRmiTransaction* transaction, uint32_t ms) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    // The value is resolved in the same way as the time-outs of direct register access, so a
    // special value means the same in both places.
    return transaction->SetWaitOnTimeout(kelvo::ResolveTimeout(ms));
}

EError Tplx_RmiTransactionExecute(ITplxRmiTransaction* transaction) {
    const kelvo::TransactionUse use(transaction);
    if (!use) return EErrorInvalidHandle;
    // The use is held until Execute returns, so the transaction remains in use for as long as its
    // operations run.
    return transaction->Execute();
}

}  // extern "C"
