/*
 * Turns debugger calls for one target into single text lines for the engine, and ties event
 * listeners to the lifetime of the object that registered them. The command methods supply just
 * the text after the target; Command adds the prefix and newline, sends the line and waits for the
 * ok answer. Listeners live in the process-wide list, while registered_ remembers this object's
 * own so that the destructor can remove them. The I2C and SPI classes differ in type constant and
 * bus name alone.
 */
#include "tplxapi/debug/protocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "tplxapi/debug/listeners.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/engine/request_constants.h"

namespace {

// Debugger commands do not wait for the ASIC to leave the halted state: they
// are what ends it.
constexpr uint32_t kUseDefault = 0xFFFFFFFFu;
constexpr const char* kDebuggerLineTooLongText = "The debugger command does not fit its line buffer";

}  // namespace

CTplxStreamBasedAsicDebugProtocolBase::CTplxStreamBasedAsicDebugProtocolBase(CAPI* engine, ITplxTarget* target,
                                                                             uint32_t type, const char* busName,
                                                                             uint32_t timeoutMs)
    : CTplxStreamBasedProtocol(engine, target, type, "debug", busName, timeoutMs) {}

CTplxStreamBasedAsicDebugProtocolBase::~CTplxStreamBasedAsicDebugProtocolBase() {
    std::vector<std::pair<TplxAsicDebugListener, void*>> left;
    {
        std::lock_guard lock(registeredMutex_);
        // Emptied under the lock but unregistered outside it, because Unregister can wait for a
        // running listener that itself calls UnregisterListener and needs this mutex.
        left.swap(registered_);
    }
    for (const auto& [listener, context] : left)
        AsicDebugListeners::Instance().Unregister(engine_, targetIndex_, listener, context);
}

// Builds the whole line on the stack before sending: target 0 with " stop" gives "target=0 stop"
// and a newline. A line that does not fit is refused, so a cut-off command is not sent.
EError CTplxStreamBasedAsicDebugProtocolBase::Command(uint32_t timeoutMs, const char* format, ...) {
    if (!engine_) return EErrorInvalidParameter;
    char line[kLineBufferSize];
    int used = std::snprintf(line, sizeof line, "target=%u", static_cast<unsigned>(targetIndex_));
    va_list args;
    va_start(args, format);
    const int added = std::vsnprintf(line + used, sizeof line - static_cast<size_t>(used), format, args);
    va_end(args);
    // vsnprintf returns the length it wanted, so truncation shows here. The 2 is for the newline
    // and the NUL: 254 characters of text just fit in 256 bytes, 255 do not.
    if (added < 0 || static_cast<size_t>(used + added) + 2 > sizeof line) {
        engine_->SetLastError(EErrorApplicationBufferOverflow, kDebuggerLineTooLongText);
        return EErrorApplicationBufferOverflow;
    }
    used += added;
    line[used++] = '\n';
    line[used] = '\0';
    // A caller's own timeout of 0xFFFFFFFF also selects the protocol's default.
    const uint32_t wait = timeoutMs == kUseDefault ? timeoutMs_ : timeoutMs;
    return engine_->SendCmdAndGetResponse(nullptr, kRequestFlagsNoHaltWait, line, kTamarindOk, wait);
}

// A th of 0xFFFF means none and leaves the parameter out. The address goes out in hex without a
// prefix and with at least two digits: 5 becomes 05.
EError CTplxStreamBasedAsicDebugProtocolBase::SetBreakPoint(uint32_t index, uint32_t address, uint16_t th) {
    if (th == 0xFFFF) return Command(kUseDefault, " break index=%u addr=%02x", index, address);
    return Command(kUseDefault, " break index=%u addr=%02x th=%u", index, address, static_cast<unsigned>(th));
}

EError CTplxStreamBasedAsicDebugProtocolBase::SetWatchPoint(uint32_t index, uint32_t value) {
    return Command(kUseDefault, " watch index=%u value=%u", index, value);
}

EError CTplxStreamBasedAsicDebugProtocolBase::ClearBreakPoint(uint32_t index) {
    return Command(kUseDefault, " clear index=%u", index);
}

EError CTplxStreamBasedAsicDebugProtocolBase::SetBreakPointOnReset() {
    return Command(kUseDefault, " break on=reset");
}

