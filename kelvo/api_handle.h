#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "kelvo/enumeration/descriptor.h"
#include "platform/threads/handle_table.h"
#include "kelvo/hid/device_record.h"
#include "kelvo/raw_input/table.h"
#include "kelvo/rmi/device_interface.h"
#include "platform/threads/event.h"
#include "tplx/tplx_api.h"

namespace kelvo {
class CHIDTplxTransaction;
}

// The controller handle of the HID library: one enumerated device, the RMI
// device object behind it and the raw-input devices of its finger and pen
// collections. Bus settings and supplies mean nothing over HID; only the
// attention mode is kept.
//
// A handle that is not bound to a device (none was present) answers every
// device call with 30.
class CTplxApi {
  public:
    // The fixed parts of the identity block.
    static constexpr uint16_t kBridgeType = 0xFFFF;
    static constexpr uint32_t kFirmwareMajor = 99;
    static constexpr uint32_t kFirmwareMinor = 99;
    static constexpr uint32_t kProtocolMajor = 1;
    static constexpr uint32_t kProtocolMinor = 16;
    static constexpr uint32_t kDriverMajor = 99;
    static constexpr uint32_t kDriverMinor = 99;
    static constexpr uint32_t kDefaultTransactionTimeoutMs = 100;
    // Waits around the mode feature reports: the module needs them to switch.
    static constexpr uint32_t kModeSettleMs = 20;
    // Target options of SetTargetOption.
    static constexpr int kOptionReopen = 1;
    static constexpr int kOptionHidMode = 2;
    // How often a reopen looks for its module again.
    static constexpr uint32_t kReopenPollMs = 100;

    // Binds the first device present; stays unbound when there is none.
    CTplxApi();
    // Binds a descriptor of this library (null: unbound). Whether its serial
    // string identifies it is judged on the devices present: those of `present`
    // (the enumeration the descriptor came from), else a fresh enumeration.
    explicit CTplxApi(const kelvo::CHIDTplxDeviceDescriptor* descriptor,
                      kelvo::CHIDTplxDeviceDescriptorList* present = nullptr);
    ~CTplxApi();
    CTplxApi(const CTplxApi&) = delete;
    CTplxApi& operator=(const CTplxApi&) = delete;

    bool IsBound() const { return bound_; }

    // Identity.
    const tIdentify& Identity() const { return identity_; }
    // Size below 132: 2; null: 12; else the whole block.
    EError Identify(tIdentify* identify, uint32_t size) const;
    // The bound device's record (vendor, product, version...); null when unbound.
    const kelvo::CHIDDeviceRecord* Record() const { return bound_ ? &record_ : nullptr; }
    // The target type name into name (at most size bytes with its NUL; nothing
    // for size 0 or a null name), 99.99 as the version.
    EError GetDriverInfo(char* name, uint32_t size, uint32_t* major, uint32_t* minor) const;

    // Bus configuration: stores the attention mode and reports the current
    // attention level at once to the line callback.
    EError ConfigAttention(EAttention mode);
    // Swaps in a device for HID over I2C (unless the record says so already),
    // re-powering a powered handle, then as ConfigAttention.
    EError ConfigHidOverI2C(EAttention mode, uint32_t timeoutMs);

    // Opens the device and registers for its attention reports.
    EError PowerOn(uint32_t timeoutMs);
    // Closes the device and the raw-input devices. Always 0. A transfer of
    // another thread still under way at the time-out ends at once (30).
    EError PowerOff(uint32_t timeoutMs = TIMEOUT_INFINITE);
    bool Powered() const { return powered_.load() != 0; }

    EError ReadRegister(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                        uint32_t timeoutMs);
    EError WriteRegister(uint16_t address, const uint8_t* data, uint32_t count, uint32_t* countWritten,
                         uint32_t timeoutMs);

    // 1 reopen (then as 2), 2 HID mode; anything else 45.
    EError SetTargetOption(int id, uint32_t value, uint32_t timeoutMs);
    EError PulseResetPin(uint32_t duration, EPulseLevel level);
    // Option 1 (reopen): the identity of the module the handle is open on now,
    // as "vid=1209 pid=0001 serial=ABC" or "... location=PATH", so a caller can
    // check that a reopen came back to its module. Valid until the next
    // reopen. Option TPLX_TARGET_OPTION_MODULE_NAME: what the module says it
    // is (its serial string, "" when it has none), valid as long. Other options 201.
    EError GetTargetOption(int id, const char** value) const;
    // Where the handle reaches its module: "hid " and the physical device of
    // the bound collection, the same for every process and every collection of
    // the device (Tplx_GetModuleLocation). 30 when unbound, 28 when it does not fit.
    EError ModuleLocation(char* text, uint32_t size) const;

    // The attention callback. It may run on the device's attention thread and,
    // inside the configuration calls, on the caller's thread at the same time.
    // After a change returns the old callback is not running any more (unless
    // the change is made from inside it).
    void SetLineCallback(TplxLineCallback callback, void* context);
    EAttention AttentionMode() const { return static_cast<EAttention>(attentionMode_.load()); }
    uint32_t AttentionState() const { return attentionState_.load(); }

    // The finger and pen collections and the raw-input callback (HID_ calls).
    kelvo::CRawInputTable& RawInput() { return rawInput_; }

