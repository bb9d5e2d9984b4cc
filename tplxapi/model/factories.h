#pragma once

#include <cstdint>

#include "tplxapi/model/transaction_container.h"
#include "tplxapi/engine/rmi_transaction.h"

class CAPI;
class ITplxController;
class ITplxTarget;
class ITplxProtocol;
class ITplxRmi4Protocol;
class ITplxRmi4Transaction;
class ITplxMemoryTransaction;

// Engine transaction kinds; protocol and RMI4 transaction types share the numbering.
inline constexpr uint32_t kTransactionKindUnconfigured = 0;
inline constexpr uint32_t kTransactionKindSmbus = 1;
inline constexpr uint32_t kTransactionKindI2c = 2;
inline constexpr uint32_t kTransactionKindSpi = 3;
inline constexpr uint32_t kTransactionKindPs2 = 4;
inline constexpr uint32_t kTransactionKindNative = 11;
inline constexpr uint32_t kTransactionKindHidOverI2c = 12;
inline constexpr uint32_t kProtocolTypeAsicDebugI2c = 200;
inline constexpr uint32_t kProtocolTypeAsicDebugSpi = 201;

// The class chosen for a kind or type is decided here, by registration: a later
// transaction or protocol class registers its creator once (at library start-up
// or from a static registrar) and these factories pick it up.

// Makes the engine transaction of a kind, not wrapped. The plain form (for the
// engine alone) passes useSetup false; the Ex form passes the caller's values.
struct EngineTransactionArgs {
    bool useSetup;
    uint32_t flags;
    uint16_t target;
    uint16_t defaultRegister;  // the bus address for the SMBus and HID kinds
    uint32_t timeoutMs;
};
using EngineTransactionCreator = RmiTransactionPtr (*)(CAPI* engine, const EngineTransactionArgs& args);
// A protocol of a type for (engine, target, time-out), by its first face
// (ITplxRmi4Protocol for the RMI4 types, ITplxAsicDebugProtocol for 200 and 201).
// Null when memory runs out.
using ProtocolCreator = ITplxProtocol* (*)(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
using Rmi4TransactionCreator = ITplxRmi4Transaction* (*)(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
using TargetCreator = ITplxTarget* (*)(ITplxController* controller, CAPI* engine, uint16_t targetIndex,
                                       uint32_t timeoutMs);
using MemoryTransactionCreator = ITplxMemoryTransaction* (*)(CAPI* engine, uint16_t targetIndex,
                                                             uint32_t timeoutMs);

// Registration. A kind registered twice keeps the last creator; a null creator
// removes the entry. Kind 0, the SMBus kind and the CTplxRmiTransaction kinds
// are built in, and so are the object model's target, the RMI4 protocols of
// types 1, 2, 3 and 12, the ASIC debug protocols of types 200 and 201, the
// memory transaction and the RMI4 transactions of types 1, 2 and 3: a
// registration replaces them, and removing it puts them back.
void RegisterEngineTransaction(uint32_t kind, EngineTransactionCreator creator);
// The creator for kinds without an entry of their own (CTplxRmiTransaction).
void RegisterProtocol(uint32_t type, ProtocolCreator creator);
void RegisterRmi4Transaction(uint32_t type, Rmi4TransactionCreator creator);
void RegisterTarget(TargetCreator creator);
void RegisterMemoryTransaction(MemoryTransactionCreator creator);

// 0, or 2 EErrorNotEnoughMem with out none.
EError MakeTarget(ITplxTarget** out, ITplxController* controller, CAPI* engine, uint16_t targetIndex,
                  uint32_t timeoutMs);
// 0; 2 with out none when memory runs out; 45 for a type without a protocol, out unchanged.
EError MakeProtocol(ITplxProtocol** out, uint32_t type, CAPI* engine, ITplxTarget* target,
                    uint32_t timeoutMs);
// 0 when out is set afterwards, else 2 (other types leave out as it was).
EError MakeRmi4Transaction(ITplxRmi4Transaction** out, uint32_t type, ITplxRmi4Protocol* protocol,
                           uint32_t timeoutMs);
// 0, or 2 with out none.
EError MakeMemoryTransaction(ITplxMemoryTransaction** out, CAPI* engine, uint16_t targetIndex,
                             uint32_t timeoutMs);

// The engine transaction of the kind, for the engine alone, wrapped. 0, or 2
// with out none.
EError MakeEngineTransaction(TransactionContainerPtr* out, uint32_t kind, CAPI* engine);
// The engine transaction of the kind with the caller's set-up; wrapped when wrap
// is true (out then holds a CTplxTransactionContainer). 0, or 2 with out none.
EError MakeEngineTransactionEx(RmiTransactionPtr* out, uint32_t kind, CAPI* engine, uint32_t flags,
                               uint16_t target, uint16_t ignored, uint16_t defaultRegister,
                               uint32_t timeoutMs, bool wrap);
// The wrapped form, typed as a container (for the engine's own lists).
EError MakeEngineTransactionEx(TransactionContainerPtr* out, uint32_t kind, CAPI* engine, uint32_t flags,
                               uint16_t target, uint16_t ignored, uint16_t defaultRegister,
                               uint32_t timeoutMs);

// Nothing for none; otherwise a new container around the transaction replaces
// it. When the container cannot be made the transaction is released and out
// becomes none.
void WrapInContainer(RmiTransactionPtr* transaction);
