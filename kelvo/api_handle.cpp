/*
 * Binds one handle object to one HID module and carries out register, power, attention and option
 * calls on it. Binding copies the module's record and makes a device object suited to its target
 * type. Calls borrow that device under a shared lock, while a replacement takes the lock
 * exclusively, with a gate in front so that the replacement gets its turn. Attention travels the
 * other way: the device calls OnAttention, which stores the state and lets FireAttention call the
 * user's line callback. A handle enters the shared handle table at the end of its construction and
 * leaves it first on destruction, so calls from other threads have left before its parts go. The
 * functions at the end find a module and make a handle for it.
 */
#include "kelvo/api_handle.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "kelvo/enumeration/identity.h"
#include "kelvo/rmi/device_factory.h"
#include "kelvo/hid/transaction.h"
#include "kelvo/log/line.h"
#include "kelvo/rmi/target_type.h"
#include "platform/memory/immortal.h"
#include "platform/threads/clock.h"

using kelvo::CHIDDeviceRecord;
using kelvo::CHIDTplxDeviceDescriptor;
using kelvo::CHIDTplxDeviceDescriptorList;
using kelvo::EHidStatus;
using kelvo::HidStatusToError;
using kelvo::IRMIDevice;

CTplxApi::CTplxApi() {
    CHIDTplxDeviceDescriptorList list;
    list.Populate();
    // Unbound when nothing is present: every device call then answers 30.
    Bind(list.Item(0), &list);
    // Registration comes last, so a call that finds the handle in the table meets a finished
    // object.
    kelvo::Handles().Register(this);
}

// A null present list is allowed: Bind then makes its own list to judge the serial number against.
CTplxApi::CTplxApi(const CHIDTplxDeviceDescriptor* descriptor, CHIDTplxDeviceDescriptorList* present) {
    Bind(descriptor, present);
    kelvo::Handles().Register(this);
}

CTplxApi::~CTplxApi() {
    // No new flat call gets in; the ones inside end at once (30) and are waited for.
    kelvo::Handles().Retire(this, [this] { EndCalls(); });
    {
        // Transactions are built on this handle and go while its device still exists.
        std::lock_guard<std::mutex> lock(transactionLock_);
        transactions_.clear();
    }
    // The pointer is taken out under the lock but released after it, so the wait for the device's
    // threads does not happen with deviceLock_ held.
    IRMIDevice* device = nullptr;
    {
        // Through the gate, as a swap: calls that keep coming cannot starve it.
        std::lock_guard<std::mutex> gate(swapGate_);
        std::unique_lock<std::shared_mutex> lock(deviceLock_);
        std::swap(device, device_);
    }
    // Releasing closes the device and waits for its threads, so no attention
    // call reaches this object afterwards. No PowerOff first.
    kelvo::ReleaseRMIDevice(device);
    rawInput_.Clear();
}

void CTplxApi::Bind(const CHIDTplxDeviceDescriptor* descriptor, CHIDTplxDeviceDescriptorList* present) {
    lineCallback_ = nullptr;
    secondCallback_ = nullptr;
    callbackContext_ = nullptr;
    attentionMode_ = eAttentionLow;
    attentionState_ = 0;
    powered_ = 0;
    // Returning here leaves the handle unbound: bound_ is set at the very end, and methods that
    // test it answer EErrorInvalidHandle.
    if (descriptor == nullptr || descriptor->Record() == nullptr) return;
    record_ = *descriptor->Record();
    {
        // Declared outside the null test because present may point to it and the collected record
        // pointers lead into the list; both must last until bySerial_ is decided.
        CHIDTplxDeviceDescriptorList fresh;
        if (present == nullptr) {
            fresh.Populate();
            present = &fresh;
        }
        std::vector<const CHIDDeviceRecord*> records;
        for (uint32_t i = 0; i < present->GetCount(); ++i) records.push_back(present->Item(i)->Record());
        // Decided once, against the modules present now. Reopen later hands the same answer to
        // SameModule, so the way this module is recognised does not change during the handle's
        // life.
        bySerial_ = kelvo::SerialIdentifies(record_, records);
    }
    identityText_ = kelvo::IdentityText(record_, bySerial_);
    nameText_ = kelvo::NameText(record_, bySerial_);
    FillIdentity(descriptor);
    IRMIDevice* device = nullptr;
    // A device that cannot be made does not stop the binding: the handle is bound with a null
    // device_. Methods that need the device therefore test for null as well as bound_, while name
    // and location texts still work.
    if (kelvo::CreateRMIDevice(record_.targetType, &device) != EHidStatus::kSuccess) device = nullptr;
    device_ = device;
    rawInput_.Initialize(descriptor);
    bound_ = true;
}

