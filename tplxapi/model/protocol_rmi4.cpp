/*
 * Gives the RMI4 protocols their register access and options over I2C, SPI and HID over I2C, on
 * top of the configuration line they inherit. Each protocol makes one transaction in its
 * constructor and reuses it: a register call takes transactionMutex_, then runs Begin, one queued
 * step and Execute. The HID protocol sends most of its numeric options through the same
 * transaction under the same lock, and notes the resulting mode in state_. CreateTransaction makes
 * a new transaction on each call and does not take that lock.
 */
#include "tplxapi/model/protocol_rmi4.h"

#include <cstdlib>
#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/model/factories.h"
#include "tplxapi/model/protocol_settings.h"
#include "tplxapi/model/rmi4_auto_page_transaction.h"
#include "tplxapi/engine/rmi_transaction.h"

namespace {

constexpr uint32_t kOptionPageCacheInvalid = 0;
constexpr const char* kNoTransactionText = "The protocol has no register transaction";

// One line holding a single queued step. A step that could not be queued is not
// sent: the line would do less than asked and still report success.
template <typename QueueStep>
EError RunOneStep(ITplxRmi4Transaction* transaction, CAPI* engine, QueueStep queueStep) {
    // Null when the constructor could not make the transaction. The text goes to the engine if
    // there is one; the code is returned either way.
    if (!transaction) {
        if (engine) engine->SetLastError(EErrorNotEnoughMem, kNoTransactionText);
        return EErrorNotEnoughMem;
    }
    // Each stage runs only if the one before it succeeded, so the caller gets the first error.
    EError rc = transaction->Begin();
    if (rc == ESuccess) rc = queueStep(transaction);
    if (rc == ESuccess) rc = transaction->Execute();
    return rc;
}

// HID-over-I2C protocol options.
constexpr uint32_t kHidOptionInitDevice = 1;
constexpr uint32_t kHidOptionRmiMode = 2;
constexpr uint32_t kHidOptionProbeAttention = 3;
constexpr uint32_t kHidOptionHidMode = 4;
constexpr uint32_t kHidOptionFive = 5;
// Also the highest mode that option 4 accepts.
constexpr uint32_t kHidModeRmi = 2;

// The engine's target options that take text (read as hexadecimal).
constexpr uint32_t kBusAddressOption = 0;

}  // namespace

// The cast goes sideways, from the interface to the other base of the same object, so it has to be
// dynamic. A null protocol, or one not built on CTplxStreamBasedProtocol, gives null.
CAPI* EngineOfProtocol(ITplxRmi4Protocol* protocol) {
    auto* streamBased = dynamic_cast<CTplxStreamBasedProtocol*>(protocol);
    return streamBased ? streamBased->Engine() : nullptr;
}

// ---- CTplxStreamBasedRmi4Protocol -------------------------------------------------

CTplxStreamBasedRmi4Protocol::CTplxStreamBasedRmi4Protocol(CAPI* engine, ITplxTarget* target, uint32_t type,
                                                           const char* busName, uint32_t timeoutMs)
    : CTplxStreamBasedProtocol(engine, target, type, "rmi", busName, timeoutMs),
      creatorThread_(std::this_thread::get_id()) {
    // The derived part of this object does not exist yet, so whatever receives this pointer here
    // must not use it as the final class; the HID protocol's state_, for one, is constructed
    // later.
    ITplxRmi4Transaction* made = nullptr;
    // A constructor has no result to return, so a failure just leaves the pointer null, and the
    // register calls then answer EErrorNotEnoughMem.
    if (MakeRmi4Transaction(&made, type, this, timeoutMs) == ESuccess) ownTransaction_.reset(made);
}

CTplxStreamBasedRmi4Protocol::~CTplxStreamBasedRmi4Protocol() = default;

EError CTplxStreamBasedRmi4Protocol::BeforeConfigure() {
    // None of these checks is an error: each returns ESuccess so that the configuration line still
    // goes out, only without the extra pair.
    if (!TakesBase64Rule() || !engine_) return ESuccess;
    if (!CurrentProtocolSettings().base64Enable()) return ESuccess;
    if (!command_lines::TakesBase64(command_lines::FactsOf(engine_->GetCachedIdentify()))) return ESuccess;
    // A pair set by the caller wins, whatever its value. A repeated Configure also stops here, as
    // it finds the pair added the first time.
    if (FindConfigurationValue("base64", nullptr)) return ESuccess;
    return SetConfigurationValue("base64", "yes");
}

EError CTplxStreamBasedRmi4Protocol::Read(unsigned char* data, uint16_t address, uint16_t busAddress) {
    // Must not lock here: the counted overload takes the mutex, and a std::mutex cannot be locked
    // twice by one thread.
    return Read(data, 1, address, busAddress);
}

