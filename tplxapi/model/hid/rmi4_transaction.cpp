/*
 * Queues RMI4 register reads, writes and waits and runs them over HID. Begin empties the queue,
 * the Read, Write, WaitOn and delay calls add to it, and Execute runs it, after which GetResult
 * and GetResultCount answer by index. The shorter overloads fill in defaults and end in the
 * longest one. Calls that queue or run go through SyncProtocolSettings first, which ties this
 * object to the device state kept in the protocol and refreshes the attention mode and delay
 * there.
 */
#include "tplxapi/model/hid/rmi4_transaction.h"

// The protocol must not be null: the initialiser list already calls GetTargetIndex on it. It is
// kept as the plain interface in face_, and the cast to the HID protocol waits for
// SyncProtocolSettings.
CTplxStreamBasedRmi4HidTransaction::CTplxStreamBasedRmi4HidTransaction(ITplxRmi4Protocol* protocol,
                                                                       uint32_t timeoutMs)
    : CTplxHidLineTransaction(EngineOfProtocol(protocol), protocol->GetTargetIndex(), timeoutMs,
                              WaitRule::kAttentionMode, "CTplxStreamBasedRmi4HidTransaction::Construct"),
      face_(protocol) {
    flags_ = kTargetFlagBusAddress | kTargetFlagByteMode;
}

CTplxStreamBasedRmi4HidTransaction::~CTplxStreamBasedRmi4HidTransaction() = default;

// Ends the object's own life, so it must have come from new, as in MakeRmi4HidTransaction, and the
// pointer is dead afterwards.
void CTplxStreamBasedRmi4HidTransaction::Destroy() {
    delete this;
}

bool CTplxStreamBasedRmi4HidTransaction::SyncProtocolSettings() {
    if (!protocol_) {
        // While the protocol's constructor is still running, this cast can yield null because the
        // object is not yet of the derived type. protocol_ then stays null and the next call tries
        // again; after one success neither the cast nor AttachState is repeated.
        protocol_ = dynamic_cast<CTplxStreamBasedRmi4HidOverI2cProtocol*>(face_);
        if (!protocol_) return false;
        AttachState(&protocol_->DeviceState().device);
    }
    HidDeviceState& s = State();
    // Copied on each call, not just the first, so a mode or delay changed on the protocol in
    // between reaches the next operation.
    s.attentionMode = protocol_->AttentionMode();
    s.delayMs = protocol_->DeviceState().delayMs;
    return true;
}

EError CTplxStreamBasedRmi4HidTransaction::Begin(uint16_t target, uint16_t busAddress) {
    target_ = target;
    CTplxHidLineTransaction::SetBusAddress(busAddress);
    return Begin();
}

EError CTplxStreamBasedRmi4HidTransaction::Begin(uint16_t target) {
    return Begin(target, 0xFFFF);
}

EError CTplxStreamBasedRmi4HidTransaction::Begin() {
    // Operations of an earlier batch go first; otherwise the next Execute would run them again
    // ahead of the new ones.
    ClearOperations();
    SyncProtocolSettings();
    return CTplxStreamBasedTargetTransaction::Begin();
}

EError CTplxStreamBasedRmi4HidTransaction::Begin(uint32_t, uint16_t target, uint16_t busAddress,
                                                 uint16_t defaultRegister) {
    // The flags stay the transaction's own: its lines carry bytes as they are and a bus address.
    SetDefaultRegister(defaultRegister);
    return Begin(target, busAddress);
}

EError CTplxStreamBasedRmi4HidTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                                uint16_t busAddress) {
    SyncProtocolSettings();
    return QueueRead(data, count, address, busAddress, false);
}
EError CTplxStreamBasedRmi4HidTransaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return Read(data, count, address, 0xFFFF);
}
EError CTplxStreamBasedRmi4HidTransaction::Read(uint8_t* data, uint32_t count) {
    return Read(data, count, kNoRegister, 0xFFFF);
}
// Ends in the same QueueRead call as the other reads, with kNoRegister as the address and false as
// the last argument.
EError CTplxStreamBasedRmi4HidTransaction::ReadRaw(uint8_t* data, uint32_t count) {
    return Read(data, count);
}

