#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/hid/transaction.h"

namespace {
constexpr uint32_t kCallerFlagBits = 0x00FFFFFF;
}  // namespace

// Making a transaction sends nothing, so it never waits for a call of another
// thread: the engine's transaction may be held by a read without time-out.
ITplxRmiTransaction* CAPI::RmiTransactionNew() {
    TransactionContainerPtr made;
    if (MakeEngineTransaction(&made, transactionKind_, this) != ESuccess || !made) return nullptr;
    return HandOut(std::move(made));
}

ITplxRmiTransaction* CAPI::RmiTransactionNew(uint32_t flags, uint16_t target, uint16_t ignored,
                                             uint16_t defaultRegister, uint32_t timeoutMs) {
    const uint32_t merged = (flags & kCallerFlagBits) | (transactionFlags_ & ~kCallerFlagBits);
    TransactionContainerPtr made;
    if (MakeEngineTransactionEx(&made, transactionKind_, this, merged, target, ignored, defaultRegister,
                                timeoutMs) != ESuccess ||
        !made) {
        return nullptr;
    }
    return HandOut(std::move(made));
}

std::shared_ptr<HidDeviceState> CAPI::EngineHidDevice() {
    std::lock_guard lock(engineHidDeviceMutex_);
    return engineHidDevice_;
}

ITplxRmiTransaction* CAPI::HandOut(TransactionContainerPtr made) {
    // No other thread knows the new container yet: its own lock is free.
    ShareHidDevice(EngineHidDevice(), made.get());
    ITplxRmiTransaction* face = made.get();
    try {
        std::lock_guard lock(userTransactionsMutex_);
        userTransactions_.push_back(std::move(made));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return face;
}

void CAPI::RmiTransactionDelete(ITplxRmiTransaction* transaction) {
    if (!transaction) return;
    // Compared by the face handed out, so a pointer that is not ours is never
    // deleted; the container is destroyed through its own type.
    TransactionContainerPtr doomed;
    {
        std::lock_guard lock(userTransactionsMutex_);
        auto it = std::find_if(userTransactions_.begin(), userTransactions_.end(),
                               [transaction](const TransactionContainerPtr& held) {
                                   return static_cast<ITplxRmiTransaction*>(held.get()) == transaction;
                               });
        if (it == userTransactions_.end()) return;
        doomed = std::move(*it);
        userTransactions_.erase(it);
    }
    // A call of another thread still inside the transaction ends before it goes.
    doomed->WaitForCalls();
}
