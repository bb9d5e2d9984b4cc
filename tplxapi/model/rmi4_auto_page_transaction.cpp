/*
 * Queues register reads and writes for one request line and adds a page-select write where a
 * 16-bit address needs another page. QueueRead and QueueWrite remember the full address, let the
 * subclass convert it and pass it to the base; WriteAddress then takes the page from the
 * remembered address. Execute sends the line and matches the reply against the queued steps, after
 * which results are looked up by operation number. Begin starts each line, because operation
 * numbers and the selected page hold for one line only.
 */
#include "tplxapi/model/rmi4_auto_page_transaction.h"

#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/reply/response.h"

namespace {
constexpr uint16_t kNoAddress = 0xFFFF;
constexpr uint16_t kPageSelectRegister = 0xFF;
}  // namespace

CTplxRmi4Transaction::CTplxRmi4Transaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs,
                                           ITplxRmi4Protocol* protocol)
    : CTplxStreamBasedTargetTransaction(engine, flags, target, kNoAddress, timeoutMs), protocol_(protocol) {}

CTplxRmi4Transaction::~CTplxRmi4Transaction() = default;

void CTplxRmi4Transaction::Destroy() {
    delete this;
}

// Both values stay in the object as defaults for later Begin() calls and for accesses that name no
// bus address.
EError CTplxRmi4Transaction::Begin(uint16_t target, uint16_t busAddress) {
    target_ = target;
    defaultBusAddress_ = busAddress;
    return Begin();
}

EError CTplxRmi4Transaction::Begin(uint16_t target) {
    // This also drops a default bus address left by an earlier Begin.
    return Begin(target, kNoAddress);
}

EError CTplxRmi4Transaction::Begin() {
    // The entries are step indices of the previous line and would point at the wrong steps in the
    // new one.
    operations_.clear();
    pageValid_ = false;
    return CTplxStreamBasedTargetTransaction::Begin();
}

EError CTplxRmi4Transaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return Read(data, count, address, defaultBusAddress_);
}

EError CTplxRmi4Transaction::Read(uint8_t* data, uint32_t count) {
    // 0xFFFF leaves rememberedAddress_ alone, so the page of the last addressed access stays the
    // wanted one.
    return Read(data, count, kNoAddress, defaultBusAddress_);
}

EError CTplxRmi4Transaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return Write(data, count, address, defaultBusAddress_);
}

EError CTplxRmi4Transaction::Write(const uint8_t* data, uint32_t count) {
    return Write(data, count, kNoAddress, defaultBusAddress_);
}