void CTplxApi::FillIdentity(const CHIDTplxDeviceDescriptor* descriptor) {
    identity_ = tIdentify{};
    identity_.bridgeType = kBridgeType;
    identity_.firmwareMajor = kFirmwareMajor;
    identity_.firmwareMinor = kFirmwareMinor;
    identity_.protocolMajor = kProtocolMajor;
    identity_.protocolMinor = kProtocolMinor;
    // One byte is kept back for the terminator, so a longer product name is cut to fit.
    const size_t length = std::min<size_t>(record_.product.size(), TPLX_IDENTIFY_INFO_SIZE - 1);
    std::memcpy(identity_.info, record_.product.data(), length);
    identity_.info[length] = '\0';
    identity_.boardRevision = 0;
    const char* serial = nullptr;
    if (descriptor->GetStringValue(eTplxDescriptorSerialNumber, &serial) == ESuccess && serial != nullptr) {
        // Parsed as decimal up to the first character that is not a digit: "0123" gives 123,
        // "12AB" gives 12 and "AB12" gives 0. Without a serial text the field keeps the 0 from the
        // value-initialisation above.
        identity_.serialNumber = static_cast<uint32_t>(std::strtoul(serial, nullptr, 10));
    }
    identity_.firmwareBuild = 0;
}

// Passes through the gate just long enough to get the shared lock. A swap holds the gate while it
// waits for exclusive access, so newcomers queue behind it. For that reason a thread that already
// holds a shared lock must not come here again: it would wait for the gate while the swap waits
// for its lock.
std::shared_lock<std::shared_mutex> CTplxApi::ShareDevice() const {
    std::lock_guard<std::mutex> gate(swapGate_);
    return std::shared_lock<std::shared_mutex>(deviceLock_);
}

// The lock is gone when this returns, so the pointer is good for a null test; to call the device
// use HoldDevice.
IRMIDevice* CTplxApi::Device() const {
    std::shared_lock<std::shared_mutex> lock = ShareDevice();
    return device_;
}

// Returns the pointer together with the lock that protects it. The lock is taken before device_ is
// read, and the device cannot be swapped out until the returned object is destroyed, so keep it no
// longer than the call needs.
CTplxApi::HeldDevice CTplxApi::HoldDevice() const {
    HeldDevice held{ShareDevice(), nullptr};
    held.device = device_;
    return held;
}

IRMIDevice* CTplxApi::DeviceForTesting() const {
    return Device();
}

void CTplxApi::EndCalls() {
    // Set before the device is told, so a Reopen waiting between two searches wakes and gives up.
    ending_.Set();
    // Held, so a swap under way cannot free it meanwhile.
    HeldDevice held = HoldDevice();
    if (held.device != nullptr) held.device->EndCalls();
}

// The new device is made before the old one is touched, so a failure leaves the handle as it was.
// The new one is neither opened nor given a listener here; that is left to PowerOn or OpenChosen.
// The caller must hold no shared lock, or the exclusive lock below would wait for the caller
// itself.
EHidStatus CTplxApi::ReplaceDevice(uint32_t targetType) {
    IRMIDevice* created = nullptr;
    EHidStatus status = kelvo::CreateRMIDevice(targetType, &created);
    if (status != EHidStatus::kSuccess) return status;
    IRMIDevice* old = nullptr;
    {
        // Waits for the calls on the old device; later calls see the new one.
        std::lock_guard<std::mutex> gate(swapGate_);
        std::unique_lock<std::shared_mutex> lock(deviceLock_);
        old = device_;
        device_ = created;
    }
    kelvo::ReleaseRMIDevice(old);
    return EHidStatus::kSuccess;
}

