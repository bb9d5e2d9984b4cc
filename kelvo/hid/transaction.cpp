/*
 * Queues register reads and writes and later runs them in order on the owner's device, stopping at
 * the first failure. Write bytes are copied into a fixed area inside the object, while a read
 * keeps the caller's pointer, so that buffer must stay valid until Execute has run. Begin empties
 * the queue and frees the area; Execute leaves both as they are, so results can be fetched by step
 * number or the queue run again.
 */
#include "kelvo/hid/transaction.h"

#include <cstring>
#include <new>

#include "kelvo/api_handle.h"

namespace kelvo {

CHIDTplxTransaction::CHIDTplxTransaction(CTplxApi* owner, uint32_t timeoutMs)
    : timeoutMs_(timeoutMs), owner_(owner) {}

EError CHIDTplxTransaction::Setup(uint32_t, uint16_t, uint16_t, uint16_t, uint32_t) {
    return Begin();
}

EError CHIDTplxTransaction::Begin() {
    operations_.clear();
    used_ = 0;
    return ESuccess;
}

EError CHIDTplxTransaction::Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t) {
    try {
        operations_.push_back({Kind::kRead, registerAddress, data, count, 0, timeoutMs_});
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

EError CHIDTplxTransaction::Read3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CHIDTplxTransaction::Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) {
    return Read2(data, count, registerAddress, ignored);
}

EError CHIDTplxTransaction::Write2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t) {
    if (data == nullptr && count != 0) return EErrorNullData;
    // Strictly less than the free room, as the callers expect (1279 bytes at most).
    if (count >= kWriteCapacity - used_) return EErrorNotEnoughMem;
    // used_ never passes 1279, so the subtraction above cannot wrap: with 1000 bytes used, 279
    // more are taken and 280 are refused. The area does not move when the vector grows, so this
    // pointer stays good.
    uint8_t* copy = writeArea_.data() + used_;
    if (count != 0) std::memcpy(copy, data, count);
    try {
        operations_.push_back({Kind::kWrite, registerAddress, copy, count, 0, timeoutMs_});
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    // Counted only once the operation is queued, so a failed push_back leaves the room free.
    used_ += count;
    return ESuccess;
}

EError CHIDTplxTransaction::Write3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CHIDTplxTransaction::Write(uint8_t* data, uint32_t count, uint8_t registerAddress,
                                  uint16_t busAddress) {
    return Write2(data, count, registerAddress, busAddress);
}

// Queues nothing, so the step numbers of the operations around it do not shift.
EError CHIDTplxTransaction::WriteBusAddress(uint16_t) {
    return ESuccess;
}

EError CHIDTplxTransaction::Execute() {
    if (operations_.empty()) return EErrorNoElements;
    // Clears the counts of an earlier run first; otherwise the operations after a failure would
    // still show their old byte counts.
    for (Operation& operation : operations_) operation.done = 0;
    for (Operation& operation : operations_) {
        EHidStatus status = operation.kind == Kind::kWrite
                                ? owner_->DeviceWrite(operation.address, operation.data, operation.count,
                                                      &operation.done, operation.timeoutMs)
                                : owner_->DeviceRead(operation.address, operation.data, operation.count,
                                                     &operation.done, operation.timeoutMs);
        EError result = HidStatusToError(status);
        if (result != ESuccess) return result;
    }
    return ESuccess;
}

// Steps count from 0 in queue order, writes included: after one write and one read, the read is
// step 1.
uint32_t CHIDTplxTransaction::GetBytesRead(uint32_t step) {
    return step < operations_.size() ? operations_[step].done : 0;
}

uint8_t* CHIDTplxTransaction::GetData(uint32_t step) {
    return step < operations_.size() ? operations_[step].data : nullptr;
}

uint32_t CHIDTplxTransaction::GetStatusCode() {
    return 0;
}

EError CHIDTplxTransaction::WaitOn(bool) {
    return EErrorNotImplemented;
}

EError CHIDTplxTransaction::SetWaitOnTimeout(uint32_t) {
    return EErrorNotImplemented;
}

EError CHIDTplxTransaction::SetDelay(uint32_t) {
    return EErrorNotImplemented;
}

}  // namespace kelvo
