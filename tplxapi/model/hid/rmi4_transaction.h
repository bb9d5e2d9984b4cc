#pragma once

#include <cstdint>

#include "tplxapi/model/hid/line_transaction.h"
#include "tplxapi/model/protocol_rmi4.h"
#include "tplxapi/model/rmi4_transaction.h"

// The RMI4 transaction of the HID-over-I2C protocol (type 12). The device state lives in the
// protocol, so every transaction of one protocol shares one set-up, one report table and one RMI
// mode, under the state's lock.
class CTplxStreamBasedRmi4HidTransaction final : public ITplxRmi4Transaction,
                                                 public CTplxHidLineTransaction,
                                                 public ITplxRmi4HidOperations {
  public:
    CTplxStreamBasedRmi4HidTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
    ~CTplxStreamBasedRmi4HidTransaction() override;

    void Destroy() override;
    EError Begin(uint16_t target, uint16_t busAddress) override;
    EError Begin(uint16_t target) override;
    EError Begin() override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address) override;
    EError Read(uint8_t* data, uint32_t count) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address) override;
    EError Write(const uint8_t* data, uint32_t count) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute(uint32_t timeoutMs) override;
    EError Execute() override;
    uint32_t GetResultCount(uint32_t index) override;
    uint8_t* GetResult(uint32_t index) override;
    const char* GetLastErrorMsgString() override;
    uint32_t GetLastErrorCode() override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t milliseconds) override;
    EError EnableAttnResponse(uint32_t mode) override;
    EError EnablePollResponse(int interval) override;
    EError ReadAutoResponse(uint32_t timeoutMs) override;
    // The base's raw forms: reads and writes at the default register.
    EError ReadRaw(uint8_t* data, uint32_t count) override;
    EError WriteRaw(const uint8_t* data, uint32_t count) override;

    EError Begin(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister);

    // The protocol's options.
    EError InitDevice(uint16_t busAddress) override;
    EError SetRmiMode(bool on) override;
    EError ProbeAttention() override;
    EError SetHidMode(uint32_t mode) override;

  private:
    // Finds the protocol's device state (the protocol is still being built when it makes its own
    // transaction) and takes its attention mode and delay. False without a HID protocol.
    bool SyncProtocolSettings();

    ITplxRmi4Protocol* face_;
    CTplxStreamBasedRmi4HidOverI2cProtocol* protocol_ = nullptr;
};

// The factories' creator of RMI4 transaction type 12.
ITplxRmi4Transaction* MakeRmi4HidTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
