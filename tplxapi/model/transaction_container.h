#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/threads/fair_lock.h"
#include "tplxapi/engine/rmi_transaction.h"

class CAPI;

// The transaction the engine uses and hands out. Its inner transaction is
// replaced when the bus kind changes, so handles given to callers stay valid.
// One lock per container orders forwarding against Retarget: a caller on
// another thread never runs inside an inner transaction that is being deleted,
// and two callers never run inside the same inner transaction at once.
class CTplxTransactionContainer final : public ITplxRmiTransaction {
  public:
    // A none inner transaction is replaced by the unconfigured one: the
    // container is never empty.
    explicit CTplxTransactionContainer(RmiTransactionPtr inner);
    ~CTplxTransactionContainer();
    CTplxTransactionContainer(const CTplxTransactionContainer&) = delete;
    CTplxTransactionContainer& operator=(const CTplxTransactionContainer&) = delete;

    EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                 uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) override;
    EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute() override;
    uint32_t GetBytesRead(uint32_t step) override;
    uint8_t* GetData(uint32_t step) override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t delay) override;

    // Re-makes the inner transaction for a bus kind change (the engine calls it
    // on its own container and on every one it handed out). Between the I2C-like
    // kinds (2, 3, 4, 11) the inner object stays and is set up again.
    EError Retarget(uint32_t oldKind, uint32_t newKind, CAPI* engine, uint32_t flags, uint16_t target,
                    uint32_t timeoutMs);

    // Runs f(inner) as one whole transaction (Setup, steps, Execute, results):
    // other callers wait, and Retarget cannot replace the inner object meanwhile.
    // f must use the inner transaction it is given, never this container.
    template <class F>
    auto WithInner(F&& f) {
        std::lock_guard lock(mutex_);
        return f(*inner_);
    }
    // The same, waiting at most timeoutMs for other callers (in the order they
    // came); 6 when they held it all that time. f gets what is left of it.
    template <class F>
    EError WithInnerWithin(uint32_t timeoutMs, F&& f) {
        const auto start = std::chrono::steady_clock::now();
        if (!mutex_.Enter(timeoutMs)) return EErrorReadTimeout;
        std::lock_guard lock(mutex_, std::adopt_lock);
        uint32_t left = timeoutMs;
        if (timeoutMs != platform::FairLock::kWaitInfinite) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
            left = waited >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(waited);
        }
        return f(*inner_, left);
    }

    // The current inner object; only stable while no Retarget can run.
    ITplxRmiTransaction* Inner() const;

    // Returns once no call of another thread is inside the transaction.
    void WaitForCalls() { std::lock_guard lock(mutex_); }

  private:
    // Fair: a configuration loop cannot starve the readers, nor they it.
    mutable platform::FairLock mutex_;
    RmiTransactionPtr inner_;
};

using TransactionContainerPtr = std::unique_ptr<CTplxTransactionContainer>;

// The engine makes its containers through the factories; they come with the container.
#include "tplxapi/model/factories.h"  // IWYU pragma: export
