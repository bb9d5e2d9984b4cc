/*
 * Gives the engine a queued register transaction over HID, with the device's state in a
 * reference-counted HidDeviceState that several transactions can share. Setup or Begin empties the
 * queue, the read, write and wait calls fill it, and Execute runs it. Read2 and Write2 with
 * GetData, and Read and Write with GetResult, lead to the same queue and the same results.
 * SetHidOption stands apart: some options open and run a batch of their own, which replaces what
 * was queued.
 */
#include "tplxapi/model/hid/transaction.h"

#include <memory>
#include <utility>

#include "tplxapi/engine/capi.h"

namespace {

constexpr uint32_t kOptionInitDevice = 1;
constexpr uint32_t kOptionRmiMode = 2;
constexpr uint32_t kOptionProbeAttention = 3;
constexpr uint32_t kOptionHidMode = 4;
constexpr uint32_t kOptionWaitOrDelay = 5;

}  // namespace

CTplxStreamBasedHidTransaction::CTplxStreamBasedHidTransaction(CAPI* engine, uint16_t target,
                                                               uint16_t busAddress, uint32_t timeoutMs)
    : CTplxHidLineTransaction(engine, target, timeoutMs, WaitRule::kWaitFlag,
                              "CTplxStreamBasedHidTransaction::Construct") {
    // Attached in the body, since device_ is a member and does not exist yet while the base class
    // is being constructed.
    AttachState(device_.get());
    CTplxHidLineTransaction::SetBusAddress(busAddress);
    SetAttentionMode(engine ? engine->AttentionMode() : 0);
}

CTplxStreamBasedHidTransaction::~CTplxStreamBasedHidTransaction() = default;

// Two fields follow from one value: mode 0 clears waitForAttention, 1 or more sets it. This
// overwrites a choice made earlier through option 5, while delayMs keeps its value.
void CTplxStreamBasedHidTransaction::SetAttentionMode(uint32_t mode) {
    device_->attentionMode = mode;
    device_->waitForAttention = mode != 0;
}

// A null device is ignored, which keeps device_ usable for the methods that dereference it. The
// base is given a bare pointer, and replacing device_ may free the old state, so the new one has
// to be attached straight after the move.
void CTplxStreamBasedHidTransaction::ShareDevice(std::shared_ptr<HidDeviceState> device) {
    if (!device) return;
    device_ = std::move(device);
    AttachState(device_.get());
}

// The shared_ptr handed out keeps the state alive even after the container it came from is gone.
std::shared_ptr<HidDeviceState> HidDeviceOf(CTplxTransactionContainer* container) {
    if (!container) return nullptr;
    return container->WithInner([](ITplxRmiTransaction& own) -> std::shared_ptr<HidDeviceState> {
        auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(&own);
        return hid ? hid->SharedDevice() : nullptr;
    });
}

void ShareHidDevice(const std::shared_ptr<HidDeviceState>& device, CTplxTransactionContainer* made) {
    if (!device || !made) return;
    made->WithInner([&](ITplxRmiTransaction& fresh) {
        if (auto* hid = dynamic_cast<CTplxStreamBasedHidTransaction*>(&fresh)) hid->ShareDevice(device);
    });
}

EError CTplxStreamBasedHidTransaction::Setup(uint32_t, uint16_t target, uint16_t busAddress,
                                             uint16_t defaultRegister, uint32_t timeoutMs) {
    // The flags stay the HID transaction's own: its lines always carry a two-digit bus address.
    target_ = target;
    // 0xFFFF means no address was given, and the one set before stays in use.
    if (busAddress != 0xFFFF) CTplxHidLineTransaction::SetBusAddress(busAddress);
    SetDefaultRegister(defaultRegister);
    timeoutMs_ = timeoutMs;
    return Begin();
}

EError CTplxStreamBasedHidTransaction::Begin() {
    ClearOperations();
    return CTplxStreamBasedTargetTransaction::Begin();
}

