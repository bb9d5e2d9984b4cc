#pragma once

#include <cstdint>
#include <memory>

#include "tplxapi/engine/rmi_transaction.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/hid/line_transaction.h"

// What the engine asks of a HID-over-I2C transaction besides the queued register interface: the
// target options and the raw register accesses of ERegisterType 2.
class ITplxHidTargetOptions {
  public:
    virtual EError SetHidOption(uint32_t id, uint32_t value) = 0;
    virtual EError GetHidOption(uint32_t id, uint32_t* value) = 0;
    virtual EError QueueRawRead(uint8_t* data, uint32_t length, uint16_t registerAddress) = 0;
    virtual EError QueueRawWrite(const uint8_t* data, uint32_t length, uint16_t registerAddress) = 0;
    virtual void SetAttentionMode(uint32_t mode) = 0;

  protected:
    ~ITplxHidTargetOptions() = default;
};

// The engine's transaction for a target configured for HID over I2C: the queued register
// interface over RMI-over-HID reports, with the device state of its own.
class CTplxStreamBasedHidTransaction final : public CTplxHidLineTransaction,
                                             public ITplxRmiTransaction,
                                             public ITplxHidTargetOptions {
  public:
    CTplxStreamBasedHidTransaction(CAPI* engine, uint16_t target, uint16_t busAddress, uint32_t timeoutMs);
    ~CTplxStreamBasedHidTransaction() override;

    EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                 uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) override;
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

    // The base's forms, answered as this transaction's operations.
    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address) override;
    EError ReadRaw(uint8_t* data, uint32_t count) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address) override;
    EError WriteRaw(const uint8_t* data, uint32_t count) override;
    EError Execute(uint32_t timeoutMs) override;
    uint32_t GetResultCount(uint32_t step) override;
    uint8_t* GetResult(uint32_t step) override;
    // The automatic responses are the conversation's own (EnableAttnResponse, EnablePollResponse,
    // ReadAutoResponse).

    // Target options 1-5 (45 for any other id) and reading option 2.
    EError SetHidOption(uint32_t id, uint32_t value) override;
    EError GetHidOption(uint32_t id, uint32_t* value) override;
    EError QueueRawRead(uint8_t* data, uint32_t length, uint16_t registerAddress) override;
    EError QueueRawWrite(const uint8_t* data, uint32_t length, uint16_t registerAddress) override;
    void SetAttentionMode(uint32_t mode) override;

    HidDeviceState& DeviceState() { return *device_; }
    // The device this transaction speaks to, for others to share.
    const std::shared_ptr<HidDeviceState>& SharedDevice() const { return device_; }
    // Speaks to `device` (its state: initialised, reports, mode, and the bus address it was
    // started at), so a transaction handed to a caller never starts the device again.
    void ShareDevice(std::shared_ptr<HidDeviceState> device);

  private:
    std::shared_ptr<HidDeviceState> device_ = std::make_shared<HidDeviceState>();
};

// Runs f on the container's inner transaction as one whole operation when it is the HID one; 45
// otherwise (another bus kind has no HID options).
template <class F>
EError WithHidTransaction(CTplxTransactionContainer* container, F f) {
    if (!container) return EErrorInvalidParameter;
    return container->WithInner([&](ITplxRmiTransaction& transaction) -> EError {
        auto* hid = dynamic_cast<ITplxHidTargetOptions*>(&transaction);
        return hid ? f(*hid) : EErrorInvalidParameter;
    });
}

// The device of the container's inner transaction when it is the HID one, else none. Waits for a
// call inside the container (the engine's configuration uses it, never a caller's call).
std::shared_ptr<HidDeviceState> HidDeviceOf(CTplxTransactionContainer* container);
// A caller's transaction speaks to `device` (the engine's started one) when its inner transaction is
// the HID one; nothing happens for none or other kinds.
void ShareHidDevice(const std::shared_ptr<HidDeviceState>& device, CTplxTransactionContainer* made);

// The factories' creator of kind 12.
RmiTransactionPtr MakeHidEngineTransaction(CAPI* engine, const EngineTransactionArgs& args);
