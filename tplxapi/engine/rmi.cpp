// The engine's register reads and writes, run on its own transaction.
#include "tplxapi/engine/capi.h"
#include "tplxapi/engine/timeout.h"
#include "tplxapi/model/hid/transaction.h"
#include "tplxapi/model/transaction_container.h"

namespace {

// Compared with the caller's register count, not a byte total, so 120 registers pass and 121 are
// refused, for 8-bit and 16-bit data alike.
constexpr uint32_t kSixtyRegisterLimit = 120;
constexpr const char* kSixtyRegisterText = "Hbx firmware 1.4 to 1.10 - 60 register buffer bug";
constexpr const char* kNullWriteText = "You cannot write null data to the sensor";
constexpr const char* kNullReadText = "You cannot read into null data";

// ERmiAddress values; 0 here means "not given".
constexpr uint32_t kRmiAddressKeep = 0;
constexpr uint32_t kRmiAddress8 = 1;
constexpr uint32_t kRmiAddress16 = 2;

// ERegisterType values of the by-type operations.
constexpr uint32_t kRegisterTypeHidSpecial = 2;

// Whether to go on to the next operation: the unconfigured transaction answers
// every one with 68, and each traces its own line, as the steps of a real
// transaction would run.
bool GoOn(EError result) {
    return result == ESuccess || result == EErrorTplxControllerNotConfigured;
}

// The flags a register operation starts from; false for an invalid ERmiAddress.
bool OperationFlags(uint32_t engineFlags, bool data8, uint32_t addressMode, uint32_t* flags) {
    // The data width follows data8 in both directions, whatever the engine's flags say. The
    // address width overrides them just for modes 8 and 16; with mode 0 the engine's own address
    // flag stays as it is.
    uint32_t result = data8 ? (engineFlags | kRmiFlagData8) : (engineFlags & ~kRmiFlagData8);
    if (addressMode == kRmiAddress8) {
        result |= kRmiFlagAddress8;
    } else if (addressMode == kRmiAddress16) {
        result &= ~kRmiFlagAddress8;
    } else if (addressMode != kRmiAddressKeep) {
        // *flags is left unwritten here, so a caller must return without using it, as both
        // register operations do.
        return false;
    }
    *flags = result;
    return true;
}

}  // namespace

// Runs one read as a complete transaction: Setup, bus address, read step, Execute. The arguments
// are judged before the connection, so a bad address mode or null buffer is reported even when
// there is no transaction.
EError CAPI::ReadRegister(uint16_t target, uint16_t busAddress, uint16_t registerAddress, uint8_t* data,
                          uint32_t count, uint32_t* readCount, uint32_t timeoutMs, bool data8,
                          uint32_t addressMode) {
    // Cleared before the first check, so an early return leaves a count of 0 and not the caller's
    // old value.
    if (readCount) *readCount = 0;
    uint32_t flags = 0;
    if (!OperationFlags(transactionFlags_, data8, addressMode, &flags)) return EErrorInvalidERmiAddressValue;
    if (!data && count > 0) {
        SetLastError(EErrorNullData, kNullReadText);
        return EErrorNullData;
    }
    if (!engineTransaction_) return EErrorTplxControllerNotConfigured;
    // Resolved before the wait, so the wait and the time-out error work from the same figure.
    timeoutMs = ResolveTimeout(timeoutMs);
    // Tells a callback that ran and failed from one that never started; in the second case rc is
    // not the answer and the wait itself is reported as timed out.
    bool ran = false;
    const EError rc = engineTransaction_->WithInnerWithin(timeoutMs, [&](ITplxRmiTransaction& transaction,
                                                                         uint32_t left) {
        ran = true;
        // Setup gets the time left after the wait, not the full time-out. Both default addresses
        // stay unset because the steps below name the bus and register themselves.
        EError result = transaction.Setup(flags, target, eDefaultAddress, eDefaultAddress, left);
        // The bus address is queued as its own operation, ahead of the read, because Read2 does
        // not use its last argument.
        if (GoOn(result)) result = transaction.WriteBusAddress(busAddress);
        if (GoOn(result)) result = transaction.Read2(data, count, registerAddress, eDefaultAddress);
        if (GoOn(result)) result = transaction.Execute();
        // The request ran on what the wait for the transaction left of the
        // caller's time-out; the caller is told of its own time-out.
        if (result == EErrorReadTimeout) result = TransactionWaitTimedOut(timeoutMs);
        // The bus address adds no step, so the read is step 0. 0xFFFFFFFF means that no step was
        // queued, for instance when Read2 refused its arguments, and the count then stays 0.
        // Otherwise it counts registers, not bytes: two 16-bit registers give 2.
        const uint32_t done = transaction.GetBytesRead(0);
        if (readCount && done != 0xFFFFFFFFu) *readCount = done;
        // Stored on failure as well as on success. Relaxed order is enough for the value itself,
        // but it does not publish any other data to a thread that reads it.
        lastStatusCode_.store(transaction.GetStatusCode(), std::memory_order_relaxed);
        return result;
    });
    return ran ? rc : TransactionWaitTimedOut(timeoutMs);
}

