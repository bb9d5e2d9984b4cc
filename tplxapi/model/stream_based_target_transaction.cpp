/*
 * Builds one text command line out of queued reads and writes, sends it through the engine and
 * spreads the reply over the callers' buffers. Queuing a transfer appends text to buffer_ and adds
 * an entry to steps_; WalkReply later pairs reply elements with those entries by position, so text
 * and steps have to stay in the same order. The order of calls is Begin, the transfers, Execute,
 * then the results, and read buffers must live until the last reply is walked. For automatic
 * responses the engine queues replies under autoMutex_, and ReadAutoResponse walks them against
 * the same steps.
 */
#include "tplxapi/model/stream_based_target_transaction.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/reply/response.h"
#include "platform/text/hex_digits.h"
#include "tplxapi/reply/nested_steps.h"

namespace {

}  // namespace

// Allocation failure is not reported here: both buffers are dropped together, and the Begin at the
// end tries again through EnsureSpace. The qualified call makes it plain that this class's Begin
// runs while a derived object is still being built.
CTplxStreamBasedTargetTransaction::CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags,
                                                                     uint32_t timeoutMs)
    : engine_(engine), stream_(engine ? engine->Stream() : nullptr), flags_(flags) {
    buffer_.reset(new (std::nothrow) char[kInitialSize]);
    twin_.reset(new (std::nothrow) char[kInitialSize]);
    if (buffer_ && twin_) {
        size_ = kInitialSize;
        buffer_[0] = '\0';
        twin_[0] = '\0';
    } else {
        buffer_.reset();
        twin_.reset();
    }
    timeoutMs_ = timeoutMs;
    CTplxStreamBasedTargetTransaction::Begin();
}

CTplxStreamBasedTargetTransaction::CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags,
                                                                     uint16_t target, uint32_t timeoutMs)
    : CTplxStreamBasedTargetTransaction(engine, flags, target, 0xFFFF, timeoutMs) {}

CTplxStreamBasedTargetTransaction::CTplxStreamBasedTargetTransaction(CAPI* engine, uint32_t flags,
                                                                     uint16_t target, uint16_t busAddress,
                                                                     uint32_t timeoutMs)
    : CTplxStreamBasedTargetTransaction(engine, flags, timeoutMs) {
    CTplxStreamBasedTargetTransaction::Begin(target, busAddress);
}

CTplxStreamBasedTargetTransaction::~CTplxStreamBasedTargetTransaction() {
    // The engine must not call into this object once it is gone.
    ReleaseAutoResponse();
}

// ---- the command buffer ---------------------------------------------------------

