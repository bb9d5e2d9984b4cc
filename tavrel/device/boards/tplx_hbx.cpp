/*
 * Runs one bridge board through the device library: it opens a handle on demand, claims the module
 * behind it, configures the bus, switches power and passes on attention and programming reports.
 * Methods that need the library get their handle from GetHandle, which creates, connects and
 * claims on first use. A refused module leaves a lasting result code that stops those methods
 * early. Attention events come from the library's line callback or from the timer thread, and both
 * end in Deliver under the callback lock.
 */
#include "tavrel/device/boards/tplx_hbx.h"

#include <cmath>
#include <iostream>
#include <string>

#include "platform/text/control_characters.h"
#include "platform/threads/clock.h"
#include "platform/threads/module_access.h"
#include "platform/threads/module_follow.h"
#include "tavrel/common/timeout.h"
#include "tavrel/device/access/device_queue.h"
#include "tavrel/device/access/tplx_sensor_device.h"
#include "tavrel/device/boards/configure_visitor.h"
#include "tavrel/device/result.h"

namespace Tplx {

namespace {

constexpr int kProgressFinished = 1;
constexpr int kProgressStep = 2;
constexpr double kProgressResolution = 0.01;

}  // namespace

// The board works on its own clone of the protocol and its own descriptor object. The timer is
// only prepared here; Configure starts it when the protocol asks for timed attention.
TplxHbx::TplxHbx(TplxApiLibWrapper* wrapper, const IHbxDescriptor* descriptor, const IProtocol* protocol)
    : wrapper_(wrapper),
      protocol_(protocol != nullptr ? protocol->Clone() : nullptr),
      descriptor_(descriptor != nullptr ? std::make_unique<Shared::HbxDescriptor>(descriptor) : nullptr) {
    timer_.SetCallback([this](Common::BaseThread&, void*) {
        TimerStep();
        return 0;
    });
}

TplxHbx::~TplxHbx() {
    // The timer calls the event callback: it stops before anything else goes.
    StopTimer();
    // Power-off follows only a successful deconfiguration. For a refused module Configure returns
    // the refusal, so its power is left alone.
    if (state_ == kHbxPowered && Configure(false, kShutdownTimeoutMs) == kTavrelSuccess) {
        PowerOff(kShutdownTimeoutMs);
    }
    // Taking the callback lock here waits for a delivery still running on a library thread.
    SetEventCallback(nullptr);
    ReleaseHandle();
    deviceQueue_.reset();
    sensorDevice_.reset();
}

uint16_t TplxHbx::TargetIndex() const {
    return protocol_ ? protocol_->Settings().targetIndex : 0;
}

// On success the handle is connected at least once and its module claimed. On failure the output
// is null, so callers need only test the result.
int32_t TplxHbx::GetHandle(TplxHandle* out) {
    // A module lost to another program at its new path is not reached again.
    if (moduleRefused_ != kTavrelSuccess && handle_ != nullptr) {
        if (out != nullptr) *out = nullptr;
        return moduleRefused_;
    }
    if (handle_ == nullptr) {
        // A lock that cannot be had gives a failure, never a missing handle
        // reported as success.
        if (!mutex_.TryLock(kLockWaitMs)) {
            if (out != nullptr) *out = nullptr;
            return kTavrelGeneralFailure;
        }
        const bool create = handle_ == nullptr;
        mutex_.Unlock();
        if (create) {
            const int32_t result = CreateHandle();
            if (result != kTavrelSuccess) {
                if (out != nullptr) *out = nullptr;
                return result;
            }
        }
    }
    if (out != nullptr) *out = handle_;
    return kTavrelSuccess;
}

int32_t TplxHbx::CreateHandle() {
    // A module refused once stays refused: nothing of it is touched, power-off included.
    if (moduleRefused_ != kTavrelSuccess) return moduleRefused_;
    if (!descriptor_) return kTavrelGeneralFailure;
    TplxHandle handle = nullptr;
    if (wrapper_->Tplx_CreateBySerialNumber(descriptor_->GetSerialNumber(), &handle) != ESuccess ||
        handle == nullptr) {
        return kTavrelNoLibraryHandle;
    }
    // Stored before connecting, because DestroyHandle and ClaimModule work on the member.
    handle_ = handle;
    const int32_t result = MapTplxResult(wrapper_->Tplx_Connect(handle_));
    if (result != kTavrelSuccess) {
        // The sensor device stays: it may be the caller that asked for the handle.
        DestroyHandle();
        return result;
    }
    const int32_t claimed = ClaimModule();
    // ClaimModule has already disconnected and destroyed the handle when it fails, so nothing is
    // left to undo.
    if (claimed != kTavrelSuccess) return claimed;
    state_ = kHbxConnected;
    return kTavrelSuccess;
}

platform::ModuleReach TplxHbx::LocateModule(TplxHandle handle, std::string* location) const {
    char text[512] = {};
    // A library without the location function is treated as one that answers "not implemented", so
    // both cases take the same path below.
    uint32_t found = EErrorNotImplemented;
    if (wrapper_->Tplx_GetModuleLocation != nullptr) found = wrapper_->Tplx_GetModuleLocation(handle, text, sizeof text);
    const platform::ModuleReach reach = platform::ReachFromLocationResult(found);
    *location = reach == platform::ModuleReach::kUnknownLocation
                    ? std::string("named board serial ") + descriptor_->GetSerialNumber()
                    : std::string(text);
    return reach;
}

// An empty name means the library lacks the option call, the call failed or it gave no text; the
// claim goes on with the empty name.
std::string TplxHbx::ModuleName(TplxHandle handle) const {
    const char* name = nullptr;
    if (wrapper_->Tplx_GetTargetOptionAsString == nullptr ||
        wrapper_->Tplx_GetTargetOptionAsString(handle, TargetIndex(), TPLX_TARGET_OPTION_MODULE_NAME, &name, 0) !=
            ESuccess ||
        name == nullptr) {
        return {};
    }
    return name;
}

// Must not be called with kGo, since anything other than kInUse becomes the lock-unusable code.
// The code stays for the life of the board: no method here sets it back to success, and GetHandle
// and CreateHandle both return it.
int32_t TplxHbx::Refuse(platform::ModuleVerdict verdict, const std::string& why,
                        platform::ModuleRefusalMoment moment) {
    moduleRefused_ = verdict == platform::ModuleVerdict::kInUse ? kTavrelModuleInUse : kTavrelModuleLockUnusable;
    moduleRefusal_ = platform::ModuleRefusalText(verdict, why, moment);
    return moduleRefused_;
}

int32_t TplxHbx::ClaimModule() {
    std::string location, why;
    const platform::ModuleReach reach = LocateModule(handle_, &location);
    // The claim comes after the connect but before any configuration or power call, which is why a
    // refusal here is reported as one before any write.
    const platform::ModuleVerdict verdict = moduleLock_.Claim(reach, location, ModuleName(handle_), false, &why);
    if (verdict == platform::ModuleVerdict::kGo) return kTavrelSuccess;
    Refuse(verdict, why, platform::ModuleRefusalMoment::kBeforeAnyWrite);
    wrapper_->Tplx_Disconnect(handle_);
    // This also releases the module lock. The refusal code and text are kept, so the next
    // GetHandle returns the same refusal without opening the module.
    DestroyHandle();
    return moduleRefused_;
}

// Unlike ClaimModule, a refusal here keeps handle_ set, because the sensor device and queue may
// still be using it. GetHandle stops lending it out from then on.
int32_t TplxHbx::FollowModule(TplxHandle handle) {
    std::string location, why;
    const platform::ModuleReach reach = LocateModule(handle, &location);
    // Worked out before Follow is called, so it judges the new location against the paths held up
    // to now.
    const platform::ModuleRefusalMoment moment = platform::FollowRefusalMoment(moduleLock_.paths(), reach, location);
    const platform::ModuleVerdict verdict = moduleLock_.Follow(reach, location, ModuleName(handle), false, &why);
    if (verdict == platform::ModuleVerdict::kGo) return kTavrelSuccess;
    // The module is another program's at its new path: nothing more of it is
    // touched (not even a power-off), and the handle goes with the board.
    Refuse(verdict, why, moment);
    std::cout << "\n Device " << descriptor_->GetSerialNumber() << ": " << moduleRefusal_ << "\n";
    std::cout.flush();
    return moduleRefused_;
}

int32_t TplxHbx::FollowLentHandle() {
    if (moduleRefused_ != kTavrelSuccess) return moduleRefused_;
    // Without a handle there is nothing to follow; the module is claimed when the next handle is
    // created.
    if (handle_ == nullptr) return kTavrelSuccess;
    return FollowModule(handle_);
}

void TplxHbx::ReleaseHandle() {
    // Released even when the lock cannot be had: the handle would leak otherwise.
    const bool locked = mutex_.TryLock(kLockWaitMs);
    if (locked) mutex_.Unlock();
    if (IsConnected()) Connect(false);
    // The queue's transactions belong to the handle: it goes with it.
    deviceQueue_.reset();
    sensorDevice_.reset();
    DestroyHandle();
}

// Returns at once without a handle, so failure paths and ReleaseHandle may both call it.
void TplxHbx::DestroyHandle() {
    if (handle_ == nullptr) return;
    // No attention call reaches the board after this.
    if (lineCallbackSet_) wrapper_->Tplx_SetLineCallback(handle_, nullptr, nullptr);
    lineCallbackSet_ = false;
    wrapper_->Tplx_Destroy(handle_);
    handle_ = nullptr;
    // Only once the handle is gone may another process take the module.
    moduleLock_.Release();
}

// Registers the same function and board again on the current handle. It does nothing unless
// Configure chose line attention before.
int32_t TplxHbx::ReclaimLineCallback() {
    if (!lineCallbackSet_ || handle_ == nullptr) return kTavrelSuccess;
    return MapTplxResult(wrapper_->Tplx_SetLineCallback(handle_, &TplxHbx::LineFunction, this));
}

bool TplxHbx::IsConnected() {
    return handle_ != nullptr && wrapper_->Tplx_IsConnected(handle_);
}

// Switching off keeps handle_, never creates one and reports success even without one. Switching
// on connects again, which reopens a handle that an earlier Connect(false) left disconnected.
int32_t TplxHbx::Connect(bool on) {
    if (!on) {
        if (handle_ != nullptr) wrapper_->Tplx_Disconnect(handle_);
        state_ = kHbxDisconnected;
        return kTavrelSuccess;
    }
    TplxHandle handle = nullptr;
    int32_t result = GetHandle(&handle);
    if (result != kTavrelSuccess) return result;
    result = MapTplxResult(wrapper_->Tplx_Connect(handle));
    if (result == kTavrelSuccess) state_ = kHbxConnected;
    return result;
}

void TplxHbx::StopTimer() {
    if (timer_.IsRunning()) timer_.StopAndJoin();
    // Also joins a timer thread that has ended by itself and so was not running at the test above.
    timer_.Join();
}

// The timer stops first in both directions, so no timed event arrives while the bus changes and a
// switch to line attention leaves no thread behind. Deconfiguring needs no protocol: TargetIndex
// then gives 0. state_ is not changed here; SetPower and Connect do that.
int32_t TplxHbx::Configure(bool on, uint32_t timeoutMs) {
    StopTimer();
    TplxHandle handle = nullptr;
    int32_t result = GetHandle(&handle);
    if (result != kTavrelSuccess) return result;
    if (!on) return MapTplxResult(wrapper_->Tplx_Deconfig(handle, TargetIndex(), timeoutMs));
    if (!protocol_) return kTavrelNoProtocol;

    TplxConfigureByProtocolVisitor visitor(wrapper_, handle, timeoutMs);
    protocol_->Accept(visitor);
    if (visitor.Result() != kTavrelSuccess) return visitor.Result();

    const ProtocolSettings& settings = protocol_->Settings();
    if (settings.attentionMode == ProtocolSettings::kAttentionByLine) {
        // Set before the registration, so DestroyHandle clears the callback even when the library
        // reported an error for it.
        lineCallbackSet_ = true;
        return MapTplxResult(wrapper_->Tplx_SetLineCallback(handle, &TplxHbx::LineFunction, this));
    }
    if (settings.attentionMode == ProtocolSettings::kAttentionByTimer) {
        // Copied for the timer thread, which then never has to read protocol_ while SetProtocol
        // may be replacing it.
        timerPeriodMs_ = settings.timerPeriodMs;
        timer_.Start(this);
    }
    return kTavrelSuccess;
}

// The bus is configured before power comes on and deconfigured before it goes off. If that step
// fails, the power is not switched and its error is returned.
int32_t TplxHbx::SetPower(bool on, uint32_t timeoutMs) {
    const int32_t result = Configure(on, timeoutMs);
    if (result != kTavrelSuccess) return result;
    return on ? PowerOn(timeoutMs) : PowerOff(timeoutMs);
}

int32_t TplxHbx::PowerOn(uint32_t timeoutMs) {
    if (!protocol_) return kTavrelNoProtocol;
    const IPowerInfo* power = protocol_->GetPowerInfo();
    if (power == nullptr) return kTavrelNoPowerInformation;
    TplxHandle handle = nullptr;
    int32_t result = GetHandle(&handle);
    if (result != kTavrelSuccess) return result;

    uint16_t bridgeType = 0;
    uint32_t numbers[4] = {};
    char text[TplxHbx::kIdentifyTextSize] = {};
    result = MapTplxResult(
        wrapper_->Tplx_Identify(handle, &bridgeType, &numbers[0], &numbers[1], &numbers[2], &numbers[3], text));
    if (result != kTavrelSuccess) return result;

    const uint16_t target = TargetIndex();
    // Whatever happens next, the module's page may have been reset.
    ForgetPage();
    // This bridge type alone takes the fourth supply. With the default PowerInfo it gets 1800,
    // 2000, 2000 and 2000 mV; any other gets the first three.
    if (bridgeType == kBridgeTypeWithVddTx) {
        result = MapTplxResult(wrapper_->Tplx_PowerOnEx(handle, target, power->GetSupply(0), power->GetSupply(1),
                                                        power->GetSupply(2), power->GetSupply(3), timeoutMs));
    } else {
        result = MapTplxResult(wrapper_->Tplx_PowerOnVoltage(handle, target, power->GetSupply(0),
                                                             power->GetSupply(1), power->GetSupply(2), timeoutMs));
    }
    if (result != kTavrelSuccess) return result;
    // Over USB the device library has to open the HID device again after power-up, and it could
    // come back on another module. CheckModule therefore runs before the power-up counts as done;
    // on failure state_ stays as it was.
    if (IsHIDUSBProtocol(protocol_.get())) {
        result = MapTplxResult(
            wrapper_->Tplx_SetTargetOptionAsUInteger32(handle, target, kTargetOptionReopen, 1, timeoutMs));
        if (result == kTavrelSuccess) result = CheckModule(handle);
        if (result != kTavrelSuccess) return result;
    }
    Common::Wait(kPowerOnSettleSeconds);
    // Set only after the settling time. LineFunction drops calls in any other state, so line
    // changes during a first power-up do not reach the callback.
    state_ = kHbxPowered;
    return kTavrelSuccess;
}

int32_t TplxHbx::PowerOff(uint32_t timeoutMs) {
    TplxHandle handle = nullptr;
    const int32_t got = GetHandle(&handle);
    if (got != kTavrelSuccess) return got;
    const uint16_t target = TargetIndex();
    // These option calls are best effort: their results are ignored and the power-off follows in
    // any case. Without a protocol both tests are false.
    if (IsHIDUSBProtocol(protocol_.get())) {
        wrapper_->Tplx_SetTargetOptionAsUInteger32(handle, target, kTargetOptionHidMode, 0, timeoutMs);
    } else if (IsHIDI2CProtocol(protocol_.get())) {
        wrapper_->Tplx_SetTargetOptionAsUInteger32(handle, target, kTargetOptionReopen, 0, timeoutMs);
    }
    // Forgotten before the call, because the module may lose its page even if the power-off then
    // reports an error.
    ForgetPage();
    const int32_t result = MapTplxResult(wrapper_->Tplx_PowerOff(handle, target, timeoutMs));
    if (result == kTavrelSuccess) state_ = kHbxPoweredOff;
    return result;
}

int32_t TplxHbx::ReadControllerInfo(TplxHandle handle, ControllerInfo* info) {
    uint32_t protocolMajor = 0, protocolMinor = 0, boardRevision = 0;
    const int32_t result = MapTplxResult(
        wrapper_->Tplx_GetControllerInfo(handle, &info->type, &info->firmwareMajor, &info->firmwareMinor,
                                         &protocolMajor, &protocolMinor, info->text, &boardRevision, &info->serialNumber));
    // Ends the text whatever the library wrote, so building a string from it cannot run past the
    // buffer.
    info->text[TplxHbx::kIdentifyTextSize - 1] = '\0';
    return result;
}

// The first successful call records the module's identity, and later calls compare against it. A
// match goes on to FollowModule, so that the lock moves along if the module now has another path.
// A mismatch returns kTavrelModuleChanged and leaves the lock as it is.
int32_t TplxHbx::CheckModule(TplxHandle handle) {
    ControllerInfo info;
    const int32_t result = ReadControllerInfo(handle, &info);
    if (result != kTavrelSuccess) return result;
    // The product and serial strings are the device's: shown, never acted on.
    std::string identity =
        "serial number " + std::to_string(info.serialNumber) + " (" + platform::EscapeControlCharacters(info.text) + ")";
    // The HID library names the module it is open on; a library without it has only the above.
    const char* hid = nullptr;
    if (wrapper_->Tplx_GetTargetOptionAsString != nullptr &&
        wrapper_->Tplx_GetTargetOptionAsString(handle, TargetIndex(), kTargetOptionReopen, &hid, 0) == ESuccess &&
        hid != nullptr) {
        identity += ", " + platform::EscapeControlCharacters(hid);
    }
    // Empty only before the first identification, since every identity starts with the words
    // "serial number".
    if (moduleIdentity_.empty()) {
        moduleIdentity_ = identity;
        return FollowModule(handle);
    }
    if (identity == moduleIdentity_) return FollowModule(handle);
    std::cout << "\n Device " << descriptor_->GetSerialNumber() << ": after a reopen the device library is on "
              << identity << ", not on the module identified at the start (" << moduleIdentity_ << ")\n";
    std::cout.flush();
    return kTavrelModuleChanged;
}

// Without a sensor device no page has been remembered, so there is nothing to drop.
void TplxHbx::ForgetPage() {
    if (sensorDevice_) sensorDevice_->ForgetPage();
}

ISensorDevice* TplxHbx::GetSensorDevice() {
    if (!sensorDevice_) {
        if (!mutex_.TryLock(kLockWaitMs)) return nullptr;
        const bool create = !sensorDevice_;
        mutex_.Unlock();
        if (create) sensorDevice_ = MakeSensorDevice(this, protocol_.get());
    }
    return sensorDevice_.get();
}

void TplxHbx::SetProtocol(const IProtocol* protocol) {
    // Must run before the replacement: the power-off takes its target index and its HID options
    // from the old protocol.
    if (state_ == kHbxPowered) SetPower(false, kShutdownTimeoutMs);
    protocol_ = protocol != nullptr ? protocol->Clone() : nullptr;
}

// Waits for a delivery running on another thread, so the old callback is no longer running there
// once this returns.
void TplxHbx::SetEventCallback(HbxEventCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    eventCallback_ = std::move(callback);
}

// The callback runs with the lock held. While it runs, SetEventCallback and programming reports on
// other threads have to wait, so a slow callback delays them too.
void TplxHbx::Deliver(const HbxEvent& event) {
    std::lock_guard<std::recursive_mutex> lock(callbackLock_);
    if (eventCallback_) eventCallback_(this, event);
}

// The sleep follows the delivery, so the callback's own time is added: a period of 20 ms and a
// callback of 5 ms put events about 25 ms apart. A zero or negative period sleeps for 0 ms.
void TplxHbx::TimerStep() {
    Deliver(HbxEvent{true, kTimerLine, kTavrelSuccess, ""});
    const int32_t period = timerPeriodMs_.load();
    platform::Sleep(period > 0 ? static_cast<uint32_t>(period) : 0);
}

void TplxHbx::LineFunction(void* context, const char* line, bool level, EError error, const char* message) {
    auto* board = static_cast<TplxHbx*>(context);
    if (board == nullptr || board->state_ != kHbxPowered) return;
    // A std::string cannot be built from a null pointer, so missing texts become empty ones.
    board->Deliver(HbxEvent{level, line != nullptr ? line : "", MapTplxResult(static_cast<int32_t>(error)),
                            message != nullptr ? message : ""});
}

int32_t TplxHbx::GetControllerInfo(uint16_t* bridgeType, uint64_t* version, uint32_t* second) {
    TplxHandle handle = nullptr;
    const int32_t got = GetHandle(&handle);
    if (got != kTavrelSuccess) return got;
    ControllerInfo info;
    const int32_t result = ReadControllerInfo(handle, &info);
    const uint16_t type = info.type;
    const uint32_t firmwareMajor = info.firmwareMajor, firmwareMinor = info.firmwareMinor;
    if (bridgeType != nullptr) *bridgeType = type;
    // Firmware numbers 2 and 5 give 2 * 4294967296 + 5 * 65536 = 8590262272. The masks keep a
    // number above 65535 from spilling into its neighbour.
    if (version != nullptr) {
        *version = (static_cast<uint64_t>(firmwareMajor & 0xFFFF) << 32) +
                   (static_cast<uint64_t>(firmwareMinor & 0xFFFF) << 16);
    }
    if (second != nullptr) *second = 0;
    return result;
}

// The callback is stored before the library starts, so even an immediate report finds it. It is
// cleared again when the start fails.
int32_t TplxHbx::StartProgramController(const char* file, HbxProgressCallback callback) {
    {
        std::lock_guard<std::recursive_mutex> lock(callbackLock_);
        progressCallback_ = std::move(callback);
        // Lies outside the range of real ratios, so the first report passes even at 0: its
        // distance from -1 is 1.
        lastProgressRatio_ = -1.0;
    }
    TplxHandle handle = nullptr;
    int32_t result = GetHandle(&handle);
    if (result == kTavrelSuccess &&
        !wrapper_->Tplx_StartProgramController(handle, file, this, &TplxHbx::ProgressFunction)) {
        result = kTavrelGeneralFailure;
    }
    if (result != kTavrelSuccess) {
        std::lock_guard<std::recursive_mutex> lock(callbackLock_);
        progressCallback_ = nullptr;
    }
    return result;
}

void TplxHbx::ProgressFunction(void* context, int type, unsigned int current, unsigned int total, EError error) {
    auto* board = static_cast<TplxHbx*>(context);
    if (board == nullptr) return;
    std::lock_guard<std::recursive_mutex> lock(board->callbackLock_);
    if (!board->progressCallback_) return;
    if (type == kProgressStep) {
        // A total of 0 counts as no progress rather than an undefined ratio.
        const double ratio = total != 0 ? static_cast<double>(current) / static_cast<double>(total) : 0.0;
        // Measured from the last report passed on, so small steps add up. With a total of 1000 and
        // 100 passed on, 105 is dropped (0.005 away) and 115 goes through (0.015 away).
        if (std::fabs(ratio - board->lastProgressRatio_) < kProgressResolution) return;
        board->lastProgressRatio_ = ratio;
    }
    // Reports of any type other than progress skip the filter, so the finish always arrives.
    board->progressCallback_(type, current, total, static_cast<int32_t>(error));
    // After the finish the callback and whatever it captured are let go, and later reports stop at
    // the test above.
    if (type == kProgressFinished) board->progressCallback_ = nullptr;
}

// The progress callback stays in place, so reports the library still sends after the cancel reach
// the caller.
bool TplxHbx::CancelProgramController() {
    TplxHandle handle = nullptr;
    if (GetHandle(&handle) != kTavrelSuccess) return false;
    return wrapper_->Tplx_CancelProgramController(handle);
}

IDeviceQueue* TplxHbx::CreateDeviceQueue() {
    if (deviceQueue_) return deviceQueue_.get();
    if (!mutex_.TryLock(kLockWaitMs)) return nullptr;
    const bool create = !deviceQueue_;
    mutex_.Unlock();
    if (!create) return deviceQueue_.get();
    // The queue is built on the sensor device's page tracker and on the handle, so both must exist
    // first. ReleaseHandle accordingly drops the queue before either of them.
    GetSensorDevice();
    TplxHandle handle = nullptr;
    if (!sensorDevice_ || GetHandle(&handle) != kTavrelSuccess) return nullptr;
    deviceQueue_ = std::make_unique<TplxDeviceQueue>(wrapper_, handle, sensorDevice_->GetPageTracker(), this);
    return deviceQueue_.get();
}

int32_t TplxHbx::PulseResetPin(uint16_t duration, uint16_t level, uint16_t output, uint32_t timeoutMs) {
    TplxHandle handle = nullptr;
    const int32_t got = GetHandle(&handle);
    if (got != kTavrelSuccess) return got;
    // A reset brings the module's page back to 0.
    ForgetPage();
    return MapTplxResult(wrapper_->Tplx_PulseResetPin(handle, TargetIndex(), duration,
                                                      static_cast<EPulseLevel>(level),
                                                      static_cast<EPinOutput>(output), timeoutMs));
}

// Null or a board of another class gives an empty string.
std::string ModuleIdentityOfBoard(const IHbx* board) {
    const auto* tplx = dynamic_cast<const TplxHbx*>(board);
    return tplx != nullptr ? tplx->ModuleIdentity() : std::string();
}

std::string ModuleRefusalOfBoard(const IHbx* board) {
    const auto* tplx = dynamic_cast<const TplxHbx*>(board);
    return tplx != nullptr ? tplx->ModuleRefusal() : std::string();
}

// Asks the sensor device only while no refusal is recorded. A board refused earlier gives false
// here, and its reason is read through ModuleRefusalOfBoard. The call may create the sensor
// device; without one of the expected class the answer is false.
bool ModuleLostOfBoard(IHbx* board) {
    auto* tplx = dynamic_cast<TplxHbx*>(board);
    if (tplx == nullptr || tplx->ModuleRefused() != kTavrelSuccess) return false;
    auto* device = dynamic_cast<TplxSensorDevice*>(tplx->GetSensorDevice());
    return device != nullptr && device->ConfirmFollowed() != kTavrelSuccess;
}

}  // namespace Tplx
