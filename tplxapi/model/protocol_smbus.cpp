/*
 * Runs the RMI4 protocol over SMBus on top of the stream-based RMI4 base class. The protocol
 * object borrows the engine's command table, which it shares with the engine's SMBus transactions,
 * and has the mappings dropped when the bus is configured or its address changes. The factories at
 * the end build the protocol and its register transactions.
 */
#include "tplxapi/model/protocol_smbus.h"

#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/smbus_command_table.h"
#include "tplxapi/model/smbus_transaction.h"

namespace {

constexpr uint32_t kOptionBusAddress = 0;
constexpr uint16_t kProbeRegister = 0xFD;
constexpr const char* kNoSmbusTransactionText = "The protocol has no register transaction";

}  // namespace

CTplxStreamBasedRmi4OverSmbusProtocol::CTplxStreamBasedRmi4OverSmbusProtocol(CAPI* engine,
                                                                             ITplxTarget* target,
                                                                             uint32_t timeoutMs)
    : CTplxStreamBasedRmi4Protocol(engine, target, kTransactionKindSmbus, "i2c", timeoutMs),
      commandTable_(engine ? engine->SmbusCommands() : nullptr) {}

EError CTplxStreamBasedRmi4OverSmbusProtocol::BeforeConfigure() {
    if (engine_) engine_->ForgetSmbusCommands();
    return CTplxStreamBasedRmi4Protocol::BeforeConfigure();
}

EError CTplxStreamBasedRmi4OverSmbusProtocol::SetOption(uint32_t id, uint32_t value, uint32_t) {
    if (id != kOptionBusAddress) return EErrorInvalidParameter;
    // Held to the end, so that clearing the table and the whole Begin-to-Execute sequence on the
    // protocol's own transaction run as one unit.
    std::lock_guard lock(transactionMutex_);
    // Mappings made at the old address mean nothing at the new one.
    if (commandTable_) commandTable_->Clear();
    ITplxRmi4Transaction* transaction = OwnTransaction();
    if (!transaction) {
        if (engine_) engine_->SetLastError(EErrorNotEnoughMem, kNoSmbusTransactionText);
        return EErrorNotEnoughMem;
    }
    // The byte itself is thrown away; only whether the read succeeds matters.
    uint8_t discarded = 0;
    EError rc = transaction->Begin();
    // Each step runs only if the one before it succeeded, so the caller gets the first failure.
    if (rc == ESuccess) rc = transaction->WriteBusAddress(static_cast<uint16_t>(value));
    if (rc == ESuccess) rc = transaction->Read(&discarded, 1, kProbeRegister);
    if (rc == ESuccess) rc = transaction->Execute();
    return rc;
}

ITplxProtocol* MakeRmi4OverSmbusProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    return new CTplxStreamBasedRmi4OverSmbusProtocol(engine, target, timeoutMs);
}

ITplxRmi4Transaction* MakeRmi4SmbusTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs) {
    // The target index is asked of the protocol itself, so null has to stop here.
    if (!protocol) return nullptr;
    return NewRmi4SmbusTransaction(EngineOfProtocol(protocol), protocol->GetTargetIndex(), timeoutMs,
                                   protocol);
}