EError CTplxStreamBasedRmi4Protocol::Read(unsigned char* data, uint32_t count, uint16_t address,
                                          uint16_t busAddress) {
    // Held until Execute returns, because Begin, the step and Execute all work on the one shared
    // transaction.
    std::lock_guard lock(transactionMutex_);
    // Comes before Begin, since the auto-page transactions act on the flag after it. The flag then
    // stays set for later calls from the creator thread too; on I2C and SPI, option 0 with value 0
    // clears it.
    if (std::this_thread::get_id() != creatorThread_) MarkPageCacheInvalid();
    return RunOneStep(ownTransaction_.get(), engine_, [&](ITplxRmi4Transaction* transaction) {
        return transaction->Read(data, count, address, busAddress);
    });
}

EError CTplxStreamBasedRmi4Protocol::Write(unsigned char value, uint16_t address, uint16_t busAddress) {
    // The address of the parameter is good for long enough, as the counted overload executes the
    // step before it returns.
    return Write(&value, 1, address, busAddress);
}

EError CTplxStreamBasedRmi4Protocol::Write(const unsigned char* data, uint32_t count, uint16_t address,
                                           uint16_t busAddress) {
    std::lock_guard lock(transactionMutex_);
    if (std::this_thread::get_id() != creatorThread_) MarkPageCacheInvalid();
    return RunOneStep(ownTransaction_.get(), engine_, [&](ITplxRmi4Transaction* transaction) {
        return transaction->Write(data, count, address, busAddress);
    });
}

ITplxRmi4Transaction* CTplxStreamBasedRmi4Protocol::CreateTransaction() {
    ITplxRmi4Transaction* made = nullptr;
    // Passes the time-out as it stands now, so a change through configuration id 7 counts for
    // transactions made after it. On failure the caller sees only null, not the error code.
    return MakeRmi4Transaction(&made, type_, this, timeoutMs_) == ESuccess ? made : nullptr;
}

// ---- I2C and SPI ------------------------------------------------------------------

CTplxStreamBasedRmi4OverI2cProtocol::CTplxStreamBasedRmi4OverI2cProtocol(CAPI* engine, ITplxTarget* target,
                                                                         uint32_t timeoutMs)
    : CTplxStreamBasedRmi4Protocol(engine, target, kTransactionKindI2c, "i2c", timeoutMs) {}

EError CTplxStreamBasedRmi4OverI2cProtocol::SetOption(uint32_t id, uint32_t value, uint32_t) {
    if (id != kOptionPageCacheInvalid) return EErrorInvalidParameter;
    // Any nonzero value marks the cache invalid and 0 clears the mark. Relaxed order is enough
    // because the flag stands alone and publishes no other data.
    pageCacheInvalid_.store(value != 0, std::memory_order_relaxed);
    return ESuccess;
}

CTplxStreamBasedRmi4OverSpiProtocol::CTplxStreamBasedRmi4OverSpiProtocol(CAPI* engine, ITplxTarget* target,
                                                                         uint32_t timeoutMs)
    : CTplxStreamBasedRmi4Protocol(engine, target, kTransactionKindSpi, "spi", timeoutMs) {}

EError CTplxStreamBasedRmi4OverSpiProtocol::SetOption(uint32_t id, uint32_t value, uint32_t) {
    if (id != kOptionPageCacheInvalid) return EErrorInvalidParameter;
    pageCacheInvalid_.store(value != 0, std::memory_order_relaxed);
    return ESuccess;
}

// ---- HID over I2C -----------------------------------------------------------------

CTplxStreamBasedRmi4HidOverI2cProtocol::CTplxStreamBasedRmi4HidOverI2cProtocol(CAPI* engine,
                                                                               ITplxTarget* target,
                                                                               uint32_t timeoutMs)
    : CTplxStreamBasedRmi4Protocol(engine, target, kTransactionKindHidOverI2c, "i2c", timeoutMs) {}

// The HID counterpart of RunOneStep: it takes the same lock, so an option cannot cut into a
// register call's line. The operation runs before this returns, which lets the lambdas below
// capture their arguments by reference.
template <class Operation>
EError CTplxStreamBasedRmi4HidOverI2cProtocol::RunHid(bool framed, Operation operation) {
    std::lock_guard lock(transactionMutex_);
    ITplxRmi4Transaction* transaction = OwnTransaction();
    // Gives null both when there is no transaction and when it lacks the HID operations, so one
    // test covers the two cases.
    auto* hid = dynamic_cast<ITplxRmi4HidOperations*>(transaction);
    if (!hid) {
        if (engine_) engine_->SetLastError(EErrorNotEnoughMem, kNoTransactionText);
        return EErrorNotEnoughMem;
    }
    // An unframed operation is called on its own, with neither Begin before it nor Execute after
    // it.
    EError rc = framed ? transaction->Begin() : ESuccess;
    if (rc == ESuccess) rc = operation(*hid);
    if (rc == ESuccess && framed) rc = transaction->Execute();
    return rc;
}