EError CTplxRmi4Transaction::QueueRead(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) {
    // Has to be set before the base call, because the converted I2C address has lost its high
    // byte. For 0x0123 the base gets 0x23, while the page 0x0100 is taken from here.
    if (address != kNoAddress) rememberedAddress_ = address;
    const EError result =
        CTplxStreamBasedTargetTransaction::Read(data, count, ConvertAddress(address), busAddress);
    if (result != ESuccess) return result;
    try {
        // A page select takes a step of its own, so operation and step numbers can differ. The
        // access itself is the last step queued.
        operations_.push_back(static_cast<uint32_t>(steps_.size() - 1));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// Works like QueueRead, but may also mark the page as unknown. An unaddressed write carries
// 0xFFFF, whose low byte is 0xFF as well, so after it the next addressed access selects its page
// again.
EError CTplxRmi4Transaction::QueueWrite(const uint8_t* data, uint32_t count, uint16_t address,
                                        uint16_t busAddress) {
    if (address != kNoAddress) rememberedAddress_ = address;
    const EError result =
        CTplxStreamBasedTargetTransaction::Write(data, count, ConvertAddress(address), busAddress);
    if (result != ESuccess) return result;
    // A caller's own write to the page-select register moves the device to a
    // page this object did not choose: select again at the next access.
    if ((address & 0xFF) == kPageSelectRegister) pageValid_ = false;
    try {
        operations_.push_back(static_cast<uint32_t>(steps_.size() - 1));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

EError CTplxRmi4Transaction::WriteAddress(uint16_t address) {
    // The argument is already converted, cut to 8 bits for I2C or with bit 15 set for SPI, so the
    // page cannot be taken from it.
    const uint16_t page = rememberedAddress_ & 0xFF00;
    // An access to register 0xFF needs no page, since that register exists on every page. After an
    // access to 0x0123, one to 0x0145 stays on page 0x0100 and adds nothing, while one to 0x0245
    // selects page 0x0200 first.
    const bool due = (!pageValid_ || page != cachedPage_) && (address & 0xFF) != kPageSelectRegister;
    if (due) {
        // Room for the whole page write at once, so a failure leaves no half field.
        EError result = EnsureSpace(16);
        if (result != ESuccess) return result;
        const uint8_t width = AddressWidth();
        // The page write gets a step without a caller's buffer so the reply walk has an entry for
        // it. It is not put into operations_, so the caller's numbering skips it.
        result = AddStep(Step{nullptr, width, 0, kStepPageSelect, width, false, false});
        if (result != ESuccess) return result;
        result = CTplxStreamBasedTargetTransaction::WriteAddress(kPageSelectRegister);
        if (result != ESuccess) return result;
        // Page 0x0200 goes out as the byte 0x02.
        const uint8_t number = static_cast<uint8_t>(page >> 8);
        result = AppendBytes(&number, 1);
        if (result != ESuccess) return result;
        // Noted only once the whole page write is in the line; after a failure above, the next
        // access tries the select again.
        cachedPage_ = page;
        pageValid_ = true;
    }
    return CTplxStreamBasedTargetTransaction::WriteAddress(address);
}

EError CTplxRmi4Transaction::WriteBusAddress(uint16_t busAddress) {
    return CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress);
}

EError CTplxRmi4Transaction::Execute(uint32_t timeoutMs) {
    // The new timeout stays in force for later calls of Execute().
    timeoutMs_ = timeoutMs;
    return Execute();
}

EError CTplxRmi4Transaction::Execute() {
    if (!engine_) return EErrorInvalidParameter;
    if (!buffer_) return EErrorNotEnoughMem;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, requestFlags_, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent =
        engine_->SendCmdAndGetResponse(&reply, requestFlags_, buffer_.get(), kTamarindRmi, timeoutMs_);
    if (!reply) {
        // Whether the page write reached the device is unknown now.
        if (sent != ESuccess) pageValid_ = false;
        return sent;
    }
    EError result = WalkRmi4Reply(reply.get());
    // The steps can all match while the send still reported an error on the reply, so the reply
    // element itself is judged as well.
    if (result == ESuccess && sent != ESuccess) result = CheckElement(*reply, Recorder::kTransaction);
    if (result != ESuccess) {
        pageValid_ = false;
        // A reply that does not fit the steps may be a stray line, the real one still to come.
        engine_->GiveBackReply();
    }
    return result;
}

// Judges a reply that was not fetched by Execute. Unlike Execute, it neither marks the page as
// unknown nor gives the reply back to the engine.
EError CTplxRmi4Transaction::ParseReply(const MResponseTamarind* reply) {
    return WalkRmi4Reply(reply);
}

EError CTplxRmi4Transaction::WalkRmi4Reply(const MResponseTamarind* reply) {
    if (!reply) return EErrorResponsePacket;
    // Only an rmi container has child elements to match against the steps; anything else is judged
    // as a single element.
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer())
        return CheckElement(*reply, Recorder::kTransaction);
    return WalkReply(*reply, WalkOptions{Recorder::kTransaction, !ByteMode(), true});
}

uint32_t CTplxRmi4Transaction::GetResultCount(uint32_t index) {
    // 0xFFFFFFFF marks a number that no queued operation has, which keeps it apart from an
    // operation that moved 0 bytes.
    if (index >= operations_.size() || operations_[index] >= steps_.size()) return 0xFFFFFFFFu;
    return steps_[operations_[index]].resultCount;
}

uint8_t* CTplxRmi4Transaction::GetResult(uint32_t index) {
    if (index >= operations_.size() || operations_[index] >= steps_.size()) return nullptr;
    return steps_[operations_[index]].data;
}

// The interface's pure virtual methods are not implemented by methods of the same name in the
// other base class. This and the following methods therefore override both and pass the call on;
// without them the class would stay abstract.
const char* CTplxRmi4Transaction::GetLastErrorMsgString() {
    return CTplxStreamBasedTargetTransaction::GetLastErrorMsgString();
}
uint32_t CTplxRmi4Transaction::GetLastErrorCode() {
    return CTplxStreamBasedTargetTransaction::GetLastErrorCode();
}
uint32_t CTplxRmi4Transaction::GetStatusCode() {
    return CTplxStreamBasedTargetTransaction::GetStatusCode();
}
EError CTplxRmi4Transaction::WaitOn(bool high) {
    return CTplxStreamBasedTargetTransaction::WaitOn(high);
}
EError CTplxRmi4Transaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(milliseconds);
}
EError CTplxRmi4Transaction::SetDelay(uint32_t milliseconds) {
    return CTplxStreamBasedTargetTransaction::SetDelay(milliseconds);
}
EError CTplxRmi4Transaction::EnableAttnResponse(uint32_t mode) {
    return CTplxStreamBasedTargetTransaction::EnableAttnResponse(mode);
}
EError CTplxRmi4Transaction::EnablePollResponse(int interval) {
    return CTplxStreamBasedTargetTransaction::EnablePollResponse(interval);
}
EError CTplxRmi4Transaction::ReadAutoResponse(uint32_t timeoutMs) {
    return CTplxStreamBasedTargetTransaction::ReadAutoResponse(timeoutMs);
}

// ---- I2C ------------------------------------------------------------------------

CTplxRmiAutoPageI2CTransaction::CTplxRmiAutoPageI2CTransaction(CAPI* engine, uint16_t target,
                                                               uint32_t timeoutMs,
                                                               ITplxRmi4Protocol* protocol)
    : CTplxRmiAutoPageI2CTransaction(engine, kFlags, target, timeoutMs, protocol) {}

// Lets the SPI class reuse the reads and writes here with its own flags.
CTplxRmiAutoPageI2CTransaction::CTplxRmiAutoPageI2CTransaction(CAPI* engine, uint32_t flags, uint16_t target,
                                                               uint32_t timeoutMs,
                                                               ITplxRmi4Protocol* protocol)
    : CTplxRmi4Transaction(engine, flags, target, timeoutMs, protocol) {}

EError CTplxRmiAutoPageI2CTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                            uint16_t busAddress) {
    return QueueRead(data, count, address, busAddress);
}