EError CTplxApi::Identify(tIdentify* identify, uint32_t size) const {
    // The size is tested before the pointer, so a short size with a null pointer answers
    // EErrorNotEnoughMem. A larger size is accepted, but one tIdentify is written.
    if (size < TPLX_IDENTIFY_SIZE) return EErrorNotEnoughMem;
    if (identify == nullptr) return EErrorNullData;
    *identify = identity_;
    return ESuccess;
}

// The three outputs are independent and optional: a null pointer, or size 0 for the name, skips
// that one.
EError CTplxApi::GetDriverInfo(char* name, uint32_t size, uint32_t* major, uint32_t* minor) const {
    if (!bound_) return EErrorInvalidHandle;
    if (name != nullptr && size != 0) {
        // The name is at most 27 characters; the caller's size bounds it further.
        const std::string& text = record_.targetTypeName;
        // With size 8 at most 7 characters are copied and the terminator takes the eighth byte.
        // The test for size 0 above keeps size - 1 from wrapping.
        const size_t length = std::min<size_t>({text.size(), size_t{27}, size_t{size} - 1});
        std::memcpy(name, text.data(), length);
        name[length] = '\0';
    }
    if (major != nullptr) *major = kDriverMajor;
    if (minor != nullptr) *minor = kDriverMinor;
    return ESuccess;
}

// Once this returns, no other thread is still inside the previous callback, so the caller may then
// free the old context. Callback and context change under one lock, so FireAttention cannot pair a
// new function with an old context.
void CTplxApi::SetLineCallback(TplxLineCallback callback, void* context) {
    std::unique_lock<std::mutex> lock(callbackLock_);
    lineCallback_ = callback;
    secondCallback_ = nullptr;
    callbackContext_ = context;
    // The old callback may still run on another thread; wait for it (a
    // callback changing itself does not wait for itself).
    const std::thread::id self = std::this_thread::get_id();
    // calling_ has one entry per callback in progress. The wait ends when it is empty or when the
    // entries left belong to this thread.
    callbackIdle_.wait(lock, [this, self] {
        return std::all_of(calling_.begin(), calling_.end(),
                           [self](std::thread::id id) { return id == self; });
    });
}

// Turns state and mode into a line level. State 1 reports false in the low and high-low modes,
// state 0 reports true in the high and high-low modes, and other pairs are silent: state 1 in
// eAttentionHigh calls nobody.
void CTplxApi::FireAttention() {
    const uint32_t state = attentionState_.load();
    const uint32_t mode = attentionMode_.load();
    bool level = false;
    if (state == 1 && (mode == eAttentionLow || mode == eAttentionHighLow)) {
        level = false;
    } else if (state == 0 && (mode == eAttentionHigh || mode == eAttentionHighLow)) {
        level = true;
    } else {
        return;
    }
    std::unique_lock<std::mutex> lock(callbackLock_);
    TplxLineCallback callback = lineCallback_;
    void* context = callbackContext_;
    if (callback == nullptr) return;
    const std::thread::id self = std::this_thread::get_id();
    // Entered while the lock is still held, so SetLineCallback cannot slip in between the copy of
    // the callback and this mark. The callback itself runs unlocked and may therefore call
    // SetLineCallback.
    calling_.push_back(self);
    lock.unlock();
    callback(context, nullptr, level, ESuccess, nullptr);
    lock.lock();
    // Removes one entry, not every entry of this thread: a callback that calls ConfigAttention can
    // fire again inside itself, and the outer call must stay marked.
    calling_.erase(std::find(calling_.begin(), calling_.end(), self));
    callbackIdle_.notify_all();
}

