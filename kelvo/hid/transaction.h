#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tplx/tplx_rmi_transaction.h"

class CTplxApi;

// A queue of register reads and writes run one after the other by Execute.
// Over HID there is no command line to batch them into, and attention waits,
// bus addresses and delays mean nothing here.
namespace kelvo {

class CHIDTplxTransaction : public ITplxRmiTransaction {
  public:
    // Room for queued write data; a write must leave at least one byte free,
    // so 1279 bytes in all fit.
    static constexpr uint32_t kWriteCapacity = 1280;

    // The handle runs the operations on its device as it is at Execute, so a
    // device swap under a queued transaction is harmless.
    CHIDTplxTransaction(CTplxApi* owner, uint32_t timeoutMs);
    virtual ~CHIDTplxTransaction() = default;

    // Acts as Begin: flags, target, addresses and time-out are not stored.
    EError Setup(uint32_t flags, uint16_t target, uint16_t busAddress, uint16_t defaultRegister,
                 uint32_t timeoutMs) override;
    EError Begin() override;
    EError Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) override;
    EError Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) override;
    // Copies the data (the caller may change them afterwards); 2 when they do
    // not fit, 12 for null data with a count.
    EError Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t busAddress) override;
    EError Write(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t busAddress) override;
    EError WriteBusAddress(uint16_t busAddress) override;
    // 13 with nothing queued; else the first failure (later operations keep
    // 0 bytes done) or 0. The queue stays for reading results or running again.
    EError Execute() override;
    // 0 past the end.
    uint32_t GetBytesRead(uint32_t step) override;
    // Null past the end.
    uint8_t* GetData(uint32_t step) override;
    uint32_t GetStatusCode() override;
    EError WaitOn(bool high) override;
    EError SetWaitOnTimeout(uint32_t milliseconds) override;
    EError SetDelay(uint32_t delay) override;

    uint32_t TimeoutMs() const { return timeoutMs_; }
    uint32_t WriteBytesUsed() const { return used_; }
    size_t OperationCount() const { return operations_.size(); }

  private:
    enum class Kind : uint32_t { kWrite = 0, kRead = 1 };
    struct Operation {
        Kind kind;
        uint16_t address;
        uint8_t* data;
        uint32_t count;
        uint32_t done;
        uint32_t timeoutMs;
    };

    uint32_t timeoutMs_;
    CTplxApi* owner_;
    uint32_t used_ = 0;
    std::array<uint8_t, kWriteCapacity> writeArea_{};
    std::vector<Operation> operations_;
};

}  // namespace kelvo