EError CTplxStreamBasedHidTransaction::Read2(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                             uint16_t busAddress) {
    return QueueRead(data, count, registerAddress, busAddress, false);
}
EError CTplxStreamBasedHidTransaction::Read3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}
// A uint8_t address picks this overload and is turned down with nothing queued; the same call with
// a uint16_t address reaches the queueing overload further down. The argument's type decides, not
// its value.
EError CTplxStreamBasedHidTransaction::Read(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return EErrorNotImplemented;
}
EError CTplxStreamBasedHidTransaction::Write2(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                              uint16_t busAddress) {
    return QueueWrite(data, count, registerAddress, busAddress, false);
}
EError CTplxStreamBasedHidTransaction::Write3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}
EError CTplxStreamBasedHidTransaction::Write(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CTplxStreamBasedHidTransaction::WriteBusAddress(uint16_t busAddress) {
    CTplxHidLineTransaction::SetBusAddress(busAddress);
    return ESuccess;
}

EError CTplxStreamBasedHidTransaction::Execute() {
    return RunOperations();
}
EError CTplxStreamBasedHidTransaction::Execute(uint32_t timeoutMs) {
    timeoutMs_ = timeoutMs;
    return RunOperations();
}

uint32_t CTplxStreamBasedHidTransaction::GetBytesRead(uint32_t step) {
    return OperationBytes(step);
}
uint8_t* CTplxStreamBasedHidTransaction::GetData(uint32_t step) {
    return OperationData(step);
}
// Fixed at 0 whatever the run did; the outcome is told by the return value of Execute.
uint32_t CTplxStreamBasedHidTransaction::GetStatusCode() {
    return 0;
}
uint32_t CTplxStreamBasedHidTransaction::GetResultCount(uint32_t step) {
    return OperationBytes(step);
}
uint8_t* CTplxStreamBasedHidTransaction::GetResult(uint32_t step) {
    return OperationData(step);
}

EError CTplxStreamBasedHidTransaction::WaitOn(bool high) {
    return QueueControl(kPartWaitOn, high ? 1 : 0);
}
EError CTplxStreamBasedHidTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return QueueControl(kPartWaitOnTimeout, milliseconds);
}
EError CTplxStreamBasedHidTransaction::SetDelay(uint32_t delay) {
    return QueueControl(kPartDelay, delay);
}

EError CTplxStreamBasedHidTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                            uint16_t busAddress) {
    return QueueRead(data, count, address, busAddress, false);
}
EError CTplxStreamBasedHidTransaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return QueueRead(data, count, address, 0xFFFF, false);
}
EError CTplxStreamBasedHidTransaction::ReadRaw(uint8_t* data, uint32_t count) {
    return QueueRead(data, count, kNoRegister, 0xFFFF, false);
}
EError CTplxStreamBasedHidTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                             uint16_t busAddress) {
    return QueueWrite(data, count, address, busAddress, false);
}
EError CTplxStreamBasedHidTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return QueueWrite(data, count, address, 0xFFFF, false);
}
EError CTplxStreamBasedHidTransaction::WriteRaw(const uint8_t* data, uint32_t count) {
    return QueueWrite(data, count, kNoRegister, 0xFFFF, false);
}

EError CTplxStreamBasedHidTransaction::SetHidOption(uint32_t id, uint32_t value) {
    EError rc = ESuccess;
    switch (id) {
        case kOptionInitDevice:
            return InitDevice(static_cast<uint8_t>(value & 0xFF));
        case kOptionRmiMode:
            // Begin drops whatever the caller had queued, so the batch holds the mode change
            // alone. A failing step skips the rest and its code is returned.
            rc = Begin();
            if (rc == ESuccess) rc = SetRmiMode(value != 0);
            if (rc == ESuccess) rc = RunOperations();
            return rc;
        case kOptionProbeAttention:
            return ProbeAttention(true, true);
        case kOptionHidMode:
            // Checked before Begin, so a refused value such as 3 leaves the caller's queue as it
            // was.
            if (value > 2) return EErrorInvalidParameter;
            rc = Begin();
            if (rc == ESuccess) rc = SetHidMode(value);
            if (rc == ESuccess) rc = RunOperations();
            return rc;
        case kOptionWaitOrDelay:
            // The largest value is a marker, not a delay: it switches to waiting for attention and
            // leaves delayMs alone. With 20, delayMs becomes 20 and waiting is switched off.
            // Neither case queues or sends anything.
            if (value == 0xFFFFFFFFu) {
                device_->waitForAttention = true;
            } else {
                device_->delayMs = value;
                device_->waitForAttention = false;
            }
            return ESuccess;
        default:
            return EErrorInvalidParameter;
    }
}

EError CTplxStreamBasedHidTransaction::GetHidOption(uint32_t id, uint32_t* value) {
    // Answered from the remembered state, without asking the device; on refusal *value is not
    // written.
    if (id != kOptionRmiMode || !value) return EErrorInvalidParameter;
    *value = device_->rmiMode ? 1 : 0;
    return ESuccess;
}

// The final true sets this apart from ReadRaw, which passes false and names no register.
EError CTplxStreamBasedHidTransaction::QueueRawRead(uint8_t* data, uint32_t length, uint16_t registerAddress) {
    return QueueRead(data, length, registerAddress, 0xFFFF, true);
}

EError CTplxStreamBasedHidTransaction::QueueRawWrite(const uint8_t* data, uint32_t length,
                                                     uint16_t registerAddress) {
    return QueueWrite(data, length, registerAddress, 0xFFFF, true);
}

RmiTransactionPtr MakeHidEngineTransaction(CAPI* engine, const EngineTransactionArgs& args) {
    // The HID kind's default register argument carries the bus address.
    const uint16_t bus = args.useSetup ? args.defaultRegister : 0xFFFF;
    // Without setup values the transaction starts with 0xFFFF as bus address and a time-out of
    // 1000 ms. With them, a defaultRegister of 0x2C makes 0x2C the bus address.
    RmiTransactionPtr made = NewRmiTransaction<CTplxStreamBasedHidTransaction>(
        engine, args.target, bus, args.useSetup ? args.timeoutMs : 1000);
    return made;
}