void CTplxApi::OnAttention(void* context, bool asserted, const uint8_t*, uint32_t) {
    auto* self = static_cast<CTplxApi*>(context);
    // Stored before firing because FireAttention reads the state from the member, not from a
    // parameter.
    self->attentionState_ = asserted ? 1 : 0;
    self->FireAttention();
}

// Reports the present state under the new mode at once, without waiting for a change: choosing
// eAttentionHigh while the state is 0 calls the callback with true on this thread.
EError CTplxApi::ConfigAttention(EAttention mode) {
    attentionMode_ = static_cast<uint32_t>(mode);
    FireAttention();
    return ESuccess;
}

EError CTplxApi::ConfigHidOverI2C(EAttention mode, uint32_t timeoutMs) {
    if (!bound_) return EErrorInvalidHandle;
    // Remembered here because PowerOff clears powered_. A handle that was not powered gets its
    // device swapped and stays unpowered.
    const bool wasPowered = Powered();
    if (wasPowered) PowerOff(timeoutMs);
    if (record_.targetType != kelvo::kTargetI2cSpb) {
        // The record keeps its own target type; only the report form changes.
        EHidStatus status = ReplaceDevice(kelvo::kTargetI2cSpb);
        if (status != EHidStatus::kSuccess) return HidStatusToError(status);
    }
    if (wasPowered) {
        EError result = PowerOn(timeoutMs);
        if (result != ESuccess) return result;
    }
    return ConfigAttention(mode);
}

EError CTplxApi::PowerOn(uint32_t timeoutMs) {
    HeldDevice held = HoldDevice();
    IRMIDevice* device = held.device;
    if (!bound_ || device == nullptr) return EErrorInvalidHandle;
    powered_ = 1;
    // The listener is in place before the device opens and powers on, so early attention reports
    // already have a receiver.
    EHidStatus status = device->SetAttentionCallback(this, &CTplxApi::OnAttention);
    if (status == EHidStatus::kSuccess) status = device->Open(&record_, timeoutMs);
    if (status == EHidStatus::kSuccess) status = device->PowerOn();
    if (status == EHidStatus::kSuccess) {
        // Sends 1 for eAttentionHigh and 0 for the other modes. A device without this setting
        // still counts as powered on.
        status = device->SetConfig(kelvo::kConfigAttention, attentionMode_.load() == eAttentionHigh ? 1 : 0);
        if (status == EHidStatus::kNotSupported) status = EHidStatus::kSuccess;
    }
    // A handle whose power-on failed is not powered: a later device swap must
    // not try to power it on again.
    if (status != EHidStatus::kSuccess) powered_ = 0;
    return HidStatusToError(status);
}

// Answers ESuccess even without a device or when a step fails; the results of the device calls are
// not looked at.
EError CTplxApi::PowerOff(uint32_t timeoutMs) {
    powered_ = 0;
    HeldDevice held = HoldDevice();
    IRMIDevice* device = held.device;
    if (device != nullptr) {
        // One time-out for the whole call.
        const uint64_t deadline = platform::TickCount64() + timeoutMs;
        device->PowerOffWithin(timeoutMs);
        device->ClearAttentionListener(this);
        const uint64_t now = platform::TickCount64();
        // With a time-out of 500, a power-off that took 200 leaves 300 for the close, and one that
        // took 600 leaves 0 instead of a wrapped huge number. The infinite value is passed on
        // unchanged because subtracting would make it finite.
        device->CloseWithin(timeoutMs == TIMEOUT_INFINITE ? TIMEOUT_INFINITE
                                                          : static_cast<uint32_t>(deadline > now ? deadline - now : 0));
    }
    rawInput_.CloseAll();
    return ESuccess;
}

EHidStatus CTplxApi::DeviceRead(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                                uint32_t timeoutMs) {
    // Held for the whole transfer, so ReplaceDevice cannot release the device under it.
    std::shared_lock<std::shared_mutex> lock = ShareDevice();
    if (device_ == nullptr) return EHidStatus::kNotOpen;
    uint32_t ignored = 0;
    return device_->ReadRegister(address, buffer, count, countRead != nullptr ? countRead : &ignored,
                                 timeoutMs);
}

