/*
 * Makes targets, protocols, transactions and engine transactions, asking a registered creator
 * first and falling back on a built-in class. Creators sit in one process-wide registry; each is
 * copied out under its lock and called after the lock is released. Running out of memory inside a
 * creator comes back as a null pointer, which the Make functions report as EErrorNotEnoughMem.
 * Engine transactions take one more step: their kind picks the class, and the result can then be
 * put into a container.
 */
#include "tplxapi/model/factories.h"

#include <map>
#include <mutex>
#include <new>

#include "tplxapi/debug/protocol.h"
#include "tplxapi/model/hid/rmi4_transaction.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/model/memory_transaction.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/model/protocol_smbus.h"
#include "tplxapi/model/smbus_transaction.h"
#include "tplxapi/model/target.h"
#include "tplxapi/model/transaction_container_unconfigured.h"

namespace {

// Creators by kind or type. Registration happens at start-up; lookups may come
// from any engine's thread, so both go under one lock.
struct Registry {
    std::mutex mutex;
    std::map<uint32_t, EngineTransactionCreator> engine;
    std::map<uint32_t, ProtocolCreator> protocols;
    std::map<uint32_t, Rmi4TransactionCreator> rmi4;
    // Null means that the built-in maker is used; the maps express the same by having no entry for
    // the key.
    TargetCreator target = nullptr;
    MemoryTransactionCreator memory = nullptr;
};

Registry& TheRegistry() {
    // Built on first use, so a static initializer elsewhere can register a creator no matter which
    // file is initialized first.
    static Registry registry;
    return registry;
}

// The map must belong to TheRegistry(), whose lock is the one taken here. A second creator for a
// key replaces the first, and a null one removes the entry, which brings the built-in class back.
template <class Map, class Creator>
void Store(Map& map, uint32_t key, Creator creator) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    if (creator)
        map[key] = creator;
    else
        map.erase(key);
}

// Returns the creator by value, so the caller can use it after the lock is gone; no entry gives
// null.
template <class Map>
typename Map::mapped_type Find(Map& map, uint32_t key) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// A creator that throws is treated like one that runs out of memory.
template <class Call>
auto Guarded(Call call) -> decltype(call()) {
    // Only std::bad_alloc turns into null; any other exception passes through to the caller.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool TakesPlainRmiLines(uint32_t kind) {
    return kind == kTransactionKindI2c || kind == kTransactionKindSpi || kind == kTransactionKindPs2 ||
           kind == kTransactionKindNative;
}

// The built-in classes by kind. A kind without a class of its own gets the unconfigured
// transaction, which answers every operation with an error: sending it another kind's line would
// talk to the device in the wrong protocol and report success.
RmiTransactionPtr MakeBuiltIn(uint32_t kind, CAPI* engine, const EngineTransactionArgs& args) {
    // SMBus and HID over I2C must be picked out before the plain-line test, which says no to both
    // and would leave them unconfigured.
    if (kind == kTransactionKindSmbus)
        return MakeSmbusEngineTransaction(engine, args.useSetup, args.flags, args.target,
                                          args.defaultRegister, args.timeoutMs);
    if (kind == kTransactionKindHidOverI2c) return MakeHidEngineTransaction(engine, args);
    if (!TakesPlainRmiLines(kind)) return NewRmiTransaction<CTplxTargetUnconfiguredTransaction>();
    if (!args.useSetup) return NewRmiTransaction<CTplxRmiTransaction>(engine);
    return NewRmiTransaction<CTplxRmiTransaction>(engine, args.flags, args.target, eDefaultAddress,
                                                  args.defaultRegister, args.timeoutMs);
}

RmiTransactionPtr MakeOfKind(uint32_t kind, CAPI* engine, const EngineTransactionArgs& args) {
    // A creator registered for the unconfigured kind is never asked; that kind goes straight to
    // the built-in classes.
    if (kind != kTransactionKindUnconfigured) {
        if (EngineTransactionCreator creator = Find(TheRegistry().engine, kind))
            return Guarded([&] { return creator(engine, args); });
    }
    return Guarded([&] { return MakeBuiltIn(kind, engine, args); });
}

// The object model's own classes, for types without a registered creator.
ITplxTarget* MakeBuiltInTarget(ITplxController* controller, CAPI* engine, uint16_t targetIndex,
                               uint32_t timeoutMs) {
    // Plain new may throw here; the Guarded call in MakeTarget turns that into null.
    return new CTplxStreamBasedTarget(controller, engine, targetIndex, timeoutMs);
}

// PS/2 and native have built-in engine transactions but no protocol here, so without a registered
// creator MakeProtocol refuses them with EErrorInvalidParameter.
ProtocolCreator BuiltInProtocol(uint32_t type) {
    switch (type) {
        case kTransactionKindSmbus: return MakeRmi4OverSmbusProtocol;
        case kTransactionKindI2c: return MakeRmi4OverI2cProtocol;
        case kTransactionKindSpi: return MakeRmi4OverSpiProtocol;
        case kTransactionKindHidOverI2c: return MakeRmi4HidOverI2cProtocol;
        case kProtocolTypeAsicDebugI2c: return MakeAsicDebugOverI2cProtocol;
        case kProtocolTypeAsicDebugSpi: return MakeAsicDebugOverSpiProtocol;
        default: return nullptr;
    }
}

Rmi4TransactionCreator BuiltInRmi4Transaction(uint32_t type) {
    switch (type) {
        case kTransactionKindSmbus: return MakeRmi4SmbusTransaction;
        case kTransactionKindI2c: return MakeAutoPageI2cTransaction;
        case kTransactionKindSpi: return MakeAutoPageSpiTransaction;
        case kTransactionKindHidOverI2c: return MakeRmi4HidTransaction;
        default: return nullptr;
    }
}

}  // namespace

