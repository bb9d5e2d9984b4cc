#pragma once

#include <cstdint>
#include <vector>

#include "tplxapi/model/rmi4_transaction.h"
#include "tplxapi/model/stream_based_target_transaction.h"
#include "tplxapi/engine/rmi_transaction.h"

class ITplxRmi4Protocol;
class SmbusCommandTable;

// What the SMBus transactions share: registers are reached through the engine's
// command codes, each mapped to a register block by a set-up write, and read or
// written in blocks of at most 32 bytes (a read returns the SMBus byte count
// first). Results are numbered by the caller's reads and writes.
class SmbusTransactionCore : public CTplxStreamBasedTargetTransaction {
  public:
    static constexpr uint32_t kChunkBytes = 32;
    static constexpr uint32_t kSetupBytes = 6;

    // The engine's command table (none when there is no engine).
    SmbusCommandTable* CommandTable() const { return table_; }
    uint16_t DefaultRegister() const { return defaultRegister_; }

  protected:
    SmbusTransactionCore(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                         uint32_t timeoutMs);
    // Set-ups queued but never sent are forgotten.
    ~SmbusTransactionCore() override;

    // Takes the engine's command table again; default register := 0xFFFF.
    void LoadCommandTable();
    // Starts a new line and forgets the operations.
    EError BeginSmbus();
    EError SmbusRead(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);
    EError SmbusWrite(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress);
    EError SmbusExecute();
    // The walk of an rmi reply against the chunk steps, recording as told.
    EError WalkSmbusReply(const MResponseTamarind& reply, Recorder recorder);
    uint32_t OperationCount(uint32_t operation) const;
    uint8_t* OperationData(uint32_t operation) const;

    uint16_t defaultRegister_ = 0xFFFF;

  private:
    struct Operation {
        uint32_t lastStep;  // the step of its last chunk
        uint8_t* data;      // the caller's buffer
    };
    // A mapping this line relies on. When the line fails, the device may not
    // hold it (a set-up that never arrived, a module reset meanwhile), so it is
    // forgotten and the next access maps again; a new one is also forgotten
    // when the line is dropped unsent.
    struct LineMapping {
        uint8_t code;
        uint16_t address;
        uint32_t length;
        bool isNew;
    };

    // Queues the set-up write of one chunk when its mapping is new.
    EError MapSmbusCommand(uint8_t* code, uint32_t* chunk, uint32_t remaining, uint16_t address);
    EError AddOperation(uint8_t* data);
    // Forgets the line's new mappings, or all of them.
    void ForgetLineMappings(bool all);

    SmbusCommandTable* table_ = nullptr;
    std::vector<Operation> operations_;
    std::vector<LineMapping> lineMappings_;
};

// The engine's transaction for RMI over SMBus (transaction kind 1), also handed
// out by RmiTransactionNew while that kind is configured.
class CTplxStreamBasedSmbusTransaction : public ITplxRmiTransaction, public SmbusTransactionCore {
  public:
    static constexpr uint32_t kFlags = 0x80000002;

    // For the engine alone: flags 0x80000002, target 0, 1000 ms.
    explicit CTplxStreamBasedSmbusTransaction(CAPI* engine);
    CTplxStreamBasedSmbusTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                                     uint32_t timeoutMs);
    ~CTplxStreamBasedSmbusTransaction() override;

    // ITplxRmiTransaction, and the base slots of the same names.
    EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                 uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) override;
    EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute() override;
    uint32_t GetBytesRead(uint32_t operation) override;
    uint8_t* GetData(uint32_t operation) override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t delay) override;
    // Flags 0x80000000, keyword "rmi", default register 0xFFFF.
    void SetDefaults();

    // The base face.
    using CTplxStreamBasedTargetTransaction::Begin;
    using CTplxStreamBasedTargetTransaction::Execute;
    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address) override;
    EError ReadRaw(uint8_t* data, uint32_t count) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address) override;
    EError WriteRaw(const uint8_t* data, uint32_t count) override;
    uint32_t GetResultCount(uint32_t operation) override;
    uint8_t* GetResult(uint32_t operation) override;
    // Automatic responses are not offered on this transaction: 0, nothing done.
    EError EnableAttnResponse(uint32_t mode) override;
    EError EnablePollResponse(int interval) override;
    EError ReadAutoResponse(uint32_t timeoutMs) override;
};

// The transaction of the RMI4-over-SMBus protocol (protocol type 1). The engine
// and target come from the protocol; the protocol passes them in.
class CTplxStreamBasedRmi4SmbusTransaction : public ITplxRmi4Transaction, public SmbusTransactionCore {
  public:
    static constexpr uint32_t kFlags = 0x80000002;

    CTplxStreamBasedRmi4SmbusTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                         ITplxRmi4Protocol* protocol = nullptr);
    ~CTplxStreamBasedRmi4SmbusTransaction() override;

    void Destroy() override;
    EError Begin(uint16_t target, uint16_t busAddress) override;
    EError Begin(uint16_t target) override;
    EError Begin() override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Read(uint8_t* data, uint32_t count, uint16_t address) override;
    // At the default register address.
    EError Read(uint8_t* data, uint32_t count) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(const uint8_t* data, uint32_t count, uint16_t address) override;
    EError Write(const uint8_t* data, uint32_t count) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    EError Execute(uint32_t timeoutMs) override;
    EError Execute() override;
    uint32_t GetResultCount(uint32_t operation) override;
    uint8_t* GetResult(uint32_t operation) override;
    const char* GetLastErrorMsgString() override;
    uint32_t GetLastErrorCode() override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t milliseconds) override;
    EError EnableAttnResponse(uint32_t mode) override;
    EError EnablePollResponse(int interval) override;
    // Each automatic reply is taken apart with the SMBus walk, so the SMBus
    // byte count never lands in the caller's data.
    EError ReadAutoResponse(uint32_t timeoutMs) override;
    EError ParseReply(const MResponseTamarind* reply) override;

    // The engine's command table again; default register := 0xFFFF.
    void LoadCommandTable();
    // Stores the settings, then Begin.
    EError Begin(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister);

    ITplxRmi4Protocol* Protocol() const { return protocol_; }

  private:
    ITplxRmi4Protocol* protocol_;
};

// The protocol type 1 transaction; none when memory runs out.
ITplxRmi4Transaction* NewRmi4SmbusTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                              ITplxRmi4Protocol* protocol);
// The engine transaction of kind 1: for the engine alone when useSetup is false,
// else with the caller's flags, target, bus address and time-out. None when
// memory runs out.
RmiTransactionPtr MakeSmbusEngineTransaction(CAPI* engine, bool useSetup, uint32_t flags, uint16_t target,
                                             uint16_t busAddress, uint32_t timeoutMs);