EHidStatus CTplxApi::DeviceWrite(uint16_t address, const uint8_t* data, uint32_t count,
                                 uint32_t* countWritten, uint32_t timeoutMs) {
    std::shared_lock<std::shared_mutex> lock = ShareDevice();
    if (device_ == nullptr) return EHidStatus::kNotOpen;
    uint32_t ignored = 0;
    return device_->WriteRegister(address, data, count, countWritten != nullptr ? countWritten : &ignored,
                                  timeoutMs);
}

EError CTplxApi::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                              uint32_t timeoutMs) {
    return HidStatusToError(DeviceRead(address, buffer, count, countRead, timeoutMs));
}

EError CTplxApi::WriteRegister(uint16_t address, const uint8_t* data, uint32_t count, uint32_t* countWritten,
                               uint32_t timeoutMs) {
    return HidStatusToError(DeviceWrite(address, data, count, countWritten, timeoutMs));
}

EError CTplxApi::PulseResetPin(uint32_t duration, EPulseLevel level) {
    HeldDevice held = HoldDevice();
    IRMIDevice* device = held.device;
    if (!bound_ || device == nullptr) return EErrorInvalidHandle;
    EHidStatus status = device->SetConfig(kelvo::kConfigResetLevel, level == ePulseLevelHigh ? 1 : 0);
    // A setting the device does not support ends the call with ESuccess. If that is the level, the
    // pulse is not sent, so success does not prove that a reset took place.
    if (status == EHidStatus::kNotSupported) return ESuccess;
    status = device->SetConfig(kelvo::kConfigExternalReset, duration);
    if (status == EHidStatus::kNotSupported) return ESuccess;
    return HidStatusToError(status);
}

// For both ids the value is the HID mode to set; kOptionReopen first finds and opens the module
// again. If the reopen fails, the mode is not touched and raw input is closed.
EError CTplxApi::SetTargetOption(int id, uint32_t value, uint32_t timeoutMs) {
    if (id != kOptionReopen && id != kOptionHidMode) return EErrorInvalidParameter;
    if (!bound_ || Device() == nullptr) return EErrorInvalidHandle;
    // One time-out for the whole call, the reopen and the mode alike.
    const uint64_t deadline = platform::TickCount64() + timeoutMs;
    if (id == kOptionReopen) {
        EHidStatus status = Reopen(timeoutMs);
        if (status != EHidStatus::kSuccess) {
            rawInput_.CloseAll();
            return HidStatusToError(status);
        }
        const uint64_t now = platform::TickCount64();
        if (timeoutMs != TIMEOUT_INFINITE) timeoutMs = static_cast<uint32_t>(deadline > now ? deadline - now : 0);
    }
    return HidStatusToError(SetHidMode(value, timeoutMs));
}

// The text handed out belongs to the handle. A successful Reopen assigns both strings anew, so the
// caller should copy the text before reopening or destroying the handle.
EError CTplxApi::GetTargetOption(int id, const char** value) const {
    if (id != kOptionReopen && id != TPLX_TARGET_OPTION_MODULE_NAME) return EErrorNotImplemented;
    if (value == nullptr) return EErrorInvalidParameter;
    if (!bound_) return EErrorInvalidHandle;
    *value = id == kOptionReopen ? identityText_.c_str() : nameText_.c_str();
    return ESuccess;
}

EError CTplxApi::ModuleLocation(char* text, uint32_t size) const {
    if (text == nullptr || size == 0) return EErrorInvalidParameter;
    if (!bound_) return EErrorInvalidHandle;
    const std::string location = "hid " + kelvo::PhysicalPath(record_.devicePath);
    // The terminator needs a byte too: a location of 7 characters fits in size 8, while size 7
    // answers overflow and writes nothing.
    if (location.size() >= size) return EErrorApplicationBufferOverflow;
    std::memcpy(text, location.c_str(), location.size() + 1);
    return ESuccess;
}