    // Transactions belong to the handle: made here, deleted here or with the handle.
    ITplxRmiTransaction* RmiTransactionNew(uint32_t timeoutMs = kDefaultTransactionTimeoutMs);
    // Deletes a live transaction of this handle; anything else is ignored.
    void RmiTransactionDelete(ITplxRmiTransaction* transaction);
    size_t TransactionCount() const;

    // Register access on the device current at the call (a device swap waits
    // for it), as device statuses. For the transactions.
    kelvo::EHidStatus DeviceRead(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                                 uint32_t timeoutMs);
    kelvo::EHidStatus DeviceWrite(uint16_t address, const uint8_t* data, uint32_t count,
                                  uint32_t* countWritten, uint32_t timeoutMs);

    // The device object now behind the handle (tests).
    kelvo::IRMIDevice* DeviceForTesting() const;

  private:
    void Bind(const kelvo::CHIDTplxDeviceDescriptor* descriptor, kelvo::CHIDTplxDeviceDescriptorList* present);
    void FillIdentity(const kelvo::CHIDTplxDeviceDescriptor* descriptor);
    // Replaces the device by a new one of the target type; the old one is
    // released after no call uses it.
    kelvo::EHidStatus ReplaceDevice(uint32_t targetType);
    kelvo::IRMIDevice* Device() const;
    // The device with the swap lock held shared: a swap waits until it is gone.
    struct HeldDevice {
        std::shared_lock<std::shared_mutex> lock;
        kelvo::IRMIDevice* device = nullptr;
    };
    HeldDevice HoldDevice() const;
    void FireAttention();
    // Makes the calls inside end promptly (the handle is being destroyed).
    void EndCalls();
    // Opens the module the handle is bound to again, found by its identity
    // (serial string when it identified the module at binding, else location);
    // never another one. 60014 when it is not back within the time-out.
    kelvo::EHidStatus Reopen(uint32_t timeoutMs);
    kelvo::EHidStatus OpenChosen(const kelvo::CHIDDeviceRecord& record, bool ownedMutex, uint32_t timeoutMs);
    kelvo::EHidStatus SetHidMode(uint32_t mode, uint32_t timeoutMs);

    static void OnAttention(void* context, bool asserted, const uint8_t* data, uint32_t length);

    bool bound_ = false;
    // Written on the attention thread, read on the caller's.
    std::atomic<uint32_t> attentionState_{0};
    std::atomic<uint32_t> attentionMode_{eAttentionLow};
    std::atomic<uint32_t> powered_{0};
    kelvo::CHIDDeviceRecord record_;
    std::string identityText_;  // of record_
    std::string nameText_;      // of record_
    // The serial string told the module from every other one present at binding.
    bool bySerial_ = false;

    // Held shared by every device call, exclusively only to swap the pointer.
    mutable std::shared_mutex deviceLock_;
    // Passed by every call on its way to the shared lock and held by a swap
    // while it waits: calls that keep coming cannot starve the swap.
    mutable std::mutex swapGate_;
    std::shared_lock<std::shared_mutex> ShareDevice() const;
    kelvo::IRMIDevice* device_ = nullptr;  // owned by the device registry

    kelvo::CRawInputTable rawInput_;
    // Set once the handle is being destroyed.
    platform::Event ending_{platform::EventReset::kManual};

    // The line callback and the threads inside it right now: a change waits
    // until no other thread is inside, without holding the lock over a call.
    std::mutex callbackLock_;
    std::condition_variable callbackIdle_;
    std::vector<std::thread::id> calling_;
    TplxLineCallback lineCallback_ = nullptr;
    TplxLineCallback secondCallback_ = nullptr;  // always empty
    void* callbackContext_ = nullptr;

    tIdentify identity_{};

    mutable std::mutex transactionLock_;
    std::vector<std::unique_ptr<kelvo::CHIDTplxTransaction>> transactions_;
};

namespace kelvo {

// The handle creators of the flat interface.
// A handle on the first device present, or null.
CTplxApi* CreateHandleOnFirstDevice();
// Type 1 only (else 34); no device 30 (out untouched); null out 45.
EError CreateHandleByTplxType(uint32_t type, CTplxApi** out);
// The first device whose serial number text equals the given one: 0; none 1.
// A null text or out gives 45.
EError CreateHandleBySerialNumber(const char* serial, CTplxApi** out);
// Connection type 1 goes on as by serial number; others 34; null record, null
// serial text or null out 45.
EError CreateHandleByDescriptor(const TplxControllerDescriptor* record, CTplxApi** out);

// The library's live handles (every CTplxApi registers itself) and the flat
// calls inside them.
platform::HandleTable& Handles();

// One flat call inside a handle: null for null, all ones, a destroyed handle and
// anything that never was one.
class HandleUse : public platform::HandleUse<CTplxApi> {
  public:
    explicit HandleUse(CTplxApi* handle) : platform::HandleUse<CTplxApi>(Handles(), handle) {}
};

// One flat call on a transaction a handle made: null for one deleted, one whose
// handle is destroyed or being destroyed, and anything a handle never made.
class TransactionUse : public platform::OwnedUse<ITplxRmiTransaction> {
  public:
    explicit TransactionUse(ITplxRmiTransaction* transaction)
        : platform::OwnedUse<ITplxRmiTransaction>(Handles(), transaction) {}
};

}  // namespace kelvo