EError CTplxStreamBasedRmi4HidTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                                 uint16_t busAddress) {
    SyncProtocolSettings();
    return QueueWrite(data, count, address, busAddress, false);
}
EError CTplxStreamBasedRmi4HidTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return Write(data, count, address, 0xFFFF);
}
EError CTplxStreamBasedRmi4HidTransaction::Write(const uint8_t* data, uint32_t count) {
    return Write(data, count, kNoRegister, 0xFFFF);
}
EError CTplxStreamBasedRmi4HidTransaction::WriteRaw(const uint8_t* data, uint32_t count) {
    return Write(data, count);
}

EError CTplxStreamBasedRmi4HidTransaction::WriteBusAddress(uint16_t busAddress) {
    CTplxHidLineTransaction::SetBusAddress(busAddress);
    return ESuccess;
}

EError CTplxStreamBasedRmi4HidTransaction::Execute(uint32_t timeoutMs) {
    // The new time-out stays in force for later calls of Execute without an argument.
    timeoutMs_ = timeoutMs;
    return Execute();
}

EError CTplxStreamBasedRmi4HidTransaction::Execute() {
    SyncProtocolSettings();
    // Every operation is built and sent again: a repeated Execute repeats the whole transaction.
    return RunOperations();
}

uint32_t CTplxStreamBasedRmi4HidTransaction::GetResultCount(uint32_t index) {
    return OperationBytes(index);
}
uint8_t* CTplxStreamBasedRmi4HidTransaction::GetResult(uint32_t index) {
    return OperationData(index);
}
// The pointer leads into errorText_, so it holds until that string is next changed or the
// transaction is destroyed.
const char* CTplxStreamBasedRmi4HidTransaction::GetLastErrorMsgString() {
    return errorText_.c_str();
}
uint32_t CTplxStreamBasedRmi4HidTransaction::GetLastErrorCode() {
    return errorCode_;
}
uint32_t CTplxStreamBasedRmi4HidTransaction::GetStatusCode() {
    return statusCode_;
}

EError CTplxStreamBasedRmi4HidTransaction::WaitOn(bool high) {
    SyncProtocolSettings();
    return QueueControl(kPartWaitOn, high ? 1 : 0);
}
EError CTplxStreamBasedRmi4HidTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    SyncProtocolSettings();
    return QueueControl(kPartWaitOnTimeout, milliseconds);
}
EError CTplxStreamBasedRmi4HidTransaction::SetDelay(uint32_t milliseconds) {
    SyncProtocolSettings();
    return QueueControl(kPartDelay, milliseconds);
}

EError CTplxStreamBasedRmi4HidTransaction::EnableAttnResponse(uint32_t mode) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::EnableAttnResponse(mode);
}

EError CTplxStreamBasedRmi4HidTransaction::EnablePollResponse(int interval) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::EnablePollResponse(interval);
}

EError CTplxStreamBasedRmi4HidTransaction::ReadAutoResponse(uint32_t timeoutMs) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::ReadAutoResponse(timeoutMs);
}

// Just the low byte is passed on: 0x012C becomes 0x2C, and 0xFFFF becomes 0xFF.
EError CTplxStreamBasedRmi4HidTransaction::InitDevice(uint16_t busAddress) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::InitDevice(static_cast<uint8_t>(busAddress & 0xFF));
}
EError CTplxStreamBasedRmi4HidTransaction::SetRmiMode(bool on) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::SetRmiMode(on);
}
EError CTplxStreamBasedRmi4HidTransaction::ProbeAttention() {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::ProbeAttention(false, false);
}
EError CTplxStreamBasedRmi4HidTransaction::SetHidMode(uint32_t mode) {
    SyncProtocolSettings();
    return CTplxHidLineTransaction::SetHidMode(mode);
}

// Null is refused here because the constructor dereferences the protocol. The caller owns the
// result and gives it back through Destroy.
ITplxRmi4Transaction* MakeRmi4HidTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs) {
    if (!protocol) return nullptr;
    return new CTplxStreamBasedRmi4HidTransaction(protocol, timeoutMs);
}