// Searches the present modules for the bound one and tries to open it, repeating until success,
// time-out or the handle's end. One search is made even with a time-out of 0. The device must not
// be null, which SetTargetOption tests beforehand.
EHidStatus CTplxApi::Reopen(uint32_t timeoutMs) {
    const CHIDDeviceRecord bound = record_;
    // Asked before the device is closed or replaced, since the answer describes the present
    // opening; OpenChosen then demands the same ownership again.
    const bool ownedMutex = HoldDevice().device->OwnsDeviceMutex();
    // A module that was just reset may take a moment to come back, possibly
    // under another path: look for it until the time-out has passed.
    const uint64_t deadline = platform::TickCount64() + timeoutMs;
    EHidStatus status = EHidStatus::kDeviceNotFound;
    for (;;) {
        CHIDTplxDeviceDescriptorList list;
        list.Populate();
        const CHIDTplxDeviceDescriptor* chosen = nullptr;
        size_t matches = 0;
        for (uint32_t i = 0; i < list.GetCount(); ++i) {
            const CHIDTplxDeviceDescriptor* item = list.Item(i);
            if (item->Record() == nullptr || !kelvo::SameModule(bound, *item->Record(), bySerial_)) continue;
            ++matches;
            // Takes the first match, but a match at the old path replaces it.
            if (chosen == nullptr || item->Record()->devicePath == bound.devicePath) chosen = item;
        }
        // A single match under a new path is accepted, and so are several if one is at the old
        // path. Two matches that are both at new paths select none. More than one match implies
        // that chosen is not null.
        if (matches > 1 && chosen->Record()->devicePath != bound.devicePath) {
            // Two devices claim one serial number: neither is surely ours.
            kelvo::WriteLogLine("[CVantreeHID::SetTargetOption] %zu devices match %s; none is opened", matches,
                                kelvo::IdentityText(bound, bySerial_).c_str());
            chosen = nullptr;
        }
        if (chosen != nullptr) {
            // Each try has what is left of the call's time.
            const uint64_t now = platform::TickCount64();
            status = OpenChosen(*chosen->Record(), ownedMutex,
                                static_cast<uint32_t>(deadline > now ? deadline - now : 0));
            if (status == EHidStatus::kSuccess) {
                // The record, texts and raw input follow the module after a successful open. A
                // failed try leaves them describing the bound module, which the next search
                // compares against.
                rawInput_.CloseAll();
                record_ = *chosen->Record();
                identityText_ = kelvo::IdentityText(record_, bySerial_);
                nameText_ = kelvo::NameText(record_, bySerial_);
                rawInput_.Initialize(chosen);
                return EHidStatus::kSuccess;
            }
        }
        const uint64_t now = platform::TickCount64();
        if (now >= deadline) break;
        // A destroy under way ends the search at once.
        if (ending_.Wait(static_cast<uint32_t>(std::min<uint64_t>(kReopenPollMs, deadline - now)))) break;
    }
    // The status starts as kDeviceNotFound and keeps the last open failure even if later searches
    // find nothing, so the log tells a missing module from one that would not open.
    if (status == EHidStatus::kDeviceNotFound) {
        kelvo::WriteLogLine("[CVantreeHID::SetTargetOption] Cannot find the original device (%s)",
                            kelvo::IdentityText(bound, bySerial_).c_str());
    } else {
        kelvo::WriteLogLine("[CVantreeHID::SetTargetOption] Cannot open the original device (%s)",
                            kelvo::IdentityText(bound, bySerial_).c_str());
    }
    // Never left open on anything but the bound module. A device that stayed
    // busy with another thread's transfer was left as it was, on that module.
    if (status != EHidStatus::kOpenTimeout) {
        const uint64_t now = platform::TickCount64();
        HoldDevice().device->CloseWithin(static_cast<uint32_t>(deadline > now ? deadline - now : 0));
    }
    return status;
}