EError CTplxStreamBasedTargetTransaction::EnsureSpace(uint32_t room) {
    // The extra 1 is the closing NUL, which used_ does not count: used_ 10 and room 4 need 15
    // bytes. The sum is 64 bits wide so that a huge room cannot wrap round to a small one.
    const uint64_t needed = static_cast<uint64_t>(used_) + room + 1;
    if (buffer_ && needed <= size_) return ESuccess;
    if (needed > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    uint64_t size = size_;
    while (size < needed) size += kGrowth;
    // Growing replaces the buffer, so a pointer into buffer_ must be taken after this call, not
    // before. Both blocks are obtained before either old one is given up, which leaves the line
    // intact when memory runs out.
    std::unique_ptr<char[]> grown(new (std::nothrow) char[size]);
    std::unique_ptr<char[]> twin(new (std::nothrow) char[size]);
    if (!grown || !twin) return EErrorNotEnoughMem;
    if (buffer_) {
        std::memcpy(grown.get(), buffer_.get(), used_ + 1);
    } else {
        grown[0] = '\0';
        used_ = 0;
    }
    // The twin's old text is not carried over, so a caller that wants a copy there has to make it
    // after growing.
    twin[0] = '\0';
    buffer_ = std::move(grown);
    twin_ = std::move(twin);
    size_ = static_cast<uint32_t>(size);
    return ESuccess;
}

EError CTplxStreamBasedTargetTransaction::AppendFormat(const char* format, ...) {
    // The room comes from the formatted length itself, so no field can
    // outgrow what was reserved for it.
    char field[96];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(field, sizeof(field), format, args);
    va_end(args);
    // A field of 96 characters or more is refused with the line untouched, because a cut-off field
    // would ask the bridge for something else.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(field)) return EErrorInvalidParameter;
    const EError result = EnsureSpace(static_cast<uint32_t>(length));
    if (result != ESuccess) return result;
    // The NUL is copied but left out of used_, so the next append starts on top of it and the line
    // stays one string.
    std::memcpy(buffer_.get() + used_, field, static_cast<size_t>(length) + 1);
    used_ += static_cast<uint32_t>(length);
    return ESuccess;
}

// Turns an allocation failure into an error code, as the rest of the class reports errors by
// value.
EError CTplxStreamBasedTargetTransaction::AddStep(const Step& step) {
    try {
        steps_.push_back(step);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// ---- building the line ----------------------------------------------------------

EError CTplxStreamBasedTargetTransaction::Begin(uint16_t target, uint16_t busAddress) {
    // Both settings are stored and outlive this line: a later Begin() without arguments uses them
    // again.
    target_ = target;
    defaultBusAddress_ = busAddress;
    return Begin();
}

EError CTplxStreamBasedTargetTransaction::Begin(uint16_t target) {
    // 0xFFFF also clears the default bus address, so transfers that name no bus address of their
    // own add no bus-addr field.
    return Begin(target, 0xFFFF);
}

// Steps and text are reset together since they are matched by position. With target 0 and keyword
// "rmi" the line starts as "target=0 rmi". The stored status and error text are left as they were.
EError CTplxStreamBasedTargetTransaction::Begin() {
    steps_.clear();
    used_ = 0;
    if (buffer_) buffer_[0] = '\0';
    return AppendFormat("target=%u %s", static_cast<unsigned>(target_), keyword_.c_str());
}

EError CTplxStreamBasedTargetTransaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return Read(data, count, address, defaultBusAddress_);
}

// Count is in bytes in byte mode and otherwise in 16-bit words, so data must hold twice count
// there. If this fails part way, text and steps may no longer match, and the line has to be
// started again with Begin before it is sent.
EError CTplxStreamBasedTargetTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                               uint16_t busAddress) {
    if (!data && count > 0) return EErrorNullData;
    // Three words give rd=6. Doubling in 64 bits keeps a large count from wrapping past the limit
    // check below.
    const uint64_t bytes = ByteMode() ? uint64_t{count} : 2 * uint64_t{count};
    if (bytes > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    EError result = ESuccess;
    if (flags_ & kTargetFlagBusAddress) {
        result = WriteBusAddress(busAddress);
        if (result != ESuccess) return result;
    }
    // 0xFFFF stands for no register address: the read goes out as a bare rd field with a single
    // step.
    if (address != 0xFFFF) {
        result = WriteAddress(address);
        if (result != ESuccess) return result;
        // The address of a read is a write of its own in the reply, so it needs its own step.
        // Reading 4 bytes at 0x0102 with 16-bit addresses appends " wr=0102 rd=4" and adds two
        // steps; the data is then found under the second index. When addresses are switched off,
        // no wr field was written and no step may be added.
        if (!(flags_ & kTargetFlagNoAddress)) {
            result = AddStep(Step{nullptr, AddressWidth(), 0, 0, AddressWidth(), false, true});
            if (result != ESuccess) return result;
        }
    }
    result = AddStep(Step{data, static_cast<uint32_t>(bytes), 0, 0, 0, true, false});
    if (result != ESuccess) return result;
    return AppendFormat(" rd=%u", static_cast<unsigned>(bytes));
}

// Count is in bytes whatever the mode, and neither a register nor a bus address is put in front.
EError CTplxStreamBasedTargetTransaction::ReadRaw(uint8_t* data, uint32_t count) {
    if (!data && count > 0) return EErrorNullData;
    if (count > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    const EError result = AddStep(Step{data, count, 0, 0, 0, true, false});
    if (result != ESuccess) return result;
    return AppendFormat(" rd=%u", static_cast<unsigned>(count));
}

EError CTplxStreamBasedTargetTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return Write(data, count, address, defaultBusAddress_);
}

EError CTplxStreamBasedTargetTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                                uint16_t busAddress) {
    // Unlike Read, a write cannot go without a register address; WriteRaw is the way to send bare
    // data.
    if (address == 0xFFFF) return EErrorAddressNotDefined;
    if (!data && count > 0) return EErrorNullData;
    const uint64_t bytes = ByteMode() ? uint64_t{count} : 2 * uint64_t{count};
    // Two digits per byte must fit one line.
    if (2 * bytes > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    EError result = ESuccess;
    if (flags_ & kTargetFlagBusAddress) {
        result = WriteBusAddress(busAddress);
        if (result != ESuccess) return result;
    }
    const uint32_t usedBefore = used_;
    result = WriteAddress(address);
    if (result != ESuccess) return result;
    // WriteAddress succeeds without adding text when addresses are switched off, so the change in
    // length tells whether a wr field is already open for the data digits.
    const bool addressWritten = used_ != usedBefore;
    // Space is reserved before the step is added and before the out pointer is taken, because
    // growing moves the buffer. The 4 covers " wr=" when the field still has to be opened.
    result = EnsureSpace(static_cast<uint32_t>(2 * bytes) + (addressWritten ? 0 : 4));
    if (result != ESuccess) return result;
    // Address and data share one wr field and one step. Bytes a0 05 at 0x0102 give " wr=0102a005";
    // the reply counts 4 bytes and the 2 recorded address bytes are taken off later. The cast is
    // needed because reads and writes share the step type; the walk stores data into read steps
    // alone.
    result = AddStep(Step{const_cast<uint8_t*>(data), static_cast<uint32_t>(bytes), 0, 0,
                          addressWritten ? AddressWidth() : uint8_t{0}, false, false});
    if (result != ESuccess) return result;
    char* out = buffer_.get() + used_;
    if (!addressWritten) {
        // No register address on this bus: the data still needs its own field.
        std::memcpy(out, " wr=", 4);
        out += 4;
    }
    if (ByteMode()) {
        for (uint64_t i = 0; i < bytes; ++i) {
            *out++ = platform::kLowerHexDigits[data[i] >> 4];
            *out++ = platform::kLowerHexDigits[data[i] & 0xF];
        }
    } else {
        // Words are held low byte first; the bridge takes them high byte first.
        for (uint64_t i = 0; i < bytes; i += 2) {
            // The word 0x1234, held as 34 12, is written as the digits "1234".
            const uint8_t low = data[i], high = data[i + 1];
            *out++ = platform::kLowerHexDigits[high >> 4];
            *out++ = platform::kLowerHexDigits[high & 0xF];
            *out++ = platform::kLowerHexDigits[low >> 4];
            *out++ = platform::kLowerHexDigits[low & 0xF];
        }
    }
    *out = '\0';
    used_ = static_cast<uint32_t>(out - buffer_.get());
    return ESuccess;
}

// Bytes go out in the order given, without the word swap that Write does, and the step records no
// address bytes to take off.
EError CTplxStreamBasedTargetTransaction::WriteRaw(const uint8_t* data, uint32_t count) {
    if (!data && count > 0) return EErrorNullData;
    // The check is done in 64 bits because the 32-bit sum could wrap: a count of 0x80000000
    // doubles to 0 and would look like 4 bytes.
    if (2 * uint64_t{count} + 4 > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    EError result = EnsureSpace(2 * count + 4);
    if (result != ESuccess) return result;
    result = AddStep(Step{const_cast<uint8_t*>(data), count, 0, 0, 0, false, false});
    if (result != ESuccess) return result;
    char* out = buffer_.get() + used_;
    std::memcpy(out, " wr=", 4);
    out += 4;
    for (uint32_t i = 0; i < count; ++i) {
        *out++ = platform::kLowerHexDigits[data[i] >> 4];
        *out++ = platform::kLowerHexDigits[data[i] & 0xF];
    }
    *out = '\0';
    used_ = static_cast<uint32_t>(out - buffer_.get());
    return ESuccess;
}

// Adds text but no step, as do the wait time-out, the delay and the bus address: the walk pairs
// steps with wr and rd elements alone.
EError CTplxStreamBasedTargetTransaction::WaitOn(bool high) {
    return AppendFormat(" waitOn=%s", high ? "attnHigh" : "attnLow");
}

EError CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return AppendFormat(" waitOnTimeout=%u", milliseconds);
}

EError CTplxStreamBasedTargetTransaction::WriteBusAddress(uint16_t busAddress) {
    if (!(flags_ & kTargetFlagBusAddress)) return ESuccess;
    // 0xFFFF asks for the default. If that is 0xFFFF too, the field is left out and the call still
    // succeeds. Bus address 0x2c becomes "2c", or "002c" with the 16-bit flag.
    const uint16_t bus = busAddress == 0xFFFF ? defaultBusAddress_ : busAddress;
    if (bus == 0xFFFF) return ESuccess;
    if (flags_ & kTargetFlagBusAddress16) return AppendFormat(" bus-addr=%04x", bus);
    return AppendFormat(" bus-addr=%02x", bus);
}

EError CTplxStreamBasedTargetTransaction::SetDelay(uint32_t milliseconds) {
    return AppendFormat(" delay=%u", milliseconds);
}

EError CTplxStreamBasedTargetTransaction::WriteAddress(uint16_t address) {
    if (flags_ & kTargetFlagNoAddress) return ESuccess;
    // Register 0x05 becomes " wr=05" here and " wr=0005" in the wide form. The field is left open
    // at its end, which lets Write add data digits directly.
    if (flags_ & kTargetFlagAddress8) return AppendFormat(" wr=%02x", address);
    return AppendFormat(" wr=%04x", address);
}

// Lengthens the write queued last. The digits join whatever text ends the line, so this must
// directly follow a Write, WriteRaw or another AppendBytes, with no wait, delay or read between.
// Count is in bytes in both modes.
EError CTplxStreamBasedTargetTransaction::AppendBytes(const uint8_t* data, uint32_t count) {
    if (!data && count > 0) return EErrorNullData;
    if (steps_.empty()) return EErrorInvalidParameter;
    if (2 * uint64_t{count} > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    const EError result = EnsureSpace(2 * count);
    if (result != ESuccess) return result;
    // Raised after the space is certain, so a failure leaves both the step and the text as they
    // were.
    steps_.back().requested += count;
    char* out = buffer_.get() + used_;
    for (uint32_t i = 0; i < count; ++i) {
        *out++ = platform::kLowerHexDigits[data[i] >> 4];
        *out++ = platform::kLowerHexDigits[data[i] & 0xF];
    }
    *out = '\0';
    used_ = static_cast<uint32_t>(out - buffer_.get());
    return ESuccess;
}

// ---- results --------------------------------------------------------------------

uint32_t CTplxStreamBasedTargetTransaction::GetResultCount(uint32_t step) {
    // The index counts steps, so a read with an address takes up two. An index out of range gives
    // 0xFFFFFFFF, which keeps it apart from a step that moved nothing.
    return step < steps_.size() ? steps_[step].resultCount : 0xFFFFFFFFu;
}

// Returns the pointer the caller queued, not a copy; it is null for the address step of a read.
uint8_t* CTplxStreamBasedTargetTransaction::GetResult(uint32_t step) {
    return step < steps_.size() ? steps_[step].data : nullptr;
}

uint32_t CTplxStreamBasedTargetTransaction::GetStatusCode() {
    // Holds the status of the read element walked last; a reply without reads leaves the earlier
    // value.
    return statusCode_;
}

const char* CTplxStreamBasedTargetTransaction::GetLastErrorMsgString() {
    // The pointer stays good until the error text is next changed, so a caller that needs it
    // longer must copy it.
    return errorText_.c_str();
}

uint32_t CTplxStreamBasedTargetTransaction::GetLastErrorCode() {
    return errorCode_;
}

// ---- automatic responses ---------------------------------------------------------

namespace {

// The engine keeps one receiver of automatic replies; a second transaction
// would silently take over the first one's replies, so each engine has at most
// one active holder.
std::mutex g_holdersMutex;
// Holders are kept as plain addresses for comparison and are not called through.
std::vector<std::pair<CAPI*, const void*>> g_holders;

// Claiming again by the same holder succeeds, so a transaction can switch modes without releasing
// first; a different holder gets false.
bool ClaimEngine(CAPI* engine, const void* holder) {
    std::lock_guard lock(g_holdersMutex);
    for (const auto& entry : g_holders)
        if (entry.first == engine) return entry.second == holder;
    g_holders.emplace_back(engine, holder);
    return true;
}

// Engine and holder must both match, so a transaction cannot give up a claim that belongs to
// another.
void ReleaseEngine(CAPI* engine, const void* holder) {
    std::lock_guard lock(g_holdersMutex);
    for (auto it = g_holders.begin(); it != g_holders.end(); ++it) {
        if (it->first == engine && it->second == holder) {
            g_holders.erase(it);
            return;
        }
    }
}

}  // namespace

void CTplxStreamBasedTargetTransaction::OnAutoResponse(void* context,
                                                       std::unique_ptr<MResponseTamarind> reply) {
    auto* self = static_cast<CTplxStreamBasedTargetTransaction*>(context);
    if (!self || !reply) return;
    {
        std::lock_guard lock(self->autoMutex_);
        // A full queue loses its oldest reply, not the new one, so a slow reader finds the most
        // recent state and the memory used stays bounded.
        if (self->autoQueue_.size() >= kMaxQueuedAutoResponses) {
            self->autoQueue_.pop_front();
            ++self->autoDropped_;
        }
        self->autoQueue_.push_back(std::move(reply));
    }
    // Waking after the lock is released spares the waiter from running straight into a held mutex.
    self->autoWake_.notify_all();
}

// Starting automatic responses again empties the queue but lets this count run on.
uint64_t CTplxStreamBasedTargetTransaction::DroppedAutoResponses() {
    std::lock_guard lock(autoMutex_);
    return autoDropped_;
}

void CTplxStreamBasedTargetTransaction::ReleaseAutoResponse() {
    // Makes repeated calls harmless: the destructor, a stop and a refused start can all come
    // through here.
    if (!autoRegistered_) return;
    // Once this returns the engine no longer calls OnAutoResponse.
    if (engine_) engine_->SetAutoResponseCallback(nullptr, nullptr);
    // The claim is given up after the callback is removed. The other way round, a second
    // transaction could register in between and have its callback wiped by this one.
    ReleaseEngine(engine_, this);
    autoRegistered_ = false;
}

// For target 0 and keyword "rmi" this sends "target=0 rmi attnResponse=none". The command goes out
// even when nothing is registered here, and replies already queued stay readable.
EError CTplxStreamBasedTargetTransaction::StopAutoResponse(const char* field) {
    if (!engine_) return EErrorInvalidParameter;
    ReleaseAutoResponse();
    {
        std::lock_guard lock(autoMutex_);
        // Set under the mutex so that a waiter between its test and its sleep cannot miss the
        // wake-up that follows.
        autoCancelled_ = true;
    }
    autoWake_.notify_all();
    char line[64];
    std::snprintf(line, sizeof(line), "target=%u %s %s=none", static_cast<unsigned>(target_),
                  keyword_.c_str(), field);
    return engine_->SendCmdAndGetResponse(nullptr, requestFlags_, line, kTamarindOk, timeoutMs_);
}

// Adding " attnResponse=low" turns "target=0 rmi wr=0102 rd=4" into "target=0 rmi attnResponse=low
// wr=0102 rd=4". The steps are unaffected, as the mode field brings no element of its own. The
// longer line stays in buffer_ until Begin.
EError CTplxStreamBasedTargetTransaction::StartAutoResponse(const std::string& field) {
    if (!buffer_) return EErrorNotEnoughMem;
    // The line built so far, with the mode field right after the keyword.
    const std::string prefix = "target=" + std::to_string(target_) + " " + keyword_;
    const std::string built(buffer_.get(), used_);
    // Fails when the target or keyword was changed after Begin, since the place to insert the
    // field can then no longer be found.
    if (built.compare(0, prefix.size(), prefix) != 0) return EErrorInvalidParameter;
    // Must come before the copy into the twin, because growing replaces both buffers and empties
    // the twin.
    const EError room = EnsureSpace(static_cast<uint32_t>(field.size()));
    if (room != ESuccess) return room;
    std::memcpy(twin_.get(), buffer_.get(), used_ + 1);
    const std::string line = prefix + field + built.substr(prefix.size());
    std::memcpy(buffer_.get(), line.c_str(), line.size() + 1);
    used_ = static_cast<uint32_t>(line.size());
    return SendWithAutoResponse(buffer_.get());
}

EError CTplxStreamBasedTargetTransaction::EnableAttnResponse(uint32_t mode) {
    if (mode == 0) return StopAutoResponse("attnResponse");
    if (mode > 2) return EErrorInvalidParameter;
    return StartAutoResponse(mode == 1 ? " attnResponse=low" : " attnResponse=high");
}

EError CTplxStreamBasedTargetTransaction::EnablePollResponse(int interval) {
    if (interval == -1) return StopAutoResponse("polledResponse");
    // An interval of 0 is accepted and sent as it stands; negative values other than -1 are
    // refused.
    if (interval < 0) return EErrorInvalidParameter;
    return StartAutoResponse(" polledResponse=" + std::to_string(interval));
}

// The order matters: claim the engine, empty the queue, register the callback, then send. Replies
// may start as soon as the bridge accepts the line, and they need a receiver by then.
EError CTplxStreamBasedTargetTransaction::SendWithAutoResponse(const char* line) {
    if (!engine_ || !line) return EErrorInvalidParameter;
    if (!ClaimEngine(engine_, this)) {
        errorCode_ = EErrorGeneralError;
        errorText_ = "Automatic responses are already enabled by another transaction";
        return EErrorGeneralError;
    }
    {
        std::lock_guard lock(autoMutex_);
        // Replies left from an earlier run belong to other steps and must not be walked against
        // the present ones.
        autoQueue_.clear();
        autoQueueMade_ = true;
        autoCancelled_ = false;
    }
    EError result = engine_->SetAutoResponseCallback(&OnAutoResponse, this);
    if (result != ESuccess) {
        // Without this the engine would stay claimed by a transaction that receives nothing, and
        // others would be refused.
        ReleaseEngine(engine_, this);
        return result;
    }
    autoRegistered_ = true;
    result = engine_->SendCmdAndGetResponse(nullptr, requestFlags_, line, kTamarindOk, timeoutMs_);
    // Nothing will come for a line the bridge refused.
    if (result != ESuccess) ReleaseAutoResponse();
    return result;
}

EError CTplxStreamBasedTargetTransaction::WaitAutoResponse(uint32_t timeoutMs,
                                                           std::unique_ptr<MResponseTamarind>* reply) {
    std::unique_lock lock(autoMutex_);
    // Before the first start nothing can arrive, so the call returns at once instead of waiting
    // out its time.
    if (!autoQueueMade_) return EErrorUserCanceled;
    // Tested again after each wake-up, so a spurious one does not end the wait early.
    auto ready = [this] { return !autoQueue_.empty() || autoCancelled_; };
    if (!ready()) {
        if (timeoutMs == 0xFFFFFFFFu)
            autoWake_.wait(lock, ready);
        else
            autoWake_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready);
    }
    // Queued replies come before a cancellation: with two replies waiting when the responses are
    // stopped, two calls succeed and the third returns EErrorUserCanceled.
    if (!autoQueue_.empty()) {
        *reply = std::move(autoQueue_.front());
        autoQueue_.pop_front();
        return ESuccess;
    }
    if (autoCancelled_) {
        // A cancellation is reported once; the next call waits its full time-out again.
        autoCancelled_ = false;
        return EErrorUserCanceled;
    }
    // The mutex is released before calling into the engine, so OnAutoResponse is not held up
    // meanwhile.
    lock.unlock();
    uint32_t state = 0;
    // Tells a broken connection from a device that merely had nothing to say.
    if (engine_ && engine_->GetStreamOption(10001, &state) == ESuccess && state == EErrorUsbReadFailed)
        return EErrorUsbReadFailed;
    return EErrorReadTimeout;
}

EError CTplxStreamBasedTargetTransaction::ReadAutoResponse(uint32_t timeoutMs) {
    std::unique_ptr<MResponseTamarind> reply;
    const EError waited = WaitAutoResponse(timeoutMs, &reply);
    if (waited != ESuccess) return waited;
    if (!reply) return ESuccess;
    if (!reply->IsCode(kTamarindAutoResponse) || !reply->IsContainer()) return EErrorResponsePacket;
    // The automatic reply wraps an ordinary rmi reply as its first child. The outer reply is kept
    // here until the walk has finished with that child.
    return ParseReply(static_cast<const CResponseContainerElement&>(*reply).GetChild(0));
}

// ---- execution ------------------------------------------------------------------

void CTplxStreamBasedTargetTransaction::Record(Recorder recorder, uint32_t code, const char* text) {
    // Replies parsed outside Execute report through the engine's last error; Execute reports
    // through this transaction's own code and text.
    if (recorder == Recorder::kEngine) {
        if (engine_) engine_->SetLastError(code, text);
        return;
    }
    errorCode_ = code;
    errorText_ = text;
}

EError CTplxStreamBasedTargetTransaction::CheckElement(const MResponseTamarind& element, Recorder recorder) {
    if (!engine_) return EErrorResponsePacket;
    const EError result = engine_->CheckTransactionResponse(element, "<rmi>");
    // The text is copied right after the check, before another call can replace the engine's
    // message.
    if (recorder == Recorder::kTransaction) {
        errorCode_ = static_cast<uint32_t>(result);
        errorText_ = engine_->GetLastErrorMsg();
    }
    return result;
}

EError CTplxStreamBasedTargetTransaction::Execute(uint32_t timeoutMs) {
    // The new time-out is stored, so it also applies to later Execute calls and to the automatic
    // response commands.
    timeoutMs_ = timeoutMs;
    return Execute();
}

// Line and steps are kept afterwards, so a second call sends the same line and refills the same
// buffers.
EError CTplxStreamBasedTargetTransaction::Execute() {
    if (!engine_) return EErrorInvalidParameter;
    if (!buffer_) return EErrorNotEnoughMem;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, requestFlags_, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent =
        engine_->SendCmdAndGetResponse(&reply, requestFlags_, buffer_.get(), kTamarindRmi, timeoutMs_);
    if (!reply) return sent;
    // An answer of another kind has no elements to match, so the engine judges it as a whole.
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer())
        return CheckElement(*reply, Recorder::kTransaction);
    const EError walked = WalkReply(*reply, WalkOptions{Recorder::kTransaction, !ByteMode(), false});
    // A reply that does not fit the steps may be a stray line, the real one still to come.
    if (walked != ESuccess) engine_->GiveBackReply();
    // An error on the reply itself is never reported as success.
    if (walked == ESuccess && sent != ESuccess) return CheckElement(*reply, Recorder::kTransaction);
    return walked;
}

EError CTplxStreamBasedTargetTransaction::ParseReply(const MResponseTamarind* reply) {
    // No reply counts as nothing to do: success, with the earlier counts left standing.
    if (!reply) return ESuccess;
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer()) return CheckElement(*reply, Recorder::kEngine);
    return WalkReply(*reply, WalkOptions{Recorder::kEngine, !ByteMode(), false});
}

