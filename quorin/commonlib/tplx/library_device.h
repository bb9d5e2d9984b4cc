#pragma once

#include <cstdint>
#include <memory>

#include <string>

#include "platform/threads/module_access.h"
#include "platform/threads/followed_module.h"
#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/device/page_selector.h"
#include "quorin/commonlib/protocol.h"
#include "quorin/commonlib/tplx/function_table.h"

namespace commonlib::tplx {

// How one of the four library connections drives the Tplx_ interface.
struct DeviceTraits {
    enum class Bus { RmiI2c, HidI2c, HidUsb, HidI2cInsystem };

    Bus bus;
    bool selectsPages;            // page-select writes and low-byte registers, else full addresses
    bool busAddressFromProtocol;  // the record's I2C address, else bus address 0
    bool detectsAddress;          // probes the I2C address at open
    bool hidSide;                 // re-opened at open and after resets; RMI mode switched
    bool hidLibrary;              // close switches RMI mode off; HID attributes are read
    uint32_t rmiModeNumber;       // what setRmiMode(true) sends
    uint32_t bootloaderEntryDelay;
    uint32_t resetDelay;
};

// A controller reached through a device library loaded at open. The library
// controller handle is null while closed; the library stays loaded until the
// next open or destruction, and the handle is always destroyed first.
class LibraryDevice : public Device {
  public:
    // Time-out of every library call but register transfers.
    static constexpr uint32_t kCallTimeoutMs = 1000;
    // Time-out of each address probe.
    static constexpr uint32_t kProbeTimeoutMs = 100;
    // Settling wait after power-on and after RMI-mode changes (scaled on the bench).
    static constexpr uint32_t kSettleMs = 50;

    ~LibraryDevice() override;
    LibraryDevice(const LibraryDevice&) = delete;
    LibraryDevice& operator=(const LibraryDevice&) = delete;

    Result open() override;
    Result close() override;
    Result read(RegisterRequest* request, uint32_t timeoutMs) override;
    Result write(RegisterRequest* request, uint32_t timeoutMs) override;
    uint32_t bootloaderEntryDelay() const override { return traits_.bootloaderEntryDelay; }
    uint32_t resetDelay() const override { return traits_.resetDelay; }
    bool isHid() const override { return traits_.hidSide; }
    bool isRmiModeOn() const override { return rmiMode_; }
    Result reopen() override;
    Result setRmiMode(bool on) override;
    Result getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) override;
    Protocol& getProtocol() override { return *protocol_; }
    void forgetPage() override { pageSelector_.forget(); }

    bool isOpen() const { return handle_ != nullptr; }
    const PageSelector& pageSelector() const { return pageSelector_; }
    const TplxFunctionTable& functions() const { return functions_; }

  protected:
    // A bridge device passes its own copy of the record (address detection may
    // change it); a HID-library device the configuration's record, not owned.
    LibraryDevice(const DeviceTraits& traits, const char* libraryFile, std::unique_ptr<I2cBridgeProtocol> owned,
                  Protocol* borrowed);

  private:
    enum class Direction { Read, Write };

    Result transfer(Direction direction, RegisterRequest* request, uint32_t timeoutMs);
    // The library call of one transfer, with no page selection before it.
    Result busTransfer(Direction direction, RegisterRequest* request, uint32_t timeoutMs);
    int32_t configureBus();
    int32_t powerOn();
    Result detectI2cAddress();
    bool answersAsRmi4(uint8_t address);
    // Where the library says the handle reaches the module (or the name the
    // lock falls back to), and how it was reached.
    platform::ModuleReach moduleReach(std::string* where);
    // What the module says it is ("" when it names itself not at all).
    std::string moduleName();
    // The module's lock, taken before the module is touched and held until
    // close: a reader's page selects would break another program's work. A
    // refusal is 13 (in use) or 14 (the lock cannot be taken) with its cause.
    Result claimModule();
    // After a reopen: the lock of the path the module is reached at now, as claimModule.
    Result followModule();
    Result refusalOf(platform::ModuleVerdict verdict, const std::string& why, platform::ModuleRefusalMoment moment);
    // Lets a refused module's device go without touching the module (no power-off, no mode change).
    void letGoUntouched();

    const DeviceTraits traits_;
    std::unique_ptr<I2cBridgeProtocol> ownedProtocol_;
    Protocol* protocol_;
    I2cBridgeProtocol* i2c_;  // the record's bus settings; null for HID-library devices
    PageSelector pageSelector_;
    TplxFunctionTable functions_;
    TplxHandle handle_ = nullptr;
    bool rmiMode_;
    std::string libraryFile_;
    // Held while the device is open: the lock of what the module says it is
    // and one lock per path the module was reached at, so no other program
    // uses the module meanwhile, nor while it is away at a reset.
    platform::FollowedModule moduleLock_;
};

}  // namespace commonlib::tplx