EHidStatus CTplxApi::OpenChosen(const CHIDDeviceRecord& record, bool ownedMutex, uint32_t timeoutMs) {
    if (record.targetType != record_.targetType) {
        // Another kind of device needs its own report dialect.
        HoldDevice().device->CloseWithin(timeoutMs);
        // The hold used for the close ended with its statement. Kept longer, it would block the
        // exclusive lock that ReplaceDevice takes.
        EHidStatus status = ReplaceDevice(record.targetType);
        if (status != EHidStatus::kSuccess) return status;
    }
    HeldDevice held = HoldDevice();
    IRMIDevice* device = held.device;
    EHidStatus status = device->Open(&record, timeoutMs);
    // Ownership is demanded if the handle had it before the reopen; a handle that did not own the
    // mutex goes on without it. The test comes before the listener is set, so a refused module is
    // not connected to this handle.
    if (status == EHidStatus::kSuccess && ownedMutex && !device->OwnsDeviceMutex()) {
        // Someone took the module while it was away: it is not ours to use.
        kelvo::WriteLogLine("[CVantreeHID::SetTargetOption] The device mutex of the original device is held elsewhere");
        device->Close();
        status = EHidStatus::kDeviceInUse;
    }
    if (status == EHidStatus::kSuccess) status = device->SetAttentionCallback(this, &CTplxApi::OnAttention);
    return status;
}

// Writes the mode, reads it back and writes once more if the answer differs. The settle sleeps are
// not shortened by the time-out, so the call can outlast it.
EHidStatus CTplxApi::SetHidMode(uint32_t mode, uint32_t timeoutMs) {
    HeldDevice held = HoldDevice();
    IRMIDevice* device = held.device;
    if (device == nullptr) return EHidStatus::kNotOpen;
    // Each step waits for another thread's transfer only within what is left of the call's time.
    const uint64_t deadline = platform::TickCount64() + timeoutMs;
    // Works out the remaining time anew at each use, so later steps get what earlier ones left,
    // down to 0.
    auto left = [&] {
        const uint64_t now = platform::TickCount64();
        return timeoutMs == TIMEOUT_INFINITE ? timeoutMs : static_cast<uint32_t>(deadline > now ? deadline - now : 0);
    };
    EHidStatus status = device->SetModeWithin(mode, left());
    platform::Sleep(kModeSettleMs);
    uint32_t readBack = 0;
    const EHidStatus readStatus = device->GetModeWithin(&readBack, left());
    platform::Sleep(kModeSettleMs);
    // The low four bits are compared: a read-back of 0x13 matches mode 3. A match counts as
    // success even if the first write reported a failure. Otherwise the second write's status
    // decides, without another read-back.
    if (readStatus != EHidStatus::kSuccess || (readBack & 0x0F) != mode) {
        status = device->SetModeWithin(mode, left());
        platform::Sleep(kModeSettleMs);
    } else {
        status = EHidStatus::kSuccess;
    }
    if (status == EHidStatus::kSuccess) {
        // Raw input is open in mode 0 alone; a change to another mode or a failure closes it.
        if (mode == 0) {
            status = rawInput_.OpenAll(left());
        } else {
            rawInput_.CloseAll();
        }
    }
    if (status != EHidStatus::kSuccess) rawInput_.CloseAll();
    return status;
}