void RegisterEngineTransaction(uint32_t kind, EngineTransactionCreator creator) {
    Store(TheRegistry().engine, kind, creator);
}
void RegisterProtocol(uint32_t type, ProtocolCreator creator) {
    Store(TheRegistry().protocols, type, creator);
}
void RegisterRmi4Transaction(uint32_t type, Rmi4TransactionCreator creator) {
    Store(TheRegistry().rmi4, type, creator);
}
void RegisterTarget(TargetCreator creator) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    // There is one target creator for all controllers, not one per type; null restores the
    // built-in one.
    registry.target = creator;
}
void RegisterMemoryTransaction(MemoryTransactionCreator creator) {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    registry.memory = creator;
}

EError MakeTarget(ITplxTarget** out, ITplxController* controller, CAPI* engine, uint16_t targetIndex,
                  uint32_t timeoutMs) {
    if (!out) return EErrorInvalidParameter;
    TargetCreator creator;
    {
        // The lock covers only the choice. The mutex is not recursive, so a creator that registers
        // or makes something itself would lock up if it were called inside this block.
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        creator = registry.target ? registry.target : MakeBuiltInTarget;
    }
    *out = Guarded([&] { return creator(controller, engine, targetIndex, timeoutMs); });
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeProtocol(ITplxProtocol** out, uint32_t type, CAPI* engine, ITplxTarget* target,
                    uint32_t timeoutMs) {
    if (!out) return EErrorInvalidParameter;
    ProtocolCreator creator = Find(TheRegistry().protocols, type);
    if (!creator) creator = BuiltInProtocol(type);
    // An unknown type is told apart from a failed allocation: it is refused before out is written.
    if (!creator) return EErrorInvalidParameter;
    *out = Guarded([&] { return creator(engine, target, timeoutMs); });
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeRmi4Transaction(ITplxRmi4Transaction** out, uint32_t type, ITplxRmi4Protocol* protocol,
                           uint32_t timeoutMs) {
    if (!out) return EErrorInvalidParameter;
    Rmi4TransactionCreator creator = Find(TheRegistry().rmi4, type);
    if (!creator) creator = BuiltInRmi4Transaction(type);
    if (creator) {
        ITplxRmi4Transaction* made = Guarded([&] { return creator(protocol, timeoutMs); });
        if (made) *out = made;
    }
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeMemoryTransaction(ITplxMemoryTransaction** out, CAPI* engine, uint16_t targetIndex,
                             uint32_t timeoutMs) {
    if (!out) return EErrorInvalidParameter;
    MemoryTransactionCreator creator;
    {
        Registry& registry = TheRegistry();
        std::lock_guard lock(registry.mutex);
        creator = registry.memory ? registry.memory : MakeStreamBasedMemoryTransaction;
    }
    *out = creator ? Guarded([&] { return creator(engine, targetIndex, timeoutMs); }) : nullptr;
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeEngineTransaction(TransactionContainerPtr* out, uint32_t kind, CAPI* engine) {
    if (!out) return EErrorInvalidParameter;
    out->reset();
    // useSetup is false here. For kTransactionKindPs2 with no registered creator this gives a
    // CTplxRmiTransaction built from the engine alone, which then goes into the container.
    RmiTransactionPtr made = MakeOfKind(kind, engine, EngineTransactionArgs{false, 0, 0, eDefaultAddress, 0});
    if (!made) return EErrorNotEnoughMem;
    // If this allocation fails, made still owns the transaction and frees it on return, and out
    // stays empty.
    out->reset(new (std::nothrow) CTplxTransactionContainer(std::move(made)));
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeEngineTransactionEx(RmiTransactionPtr* out, uint32_t kind, CAPI* engine, uint32_t flags,
                               uint16_t target, uint16_t /*ignored*/, uint16_t defaultRegister,
                               uint32_t timeoutMs, bool wrap) {
    if (!out) return EErrorInvalidParameter;
    out->reset();
    *out = MakeOfKind(kind, engine, EngineTransactionArgs{true, flags, target, defaultRegister, timeoutMs});
    // A failed wrap leaves out empty, so the test below reports it like a failed creation.
    if (*out && wrap) WrapInContainer(out);
    return *out ? ESuccess : EErrorNotEnoughMem;
}

EError MakeEngineTransactionEx(TransactionContainerPtr* out, uint32_t kind, CAPI* engine, uint32_t flags,
                               uint16_t target, uint16_t ignored, uint16_t defaultRegister,
                               uint32_t timeoutMs) {
    if (!out) return EErrorInvalidParameter;
    out->reset();
    RmiTransactionPtr made;
    // The last argument is false because the container is added below; wrapping here too would
    // nest one container in another.
    const EError result = MakeEngineTransactionEx(&made, kind, engine, flags, target, ignored,
                                                  defaultRegister, timeoutMs, false);
    if (!made) return result;
    out->reset(new (std::nothrow) CTplxTransactionContainer(std::move(made)));
    return *out ? ESuccess : EErrorNotEnoughMem;
}

void WrapInContainer(RmiTransactionPtr* transaction) {
    // A null or empty transaction is left as it is, so no container is ever made around nothing.
    if (!transaction || !*transaction) return;
    auto* container = new (std::nothrow) CTplxTransactionContainer(std::move(*transaction));
    // When the allocation fails the argument is never evaluated, so the
    // transaction is still in out: the assignment releases it and leaves none.
    *transaction = OwnRmiTransaction<CTplxTransactionContainer>(container);
}