// Types other than 0 and 1 send a plain reset with no type parameter.
EError CTplxStreamBasedAsicDebugProtocolBase::Reset(uint32_t type) {
    if (type == 0) return Command(kUseDefault, " reset type=command");
    if (type == 1) return Command(kUseDefault, " reset type=pin");
    return Command(kUseDefault, " reset");
}

EError CTplxStreamBasedAsicDebugProtocolBase::Step(uint32_t timeoutMs) {
    return Command(timeoutMs, " step");
}

EError CTplxStreamBasedAsicDebugProtocolBase::Step(uint32_t count, uint32_t timeoutMs) {
    return Command(timeoutMs, " step count=%u", count);
}

EError CTplxStreamBasedAsicDebugProtocolBase::Stop() {
    return Command(kUseDefault, " stop");
}

EError CTplxStreamBasedAsicDebugProtocolBase::Continue(uint32_t timeoutMs) {
    return Command(timeoutMs, " continue");
}

// The addresses are written in decimal here, unlike a break point's hex: 0x20000000 goes out as
// 536870912.
EError CTplxStreamBasedAsicDebugProtocolBase::ConfigureFirmwarePrintf(uint32_t version, uint32_t addrBuffer,
                                                                      uint32_t bufferSize, uint32_t addrRead,
                                                                      uint32_t addrWrite) {
    return Command(kUseDefault, " printf version=%u addrBuffer=%u bufferSize=%u addrRead=%u addrWrite=%u", version,
                   addrBuffer, bufferSize, addrRead, addrWrite);
}

bool CTplxStreamBasedAsicDebugProtocolBase::RegisterListener(TplxAsicDebugListener listener, void* context) {
    // Not under registeredMutex_: switching the engine's notification on may wait
    // for a delivery whose listener unregisters through this object.
    if (!AsicDebugListeners::Instance().Register(engine_, targetIndex_, listener, context)) return false;
    // The process-wide list already holds the listener. If remembering it here fails, it is taken
    // out again, or the destructor would not know to remove it.
    try {
        std::lock_guard lock(registeredMutex_);
        registered_.emplace_back(listener, context);
    } catch (const std::bad_alloc&) {
        AsicDebugListeners::Instance().Unregister(engine_, targetIndex_, listener, context);
        return false;
    }
    return true;
}

void CTplxStreamBasedAsicDebugProtocolBase::UnregisterListener(TplxAsicDebugListener listener, void* context) {
    {
        // Held for the bookkeeping alone, for the same reason as in the destructor.
        std::lock_guard lock(registeredMutex_);
        auto it = std::find(registered_.begin(), registered_.end(), std::make_pair(listener, context));
        if (it != registered_.end()) registered_.erase(it);
    }
    // Another protocol object of the same bridge and target may have registered it.
    AsicDebugListeners::Instance().Unregister(engine_, targetIndex_, listener, context);
}

// Reports not implemented whatever the arguments, and sends nothing.
EError CTplxStreamBasedAsicDebugProtocolBase::WaitCPUHaltStatus(uint32_t, uint32_t) {
    return EErrorNotImplemented;
}

// The transaction gets this protocol's engine, target and timeout. A null out is refused before
// the factory sees it.
EError CTplxStreamBasedAsicDebugProtocolBase::CreateMemoryTransaction(ITplxMemoryTransaction** out) {
    if (!out) return EErrorInvalidParameter;
    return MakeMemoryTransaction(out, engine_, targetIndex_, timeoutMs_);
}

CTplxAsicDebugOverI2c::CTplxAsicDebugOverI2c(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs)
    : CTplxStreamBasedAsicDebugProtocolBase(engine, target, kProtocolTypeAsicDebugI2c, "i2c", timeoutMs) {}

CTplxAsicDebugOverSpi::CTplxAsicDebugOverSpi(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs)
    : CTplxStreamBasedAsicDebugProtocolBase(engine, target, kProtocolTypeAsicDebugSpi, "spi", timeoutMs) {}

// The caller receives a raw new object; no reference to it is kept here.
ITplxProtocol* MakeAsicDebugOverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    return new CTplxAsicDebugOverI2c(engine, target, timeoutMs);
}

ITplxProtocol* MakeAsicDebugOverSpiProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    return new CTplxAsicDebugOverSpi(engine, target, timeoutMs);
}
