#pragma once

#include <cstdint>
#include <memory>

#include "tplxapi/rmi_transaction.h"

class CAPI;

// The transaction the engine uses and hands out. Its inner transaction is
// replaced when the bus kind changes, so handles given to callers stay valid.
class CTplxTransactionContainer final : public ITplxRmiTransaction {
  public:
    explicit CTplxTransactionContainer(std::unique_ptr<ITplxRmiTransaction> inner);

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

    ITplxRmiTransaction* Inner() const { return inner_.get(); }

  private:
    // Without an inner transaction (a failed replacement) every operation answers
    // "not configured" instead of touching a missing object.
    std::unique_ptr<ITplxRmiTransaction> inner_;
};

// Transaction kinds of the engine: 0 no bus configured.
inline constexpr uint32_t kTransactionKindUnconfigured = 0;

// Wraps the transaction in a new container (nothing for none). When the
// container cannot be made the transaction is released and out becomes none.
void WrapInContainer(std::unique_ptr<ITplxRmiTransaction>* transaction);

// The engine transaction of the kind, wrapped in a container. 0, or 2 with out
// none. Only kind 0 exists so far; the bus kinds answer 27 with out none.
EError MakeEngineTransaction(std::unique_ptr<ITplxRmiTransaction>* out, uint32_t kind, CAPI* engine);