EError CTplxStreamBasedTargetTransaction::WalkReply(const MResponseTamarind& reply,
                                                    const WalkOptions& options) {
    const auto& rmi = static_cast<const CResponseContainerElement&>(reply);
    // Cleared first so that a walk that stops early leaves no counts from the reply before it.
    for (Step& step : steps_) step.resultCount = 0;
    const uint32_t count = rmi.GetChildCount();
    // The cursor runs over steps while i runs over reply elements. They advance together, and a
    // continue still moves both through the loop header.
    size_t cursor = 0;
    bool wrongLength = false;
    for (uint32_t i = 0; i < count; ++i, ++cursor) {
        const MResponseTamarind* element = rmi.GetChild(i);
        if (!IsRead(element) && !IsWrite(element)) return CheckElement(*element, options.recorder);
        // The peer decides how many elements come: one beyond the queued steps
        // has no buffer to go to.
        if (cursor >= steps_.size()) {
            Record(options.recorder, EErrorNoElements, kMissingElementText);
            return EErrorNoElements;
        }
        if (IsWrite(element)) {
            const auto* write = static_cast<const CRespWrite*>(element);
            if (element->GetErrorCode() != 0) return CheckElement(*element, options.recorder);
            Step& step = steps_[cursor];
            // With this option a page-select write is compared in full, address bytes included,
            // and any other count fails the walk.
            if (options.checkPageSteps && (step.flags & kStepPageSelect)) {
                if (write->GetCount() != step.requested) {
                    Record(options.recorder, EErrorResponsePacket, kByteCountText);
                    return EErrorResponsePacket;
                }
                step.resultCount = write->GetCount();
                continue;
            }
            const MResponseTamarind* following = rmi.GetChild(i + 1);
            // For steps address and read, and elements wr and rd, both indexes move on by one here
            // and the rd is handled in this same pass. If no rd follows, the address step counts
            // as a plain write and its read is caught later as mismatched or missing.
            if (step.isAddress && IsRead(following)) {
                // The address write of a read: its data is the next element.
                step.resultCount = write->GetCount();
                ++cursor;
                ++i;
                element = following;
                if (cursor >= steps_.size()) {
                    Record(options.recorder, EErrorNoElements, kMissingElementText);
                    return EErrorNoElements;
                }
            } else {
                if (step.isRead) {
                    Record(options.recorder, EErrorResponsePacket, kMismatchText);
                    return EErrorResponsePacket;
                }
                // The count includes the address bytes; never below zero.
                const uint32_t written = write->GetCount();
                // A reply count of 6 with 2 address bytes leaves 4 data bytes, which is reported
                // as 2 in word mode.
                const uint32_t data = written > step.addressBytes ? written - step.addressBytes : 0;
                step.resultCount = options.swapWords && !step.isAddress ? data / 2 : data;
                continue;
            }
        }
        // An rd element.
        const auto* read = static_cast<const CRespRead*>(element);
        Step& step = steps_[cursor];
        if (!step.isRead) {
            Record(options.recorder, EErrorResponsePacket, kMismatchText);
            return EErrorResponsePacket;
        }
        // Taken before the length and error checks, so the status is available for a failed read
        // too.
        statusCode_ = read->GetStatus();
        const std::vector<uint8_t>& bytes = read->GetData();
        if (bytes.size() != step.requested) {
            Record(options.recorder, EErrorResponsePacket, kByteCountText);
            if (options.recorder == Recorder::kTransaction)
                DebugPrint("Execute() = %u, %s\n", static_cast<unsigned>(EErrorResponsePacket),
                           kByteCountText);
        }
        // Fewer bytes than asked for is a failed read, never one padded out; more
        // is another line's answer (a stray, or a longer read's late reply).
        if (bytes.size() != step.requested) wrongLength = true;
        // A longer answer is cut to what was asked for, as the caller's buffer is no larger than
        // that. The walk goes on after a wrong length, so later reads are still delivered, and the
        // failure is returned at the end.
        size_t length = std::min<size_t>(bytes.size(), step.requested);
        // Drops an odd last byte, 5 becoming 4, so that the swap below does not read past the
        // received data.
        if (options.swapWords) length &= ~size_t{1};
        if (step.data) {
            if (options.swapWords) {
                for (size_t k = 0; k < length; k += 2) {
                    // Undoes the order used by Write: bytes arriving as 12 34 are stored as 34 12.
                    step.data[k] = bytes[k + 1];
                    step.data[k + 1] = bytes[k];
                }
            } else if (length > 0) {
                std::memcpy(step.data, bytes.data(), length);
            }
            // A short read fails; what did not come is left as the caller had it.
        }
        step.resultCount = static_cast<uint32_t>(options.swapWords ? length / 2 : length);
        // Checked after the copy, so the bytes that did arrive and their count remain available
        // when the element carries an error.
        if (element->GetErrorCode() != 0) return CheckElement(*element, options.recorder);
    }
    // A read whose data never came must not pass for an empty one.
    for (; cursor < steps_.size(); ++cursor) {
        // Writes left without an element do not fail the walk; their count simply stays 0.
        if (steps_[cursor].isRead) {
            Record(options.recorder, EErrorNoElements, kMissingElementText);
            return EErrorNoElements;
        }
    }
    return wrongLength ? EErrorResponsePacket : ESuccess;
}