// Follows the same course as ReadRegister, with the register limit checked first and the bus
// address handed to Write2, which queues it ahead of the data.
EError CAPI::WriteRegister(uint16_t target, uint16_t busAddress, uint16_t registerAddress, uint8_t* data,
                           uint32_t count, uint32_t* writtenCount, uint32_t timeoutMs, bool data8,
                           uint32_t addressMode) {
    if (writtenCount) *writtenCount = 0;
    uint32_t flags = 0;
    if (!OperationFlags(transactionFlags_, data8, addressMode, &flags)) return EErrorInvalidERmiAddressValue;
    // Tested on the engine's own flags and ahead of the null check, so an oversized write with
    // null data reports the register limit.
    if (count > kSixtyRegisterLimit && (transactionFlags_ & kRmiFlagSixtyRegisterBug)) {
        SetLastError(EErrorWriteFailedDueToSixtyRegistersBug, kSixtyRegisterText);
        return EErrorWriteFailedDueToSixtyRegistersBug;
    }
    // Stricter than the read: null is refused here even for a count of 0.
    if (!data) {
        SetLastError(EErrorNullData, kNullWriteText);
        return EErrorNullData;
    }
    if (!engineTransaction_) return EErrorTplxControllerNotConfigured;
    timeoutMs = ResolveTimeout(timeoutMs);
    bool ran = false;
    const EError rc = engineTransaction_->WithInnerWithin(timeoutMs, [&](ITplxRmiTransaction& transaction,
                                                                         uint32_t left) {
        ran = true;
        EError result = transaction.Setup(flags, target, eDefaultAddress, eDefaultAddress, left);
        if (GoOn(result)) result = transaction.Write2(data, count, registerAddress, busAddress);
        if (GoOn(result)) result = transaction.Execute();
        if (result == EErrorReadTimeout) result = TransactionWaitTimedOut(timeoutMs);
        // Counts the registers written, without the address bytes that the bridge includes in its
        // own count.
        const uint32_t done = transaction.GetBytesRead(0);
        if (writtenCount && done != 0xFFFFFFFFu) *writtenCount = done;
        return result;
    });
    return ran ? rc : TransactionWaitTimedOut(timeoutMs);
}

// Type 2 goes to the HID transaction as a raw read; the other types become a plain ReadRegister
// with 8-bit data.
EError CAPI::ReadRegisterByType(uint16_t target, uint16_t busAddress, uint32_t registerType,
                                uint32_t addressMode, uint16_t registerAddress, uint8_t* data, uint32_t count,
                                uint32_t* readCount, uint32_t timeoutMs) {
    // The HID-over-I2C transaction takes type 2 as a plain register access
    // whatever its RMI mode; on every other transaction type 2 has no meaning.
    if (registerType == kRegisterTypeHidSpecial) {
        if (readCount) *readCount = 0;
        if (!data && count > 0) return EErrorNullData;
        return WithHidTransaction(engineTransaction_.get(), [&](ITplxHidTargetOptions& hid) {
            // A cast to a reference cannot yield null: an object that does not also implement
            // ITplxRmiTransaction makes it throw std::bad_cast.
            auto& transaction = dynamic_cast<ITplxRmiTransaction&>(hid);
            // The bus address goes in as the transaction's default, as no separate bus step
            // follows. The engine's flags are used unchanged, so addressMode has no effect on this
            // path.
            EError result = transaction.Setup(transactionFlags_, target, busAddress, eDefaultAddress, timeoutMs);
            // These steps go on only after ESuccess, without the allowance that GoOn makes for an
            // unconfigured controller.
            if (result == ESuccess) result = hid.QueueRawRead(data, count, registerAddress);
            if (result == ESuccess) result = transaction.Execute();
            if (readCount) *readCount = transaction.GetBytesRead(0);
            return result;
        });
    }
    return ReadRegister(target, busAddress, registerAddress, data, count, readCount, timeoutMs, true,
                        addressMode);
}

// Mirrors ReadRegisterByType for type 2, but with a raw write.
EError CAPI::WriteRegisterByType(uint16_t target, uint16_t busAddress, uint32_t registerType,
                                 uint32_t addressMode, uint16_t registerAddress, uint8_t* data,
                                 uint32_t count, uint32_t* writtenCount, uint32_t timeoutMs) {
    if (registerType == kRegisterTypeHidSpecial) {
        if (writtenCount) *writtenCount = 0;
        if (!data && count > 0) return EErrorNullData;
        return WithHidTransaction(engineTransaction_.get(), [&](ITplxHidTargetOptions& hid) {
            auto& transaction = dynamic_cast<ITplxRmiTransaction&>(hid);
            EError result = transaction.Setup(transactionFlags_, target, busAddress, eDefaultAddress, timeoutMs);
            if (result == ESuccess) result = hid.QueueRawWrite(data, count, registerAddress);
            if (result == ESuccess) result = transaction.Execute();
            if (writtenCount) *writtenCount = transaction.GetBytesRead(0);
            return result;
        });
    }
    // Past the HID case, type 0 alone reaches the plain write, while the read treats every type
    // except 2 as plain.
    if (registerType != 0) {
        if (writtenCount) *writtenCount = 0;
        return EErrorInvalidParameter;
    }
    return WriteRegister(target, busAddress, registerAddress, data, count, writtenCount, timeoutMs, true,
                         addressMode);
}