EError CTplxRmiAutoPageI2CTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                             uint16_t busAddress) {
    return QueueWrite(data, count, address, busAddress);
}

uint16_t CTplxRmiAutoPageI2CTransaction::ConvertAddress(uint16_t address) const {
    // The page is selected separately, so only the low byte goes out: 0x0123 becomes 0x23. 0xFFFF
    // must pass unchanged, because cut to 0xFF it would no longer mean "no address" but name the
    // page-select register.
    return address == kNoAddress ? kNoAddress : static_cast<uint16_t>(address & 0xFF);
}

// ---- SPI ------------------------------------------------------------------------

CTplxRmiAutoPageSPITransaction::CTplxRmiAutoPageSPITransaction(CAPI* engine, uint16_t target,
                                                               uint32_t timeoutMs,
                                                               ITplxRmi4Protocol* protocol)
    : CTplxRmiAutoPageI2CTransaction(engine, kFlags, target, timeoutMs, protocol) {}

uint16_t CTplxRmiAutoPageSPITransaction::ConvertAddress(uint16_t address) const {
    // The high byte is kept here, so 0x0123 becomes 0x8123. The page select still comes from the
    // shared WriteAddress, which reads the remembered address without bit 15 added.
    return address == kNoAddress ? kNoAddress : static_cast<uint16_t>(address | 0x8000);
}
