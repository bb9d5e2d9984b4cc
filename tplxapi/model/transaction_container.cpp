/*
 * Wraps one inner transaction and forwards each call to it while holding the container's lock, so
 * a call finds an inner object in place and has it to itself. Retarget takes the same lock and
 * decides by the old and new bus kind whether the inner object stays, is set up again or is
 * replaced. Both the constructor and Retarget fall back to Unconfigured(), which is why the
 * forwarding methods use inner_ without a null test. The lock spans a single call here; a sequence
 * that must not be interleaved goes through WithInner.
 */
#include "tplxapi/model/transaction_container.h"

#include <mutex>
#include <new>

#include "tplxapi/model/factories.h"
#include "tplxapi/model/transaction_container_unconfigured.h"

namespace {

// Stands in when not even the unconfigured transaction can be allocated. It has
// no state, so one shared instance serves every container; it is never deleted.
CTplxTargetUnconfiguredTransaction g_fallbackUnconfigured;

// Yields a non-null pointer even when memory is out: a heap object if one can be made, otherwise
// the shared static one.
RmiTransactionPtr Unconfigured() {
    RmiTransactionPtr made = NewRmiTransaction<CTplxTargetUnconfiguredTransaction>();
    if (made) return made;
    // The empty deleter lets inner_ be reset or destroyed like any other without deleting the
    // static object.
    return RmiTransactionPtr(static_cast<ITplxRmiTransaction*>(&g_fallbackUnconfigured),
                             RmiTransactionDeleter{[](ITplxRmiTransaction*) {}});
}

bool IsI2cLike(uint32_t kind) {
    return kind == kTransactionKindI2c || kind == kTransactionKindSpi || kind == kTransactionKindPs2 ||
           kind == kTransactionKindNative;
}

// The kinds the replacement table names as old kinds; any other keeps its inner.
bool IsTableKind(uint32_t kind) {
    return kind == kTransactionKindUnconfigured || kind == kTransactionKindSmbus || IsI2cLike(kind) ||
           kind == kTransactionKindHidOverI2c;
}

}  // namespace

CTplxTransactionContainer::CTplxTransactionContainer(RmiTransactionPtr inner) : inner_(std::move(inner)) {
    if (!inner_) inner_ = Unconfigured();
}

CTplxTransactionContainer::~CTplxTransactionContainer() = default;

// The lock covers only the fetch of the pointer; ownership stays with the container, and a later
// Retarget may delete the object.
ITplxRmiTransaction* CTplxTransactionContainer::Inner() const {
    std::lock_guard lock(mutex_);
    return inner_.get();
}