EError CTplxStreamBasedRmi4HidOverI2cProtocol::SetOption(uint32_t id, uint32_t value, uint32_t) {
    switch (id) {
        case kHidOptionInitDevice:
            return RunHid(false, [&](ITplxRmi4HidOperations& hid) {
                return hid.InitDevice(static_cast<uint16_t>(value));
            });
        case kHidOptionRmiMode: {
            const EError rc =
                RunHid(true, [&](ITplxRmi4HidOperations& hid) { return hid.SetRmiMode(value != 0); });
            // Changed only after Execute succeeded, so a failed switch leaves the last known mode
            // for GetOption to report.
            if (rc == ESuccess) state_.hidMode = value != 0;
            return rc;
        }
        case kHidOptionProbeAttention:
            return RunHid(false, [](ITplxRmi4HidOperations& hid) { return hid.ProbeAttention(); });
        case kHidOptionHidMode: {
            // Refused before anything is queued: 3, for example, never reaches the transaction.
            if (value > kHidModeRmi) return EErrorUnknownHidMode;
            const EError rc =
                RunHid(true, [&](ITplxRmi4HidOperations& hid) { return hid.SetHidMode(value); });
            // Only mode 2 counts as RMI; a successful switch to 0 or 1 clears the flag.
            if (rc == ESuccess) state_.hidMode = value == kHidModeRmi;
            return rc;
        }
        case kHidOptionFive:
            // The same value that option5 starts with, so passing it changes nothing and still
            // succeeds. Any other value is stored both as the option and as the delay.
            if (value != 0xFFFFFFFFu) {
                state_.option5 = value;
                state_.delayMs = value;
            }
            return ESuccess;
        default:
            // Id 0, the page cache flag on I2C and SPI, ends up here as well.
            return EErrorInvalidParameter;
    }
}

// The engine's text target option, the text read as hexadecimal: only id 0
// (the bus address, set by a one-byte read through it) does anything on a
// bridge transaction; ids 1 and 2 answer 45 there as everything else does.
EError CTplxStreamBasedRmi4HidOverI2cProtocol::SetOption(uint32_t id, const char* value, uint32_t timeoutMs) {
    if (id != kBusAddressOption) return EErrorInvalidParameter;
    if (!engine_) return EErrorInvalidParameter;
    // Base 16 takes the text with or without a prefix: "2C" and "0x2C" both give 44. A null
    // pointer, or text that does not start with a hexadecimal number, gives 0.
    const uint32_t address = value ? static_cast<uint32_t>(std::strtoul(value, nullptr, 16)) : 0;
    return ProbeBusAddress(engine_, targetIndex_, static_cast<uint16_t>(address), timeoutMs);
}

EError CTplxStreamBasedRmi4HidOverI2cProtocol::GetOption(uint32_t id, uint32_t& value, uint32_t) {
    if (id != kHidOptionRmiMode) return EErrorInvalidParameter;
    // Either source is enough: hidMode follows options 2 and 4, while device holds what the
    // transactions have learnt themselves.
    value = state_.hidMode || state_.device.rmiMode ? 1 : 0;
    return ESuccess;
}

EError CTplxStreamBasedRmi4HidOverI2cProtocol::GetOption(uint32_t, const char*&, uint32_t) {
    return EErrorInvalidParameter;
}

// ---- creators ---------------------------------------------------------------------

ITplxProtocol* MakeRmi4OverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    // In this and the next two creators a lack of memory for the object shows up as
    // std::bad_alloc, not as a null result.
    return new CTplxStreamBasedRmi4OverI2cProtocol(engine, target, timeoutMs);
}

ITplxProtocol* MakeRmi4OverSpiProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    return new CTplxStreamBasedRmi4OverSpiProtocol(engine, target, timeoutMs);
}

ITplxProtocol* MakeRmi4HidOverI2cProtocol(CAPI* engine, ITplxTarget* target, uint32_t timeoutMs) {
    return new CTplxStreamBasedRmi4HidOverI2cProtocol(engine, target, timeoutMs);
}

ITplxRmi4Transaction* MakeAutoPageI2cTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs) {
    // Checked first because the target index is read from the protocol below. A protocol without
    // an engine is not refused here; the transaction is then given a null engine.
    if (!protocol) return nullptr;
    return new CTplxRmiAutoPageI2CTransaction(EngineOfProtocol(protocol), protocol->GetTargetIndex(),
                                              timeoutMs, protocol);
}

ITplxRmi4Transaction* MakeAutoPageSpiTransaction(ITplxRmi4Protocol* protocol, uint32_t timeoutMs) {
    if (!protocol) return nullptr;
    // The protocol goes along as the last argument, since its page cache flag tells the
    // transaction when to select the page again.
    return new CTplxRmiAutoPageSPITransaction(EngineOfProtocol(protocol), protocol->GetTargetIndex(),
                                              timeoutMs, protocol);
}