// The handle owns the transaction and the caller gets a plain pointer, to be given back through
// RmiTransactionDelete or left to the handle's destructor. Null means an unbound handle, no memory
// or a refused registration.
ITplxRmiTransaction* CTplxApi::RmiTransactionNew(uint32_t timeoutMs) {
    if (!bound_) return nullptr;
    try {
        auto transaction = std::make_unique<kelvo::CHIDTplxTransaction>(this, timeoutMs);
        ITplxRmiTransaction* face = transaction.get();
        std::lock_guard<std::mutex> lock(transactionLock_);
        transactions_.push_back(std::move(transaction));
        // The flat calls reach it only while this handle lives: a call on it is
        // a call inside the handle, so the handle's destruction waits for it.
        if (!kelvo::Handles().RegisterOwned(face, this)) {
            // transactionLock_ is still held, so the last element is the one just added.
            transactions_.pop_back();
            return nullptr;
        }
        return face;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void CTplxApi::RmiTransactionDelete(ITplxRmiTransaction* transaction) {
    if (transaction == nullptr) return;
    // Calls of other threads on it leave first; none gets in afterwards.
    kelvo::Handles().RetireOwned(transaction, this);
    // Declared before the lock so that it is destroyed after it: the transaction's destructor runs
    // with transactionLock_ already released.
    std::unique_ptr<kelvo::CHIDTplxTransaction> doomed;
    std::lock_guard<std::mutex> lock(transactionLock_);
    auto it = std::find_if(transactions_.begin(), transactions_.end(),
                           [transaction](const std::unique_ptr<kelvo::CHIDTplxTransaction>& item) {
                               return static_cast<ITplxRmiTransaction*>(item.get()) == transaction;
                           });
    // A pointer this handle does not own, or one already deleted, is compared by address and
    // ignored.
    if (it == transactions_.end()) return;
    doomed = std::move(*it);
    transactions_.erase(it);
}

size_t CTplxApi::TransactionCount() const {
    std::lock_guard<std::mutex> lock(transactionLock_);
    return transactions_.size();
}

namespace kelvo {

CTplxApi* CreateHandleOnFirstDevice() {
    CHIDTplxDeviceDescriptorList list;
    list.Populate();
    // Gives null when no module is present, where the default constructor would give an unbound
    // handle.
    if (list.GetCount() == 0) return nullptr;
    return new (std::nothrow) CTplxApi(list.Item(0), &list);
}

EError CreateHandleByTplxType(uint32_t type, CTplxApi** out) {
    if (type != eTplxConnectionUsb) return EErrorConnectionTypeUnknown;
    if (out == nullptr) return EErrorInvalidParameter;
    CTplxApi* handle = CreateHandleOnFirstDevice();
    // Covers both no module and no memory. The output is left untouched on failure here, while the
    // two functions below set it to null once it is known to be valid.
    if (handle == nullptr) return EErrorInvalidHandle;
    *out = handle;
    return ESuccess;
}

EError CreateHandleBySerialNumber(const char* serial, CTplxApi** out) {
    if (out == nullptr) return EErrorInvalidParameter;
    *out = nullptr;
    if (serial == nullptr) return EErrorInvalidParameter;
    CHIDTplxDeviceDescriptorList list;
    list.Populate();
    for (uint32_t i = 0; i < list.GetCount(); ++i) {
        const CHIDTplxDeviceDescriptor* item = list.Item(i);
        const char* text = nullptr;
        if (item->GetStringValue(eTplxDescriptorSerialNumber, &text) != ESuccess || text == nullptr) continue;
        // The texts must match exactly: "00123" does not find "123". The first match is taken.
        if (std::strcmp(text, serial) != 0) continue;
        // Passing the same list lets Bind judge the serial number against the modules just
        // searched, without listing them again.
        CTplxApi* handle = new (std::nothrow) CTplxApi(item, &list);
        if (handle == nullptr) return EErrorNotEnoughMem;
        *out = handle;
        return ESuccess;
    }
    return EErrorNoUsb;
}

EError CreateHandleByDescriptor(const TplxControllerDescriptor* record, CTplxApi** out) {
    if (record == nullptr || out == nullptr) return EErrorInvalidParameter;
    *out = nullptr;
    if (record->ConnectionType != eTplxConnectionUsb) return EErrorConnectionTypeUnknown;
    if (record->SerialNumber == nullptr) return EErrorInvalidParameter;
    return CreateHandleBySerialNumber(record->SerialNumber, out);
}

}  // namespace kelvo

// The table is made on the first call; threads that arrive during its construction wait for it.
platform::HandleTable& kelvo::Handles() {
    // Never destroyed: flat calls may come from threads that outlive static
    // destruction. Kept in the library's own storage, so unloading the library
    // leaves nothing behind once its handles are gone.
    static platform::Immortal<platform::HandleTable> table;
    return table.get();
}
