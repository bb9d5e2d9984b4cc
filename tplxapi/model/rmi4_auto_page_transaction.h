#pragma once

#include <cstdint>
#include <vector>

#include "tplxapi/model/rmi4_transaction.h"
#include "tplxapi/model/stream_based_target_transaction.h"

class ITplxRmi4Protocol;

// An RMI4 register transaction that takes full 16-bit register addresses and
// writes the page-select register (0xFF of every page) into the line itself.
//
// The device's page can change behind this object's back (a module reset,
// another transaction or tool, a caller's own write to 0xFF), so the selected
// page is trusted only within one line: the first addressed access after each
// Begin writes the page select, later ones only when the page changes.
class CTplxRmi4Transaction : public ITplxRmi4Transaction, public CTplxStreamBasedTargetTransaction {
  public:
    ~CTplxRmi4Transaction() override;

    void Destroy() override;
    EError Begin(uint16_t target, uint16_t busAddress) override;
    EError Begin(uint16_t target) override;
    EError Begin() override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override = 0;
    EError Read(uint8_t* data, uint32_t count, uint16_t address) override;
    EError Read(uint8_t* data, uint32_t count) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override = 0;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address) override;
    EError Write(const uint8_t* data, uint32_t count) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute(uint32_t timeoutMs) override;
    EError Execute() override;
    // Results are numbered by the caller's reads and writes in queue order.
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

    EError WriteAddress(uint16_t address) override;
    EError ParseReply(const MResponseTamarind* reply) override;

    ITplxRmi4Protocol* Protocol() const { return protocol_; }
    uint16_t CachedPage() const { return cachedPage_; }
    bool PageValid() const { return pageValid_; }

  protected:
    CTplxRmi4Transaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs,
                         ITplxRmi4Protocol* protocol);

    // The address the base writes for a full register address (0xFFFF stays).
    virtual uint16_t ConvertAddress(uint16_t address) const = 0;
    // Remembers the address, converts it and queues the access.
    EError QueueRead(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);
    EError QueueWrite(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);

  private:
    EError WalkRmi4Reply(const MResponseTamarind* reply);

    uint16_t rememberedAddress_ = 0;
    uint16_t cachedPage_ = 0;
    bool pageValid_ = false;
    ITplxRmi4Protocol* protocol_;
    std::vector<uint32_t> operations_;  // step index of each read and write
};

// RMI4 over I2C: bus address field, byte mode, 8-bit register address field.
class CTplxRmiAutoPageI2CTransaction : public CTplxRmi4Transaction {
  public:
    static constexpr uint32_t kFlags = 0x80000106;

    CTplxRmiAutoPageI2CTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                   ITplxRmi4Protocol* protocol = nullptr);

    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    using CTplxRmi4Transaction::Read;
    using CTplxRmi4Transaction::Write;

  protected:
    CTplxRmiAutoPageI2CTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs,
                                   ITplxRmi4Protocol* protocol);
    uint16_t ConvertAddress(uint16_t address) const override;
};

// RMI4 over SPI: no bus address; bit 15 of the address set for reads and writes.
class CTplxRmiAutoPageSPITransaction : public CTplxRmiAutoPageI2CTransaction {
  public:
    static constexpr uint32_t kFlags = 0x00000106;

    CTplxRmiAutoPageSPITransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                   ITplxRmi4Protocol* protocol = nullptr);

  protected:
    uint16_t ConvertAddress(uint16_t address) const override;
};
