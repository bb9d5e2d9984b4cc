#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/threads/followed_module.h"
#include "platform/threads/module_access.h"
#include "tavrel/common/mutex.h"
#include "tavrel/common/thread.h"
#include "tavrel/device/boards/hbx.h"
#include "tavrel/device/result.h"
#include "tavrel/device/tplx_wrapper.h"

namespace Tplx {

class TplxSensorDevice;
class TplxDeviceQueue;

// A board over the device library. The main thread runs every operation; the
// timer thread and the library's threads only deliver events.
class TplxHbx : public IHbx {
  public:
    static constexpr uint32_t kLockWaitMs = 2000;
    static constexpr uint32_t kShutdownTimeoutMs = 2000;
    static constexpr double kPowerOnSettleSeconds = 0.5;
    static constexpr uint16_t kBridgeTypeWithVddTx = 18;
    static constexpr int kTargetOptionReopen = 1;
    static constexpr int kTargetOptionHidMode = 2;
    static constexpr const char* kTimerLine = "Timer generated event";
    // Room for the library's identity text (it writes up to 100 bytes).
    static constexpr size_t kIdentifyTextSize = 512;

    // The wrapper is shared with the manager and must outlive the board.
    TplxHbx(TplxApiLibWrapper* wrapper, const IHbxDescriptor* descriptor, const IProtocol* protocol);
    ~TplxHbx() override;
    TplxHbx(const TplxHbx&) = delete;
    TplxHbx& operator=(const TplxHbx&) = delete;

    // The board's library handle, created and connected on first use; the
    // reflash step hands it to the reflash library. The module's lock is taken
    // with it, before the module is first touched, and held until the handle
    // goes (after the power-off): a module another process uses is let go
    // untouched and stays refused (kTavrelModuleInUse or
    // kTavrelModuleLockUnusable, the cause in ModuleRefusal()).
    int32_t GetHandle(TplxHandle* out);
    // Why the module was refused; empty when it was not.
    const std::string& ModuleRefusal() const { return moduleRefusal_; }
    // The code the module stays refused with (kTavrelSuccess while it is not):
    // whatever holds the handle checks it before sending anything more.
    int32_t ModuleRefused() const { return moduleRefused_; }
    // After the reflash engine had the handle, whatever its outcome: its
    // resets may have moved the module, so the path the handle reaches it at
    // now is claimed as after any reopen, without a transfer. A module that
    // another process holds there is lost for good, as in CheckModule.
    int32_t FollowLentHandle();

    bool IsConnected() override;
    int32_t Connect(bool on) override;
    int32_t Configure(bool on, uint32_t timeoutMs) override;
    int32_t GetState() const override { return state_.load(); }
    int32_t SetPower(bool on, uint32_t timeoutMs) override;
    ISensorDevice* GetSensorDevice() override;
    const IProtocol* GetProtocol() const override { return protocol_.get(); }
    void SetProtocol(const IProtocol* protocol) override;
    IHbxDescriptor* GetDescriptor() override { return descriptor_.get(); }
    void SetEventCallback(HbxEventCallback callback) override;
    int32_t GetControllerInfo(uint16_t* bridgeType, uint64_t* version, uint32_t* second) override;
    int32_t StartProgramController(const char* file, HbxProgressCallback callback) override;
    bool CancelProgramController() override;
    IDeviceQueue* CreateDeviceQueue() override;
    int32_t PulseResetPin(uint16_t duration, uint16_t level, uint16_t output, uint32_t timeoutMs) override;