EError CTplxTransactionContainer::Setup(uint32_t flags, uint16_t target, uint16_t busAddress,
                                        uint16_t defaultRegister, uint32_t timeoutMs) {
    std::lock_guard lock(mutex_);
    return inner_->Setup(flags, target, busAddress, defaultRegister, timeoutMs);
}
EError CTplxTransactionContainer::Begin() {
    std::lock_guard lock(mutex_);
    return inner_->Begin();
}
EError CTplxTransactionContainer::Read2(uint8_t* data, uint32_t count, uint16_t reg, uint16_t ignored) {
    std::lock_guard lock(mutex_);
    return inner_->Read2(data, count, reg, ignored);
}
EError CTplxTransactionContainer::Read3(uint8_t* data, uint32_t count, uint16_t reg, uint16_t ignored) {
    std::lock_guard lock(mutex_);
    return inner_->Read3(data, count, reg, ignored);
}
EError CTplxTransactionContainer::Read(uint8_t* data, uint32_t count, uint8_t reg, uint16_t ignored) {
    std::lock_guard lock(mutex_);
    return inner_->Read(data, count, reg, ignored);
}
EError CTplxTransactionContainer::Write2(uint8_t* data, uint32_t count, uint16_t reg, uint16_t bus) {
    std::lock_guard lock(mutex_);
    return inner_->Write2(data, count, reg, bus);
}
EError CTplxTransactionContainer::Write3(uint8_t* data, uint32_t count, uint16_t reg, uint16_t bus) {
    std::lock_guard lock(mutex_);
    return inner_->Write3(data, count, reg, bus);
}
EError CTplxTransactionContainer::Write(uint8_t* data, uint32_t count, uint8_t reg, uint16_t bus) {
    std::lock_guard lock(mutex_);
    return inner_->Write(data, count, reg, bus);
}
EError CTplxTransactionContainer::WriteBusAddress(uint16_t bus) {
    std::lock_guard lock(mutex_);
    return inner_->WriteBusAddress(bus);
}
// The lock is held until the inner Execute returns, so a long transfer also delays Retarget and
// every other forwarded call.
EError CTplxTransactionContainer::Execute() {
    std::lock_guard lock(mutex_);
    return inner_->Execute();
}
uint32_t CTplxTransactionContainer::GetBytesRead(uint32_t step) {
    std::lock_guard lock(mutex_);
    return inner_->GetBytesRead(step);
}
// The lock is released on return and does not cover the caller's use of the pointer; WithInner
// keeps the inner object in place while results are read.
uint8_t* CTplxTransactionContainer::GetData(uint32_t step) {
    std::lock_guard lock(mutex_);
    return inner_->GetData(step);
}
uint32_t CTplxTransactionContainer::GetStatusCode() {
    std::lock_guard lock(mutex_);
    return inner_->GetStatusCode();
}
EError CTplxTransactionContainer::WaitOn(bool high) {
    std::lock_guard lock(mutex_);
    return inner_->WaitOn(high);
}
EError CTplxTransactionContainer::SetWaitOnTimeout(uint32_t milliseconds) {
    std::lock_guard lock(mutex_);
    return inner_->SetWaitOnTimeout(milliseconds);
}
EError CTplxTransactionContainer::SetDelay(uint32_t delay) {
    std::lock_guard lock(mutex_);
    return inner_->SetDelay(delay);
}

EError CTplxTransactionContainer::Retarget(uint32_t oldKind, uint32_t newKind, CAPI* engine, uint32_t flags,
                                           uint16_t target, uint32_t timeoutMs) {
    // Waits for a forwarded call (an Execute included) to leave the inner
    // transaction before it is set up again or deleted.
    std::lock_guard lock(mutex_);
    bool replace = false;
    // An old kind outside the table leaves replace false, and so does a new kind that matches none
    // of the branches below, such as unconfigured.
    if (IsTableKind(oldKind)) {
        if (newKind == kTransactionKindSmbus) {
            replace = oldKind != kTransactionKindSmbus;
        } else if (IsI2cLike(newKind)) {
            if (IsI2cLike(oldKind)) {
                // The same class serves every I2C-like kind: keep it, set it up again.
                inner_->Setup(flags, target, eDefaultAddress, eDefaultAddress, timeoutMs);
            } else {
                // Coming from SMBus, HID over I2C or unconfigured, the inner object is of another
                // class and cannot simply be set up again.
                replace = true;
            }
        } else if (newKind == kTransactionKindHidOverI2c) {
            replace = oldKind != kTransactionKindHidOverI2c;
        }
    }
    if (!replace) return ESuccess;

    // The old object is gone before the new one is made, so the two never exist together. Until
    // inner_ is filled again it is null, hidden only by the lock: a return added in between would
    // break the forwarding methods.
    inner_.reset();
    RmiTransactionPtr made;
    const EError result = MakeEngineTransactionEx(&made, newKind, engine, flags, target, eDefaultAddress,
                                                  eDefaultAddress, timeoutMs, false);
    // An object that was made is kept even when result is an error, and the caller gets that
    // error.
    if (made) {
        inner_ = std::move(made);
        return result;
    }
    // Never left empty: without a replacement the container answers "not configured".
    inner_ = Unconfigured();
    // With no object made, ESuccess from the factory becomes EErrorNotEnoughMem, so the caller
    // never takes the fallback for a working transaction.
    return result != ESuccess ? result : EErrorNotEnoughMem;
}
