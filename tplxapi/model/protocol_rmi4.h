#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "tplxapi/model/hid/device_state.h"
#include "tplxapi/model/protocol.h"
#include "tplxapi/model/rmi4_transaction.h"

// An RMI4 protocol: the "rmi" configuration line and register access through
// a transaction of its own. Register calls (slots 0-3) from several threads
// are serialised on the protocol, since they share that transaction's line.
class CTplxStreamBasedRmi4Protocol : public ITplxRmi4Protocol, public CTplxStreamBasedProtocol {
  public:
    ~CTplxStreamBasedRmi4Protocol() override;

    EError Read(unsigned char* data, uint16_t address, uint16_t busAddress) override;
    EError Read(unsigned char* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    EError Write(unsigned char value, uint16_t address, uint16_t busAddress) override;
    EError Write(const unsigned char* data, uint32_t count, uint16_t address, uint16_t busAddress) override;
    ITplxRmi4Transaction* CreateTransaction() override;
    using ITplxRmi4Protocol::Read;
    using ITplxRmi4Protocol::Write;

    // Set by SetOption 0 or by use from a thread other than the creator; the
    // auto-page transactions then select the page again after every Begin.
    bool PageCacheInvalid() const { return pageCacheInvalid_.load(std::memory_order_relaxed); }
    void MarkPageCacheInvalid() { pageCacheInvalid_.store(true, std::memory_order_relaxed); }
    std::thread::id CreatorThread() const { return creatorThread_; }
    // The protocol's own transaction, or null when it could not be made.
    ITplxRmi4Transaction* OwnTransaction() const { return ownTransaction_.get(); }

  protected:
    CTplxStreamBasedRmi4Protocol(CAPI* engine, ITplxTarget* target, uint32_t type, const char* busName,
                                 uint32_t timeoutMs);

    // Adds "base64=yes" for a bridge that can send base64 read data (type 18,
    // firmware 1.25 or later) while the setting allows it and the caller set no
    // base64 pair; the SMBus protocol never asks for it.
    EError BeforeConfigure() override;
    virtual bool TakesBase64Rule() const { return true; }

    // Serialises the use of the own transaction.
    std::mutex transactionMutex_;
    std::atomic<bool> pageCacheInvalid_{false};

  private:
    std::thread::id creatorThread_;
    std::unique_ptr<ITplxRmi4Transaction> ownTransaction_;
};

// RMI4 over I2C (type 2) and over SPI (type 3). SetOption 0 sets the page
// cache's invalid flag.
class CTplxStreamBasedRmi4OverI2cProtocol final : public CTplxStreamBasedRmi4Protocol {
  public:
    CTplxStreamBasedRmi4OverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
    EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) override;
    using CTplxStreamBasedProtocol::SetOption;
};

class CTplxStreamBasedRmi4OverSpiProtocol final : public CTplxStreamBasedRmi4Protocol {
  public:
    CTplxStreamBasedRmi4OverSpiProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
    EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) override;
    using CTplxStreamBasedProtocol::SetOption;
};

// What the RMI4-over-HID transaction does for the HID protocol's options.
class ITplxRmi4HidOperations {
  public:
    virtual EError InitDevice(uint16_t busAddress) = 0;
    virtual EError SetRmiMode(bool on) = 0;
    virtual EError ProbeAttention() = 0;
    virtual EError SetHidMode(uint32_t mode) = 0;

  protected:
    ~ITplxRmi4HidOperations() = default;
};

// The HID-over-I2C device state that the protocol's transactions share.
struct HidOverI2cDeviceState {
    uint32_t delayMs = 0;
    uint32_t option5 = 0xFFFFFFFFu;
    bool initialised = false;
    bool hidMode = false;  // the module is in RMI (HID mode 2)
    // What the protocol's transactions learn of the device and share.
    HidDeviceState device;
};

// RMI4 HID over I2C (type 12).
class CTplxStreamBasedRmi4HidOverI2cProtocol final : public CTplxStreamBasedRmi4Protocol {
  public:
    CTplxStreamBasedRmi4HidOverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
    EError SetOption(uint32_t id, uint32_t value, uint32_t timeoutMs) override;
    EError SetOption(uint32_t id, const char* value, uint32_t timeoutMs) override;
    EError GetOption(uint32_t id, uint32_t& value, uint32_t timeoutMs) override;
    EError GetOption(uint32_t id, const char*& value, uint32_t timeoutMs) override;

    HidOverI2cDeviceState& DeviceState() { return state_; }

  private:
    // Runs one HID operation on the own transaction, between Begin and Execute
    // when framed.
    template <class Operation>
    EError RunHid(bool framed, Operation operation);

    HidOverI2cDeviceState state_;
};

// The engine of a protocol of the object model, or null.
CAPI* EngineOfProtocol(ITplxRmi4Protocol* protocol);

// Creators for the factories: protocols of types 2, 3 and 12, and the auto-page
// transactions of types 2 and 3.
ITplxProtocol* MakeRmi4OverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
ITplxProtocol* MakeRmi4OverSpiProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
ITplxProtocol* MakeRmi4HidOverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs);
ITplxRmi4Transaction* MakeAutoPageI2cTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
ITplxRmi4Transaction* MakeAutoPageSpiTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs);