    TplxApiLibWrapper* Wrapper() const { return wrapper_; }
    // After every reopen: the library must still be on the module this board
    // identified at its first one (serial number and HID identity), else
    // kTavrelModuleChanged with a message naming both. A module back at
    // another path (a USB module re-enumerated by its reset) is claimed there
    // before it is used: a lock another program holds stops every later use of
    // the module (kTavrelModuleInUse or kTavrelModuleLockUnusable, the cause
    // printed and in ModuleRefusal()).
    int32_t CheckModule(TplxHandle handle);
    // The identity CheckModule took at the first reopen; empty before.
    const std::string& ModuleIdentity() const { return moduleIdentity_; }
    // The protocol's target index (0 without a protocol).
    uint16_t TargetIndex() const;
    bool TimerRunning() const { return timer_.IsRunning(); }
    // The handle has one line callback: a library that borrowed the handle (the reflash
    // engine) replaces it and clears it when done, so the board takes it back afterwards.
    int32_t ReclaimLineCallback();

    // Library callbacks (context = the board).
    static void LineFunction(void* context, const char* line, bool level, EError error, const char* message);
    static void ProgressFunction(void* context, int type, unsigned int current, unsigned int total, EError error);

  private:
    struct ControllerInfo {
        uint16_t type = 0;
        uint32_t firmwareMajor = 0, firmwareMinor = 0, serialNumber = 0;
        char text[kIdentifyTextSize] = {};
    };
    int32_t ReadControllerInfo(TplxHandle handle, ControllerInfo* info);
    int32_t CreateHandle();
    // Takes the module's lock for the connected handle; a refusal lets the handle go.
    int32_t ClaimModule();
    // The lock of the path `handle` reaches the module at now (see CheckModule).
    int32_t FollowModule(TplxHandle handle);
    platform::ModuleReach LocateModule(TplxHandle handle, std::string* location) const;
    // What the module says it is ("" when it names itself not at all).
    std::string ModuleName(TplxHandle handle) const;
    // Records why the module is refused and what had been done to it by
    // then; the code it stays refused with.
    int32_t Refuse(platform::ModuleVerdict verdict, const std::string& why, platform::ModuleRefusalMoment moment);
    void ReleaseHandle();
    void DestroyHandle();
    int32_t PowerOn(uint32_t timeoutMs);
    int32_t PowerOff(uint32_t timeoutMs);
    void StopTimer();
    void TimerStep();
    void Deliver(const HbxEvent& event);
    // The module's page register is back at its power-on value or unknown.
    void ForgetPage();

    TplxApiLibWrapper* wrapper_;
    TplxHandle handle_ = nullptr;
    std::unique_ptr<IProtocol> protocol_;
    std::unique_ptr<Shared::HbxDescriptor> descriptor_;
    std::atomic<int32_t> state_{kHbxDisconnected};
    std::unique_ptr<TplxSensorDevice> sensorDevice_;
    std::unique_ptr<TplxDeviceQueue> deviceQueue_;
    bool lineCallbackSet_ = false;
    // What the first reopen found; empty until then.
    std::string moduleIdentity_;
    // Held from the handle's creation to its destruction: the lock of what the
    // module says it is, which holds while it is away at a test's reset, and
    // one lock per path the module was reached at.
    platform::FollowedModule moduleLock_;
    int32_t moduleRefused_ = kTavrelSuccess;
    std::string moduleRefusal_;

    // Held while a callback runs, so none runs after its replacement returns.
    std::recursive_mutex callbackLock_;
    HbxEventCallback eventCallback_;
    HbxProgressCallback progressCallback_;
    double lastProgressRatio_ = -1.0;

    std::atomic<int32_t> timerPeriodMs_{20};
    Common::WinMutex mutex_;
    // Last member: stopped before anything it uses goes away.
    Common::WinThread timer_;
};

// The module identity of a board over the device library; empty for any other
// board (or null) and before its first reopen.
std::string ModuleIdentityOfBoard(const IHbx* board);

// Why a board over the device library refused its module (in use, or its
// lock cannot be taken); empty for any other board and one not refused.
std::string ModuleRefusalOfBoard(const IHbx* board);

// Once its run is over: whether the module of a board over the device library
// was not found after its last reset (looked for once more, and told on the
// console, first); false for any other board.
bool ModuleLostOfBoard(IHbx* board);

}  // namespace Tplx
