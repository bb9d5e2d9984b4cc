/*
 * Builds one text command for the target's memory and spreads its reply over the caller's buffers.
 * Reads, writes and fills append a fragment to the line in buffer_ and a MemoryStep to
 * memorySteps_; bank and thread choices append text alone. Execute sends the line, and
 * WalkMemoryReply pairs element i of the reply with step i, so text and steps must stay in the
 * same order. Begin starts a new line, while Execute leaves it in place, so it can be sent again.
 */
#include "tplxapi/model/memory_transaction.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/reply/nested_steps.h"
#include "tplxapi/engine/request_constants.h"

namespace {

constexpr const char* kReplyLabel = "<mem>";
constexpr const char* kExtraElementText = "More nested response elements than queued steps";

// The index is the bank number SetBank takes, so the order is part of the interface: 2 gives "
// bank=cpu", and 7 is refused.
constexpr const char* kBankNames[] = {"data", "program", "cpu", "debug", "dcs", "cache", "cachetag"};

// Writes four digits, high byte first, with leading zeros kept: 0x0A3F becomes 0a3f. The fixed
// width matters because Write joins words with nothing between them.
void AppendWord(std::string* text, uint16_t word) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02x%02x", static_cast<unsigned>(word >> 8),
                  static_cast<unsigned>(word & 0xFF));
    *text += digits;
}

std::string AddressText(uint16_t address) {
    char text[16];
    std::snprintf(text, sizeof text, " addr=%04x", static_cast<unsigned>(address));
    return text;
}

}  // namespace

CTplxStreamBasedMemoryTransaction::CTplxStreamBasedMemoryTransaction(CAPI* engine, uint16_t targetIndex,
                                                                     uint32_t timeoutMs)
    : CTplxStreamBasedTargetTransaction(engine, 0, targetIndex, 0xFFFF, timeoutMs), defaultTimeoutMs_(timeoutMs) {
    // The keywords and the reply class are set before Begin, so the base's Begin already finds
    // them.
    keyword_ = "mem";
    secondKeyword_ = "mem";
    replyClass_ = "CResponseMemoryTransaction";
    requestFlags_ = kRequestFlagsNoHaltWait;
    CTplxStreamBasedMemoryTransaction::Begin();
}

CTplxStreamBasedMemoryTransaction::~CTplxStreamBasedMemoryTransaction() = default;

void CTplxStreamBasedMemoryTransaction::Destroy() {
    delete this;
}

EError CTplxStreamBasedMemoryTransaction::Begin(uint32_t flags, uint16_t targetIndex, uint32_t timeoutMs) {
    flags_ = flags;
    // An endless wait would hang the caller on a silent bridge: "infinite" keeps
    // the protocol's time-out.
    timeoutMs_ = timeoutMs == TIMEOUT_INFINITE ? defaultTimeoutMs_ : timeoutMs;
    target_ = targetIndex;
    defaultBusAddress_ = 0xFFFF;
    return Begin();
}

EError CTplxStreamBasedMemoryTransaction::Begin() {
    // Steps and text are reset together: a step left over would be paired with the first element
    // of the next reply.
    memorySteps_.clear();
    readWords_ = 0;
    errorText_.clear();
    errorCode_ = 0;
    return CTplxStreamBasedTargetTransaction::Begin();
}

EError CTplxStreamBasedMemoryTransaction::SetBank(uint32_t bank) {
    if (bank >= sizeof(kBankNames) / sizeof(kBankNames[0])) return EErrorInvalidParameter;
    return AppendFormat(" bank=%s", kBankNames[bank]);
}

EError CTplxStreamBasedMemoryTransaction::SetThread(uint32_t thread) {
    return AppendFormat(" thr=%u", thread);
}

EError CTplxStreamBasedMemoryTransaction::CheckRange(uint16_t address, uint32_t count) const {
    // Summed in 64 bits, since in 32 bits a count of 0xFFFFFFFF at address 2 would wrap to 1 and
    // pass. A block may end exactly at kAddressSpace.
    if (count == 0 || uint64_t{address} + count > kAddressSpace) return EErrorInvalidParameter;
    return ESuccess;
}

// The checks and the growth of both stores come before the text is copied, so a refused operation
// leaves neither a fragment without a step nor a step without a fragment.
EError CTplxStreamBasedMemoryTransaction::AddMemoryStep(const std::string& text, const MemoryStep& step) {
    if (!buffer_) return EErrorNotEnoughMem;
    if (text.size() >= kMaxLineBytes) return EErrorApplicationBufferOverflow;
    const EError room = EnsureSpace(static_cast<uint32_t>(text.size()));
    if (room != ESuccess) return room;
    try {
        memorySteps_.push_back(step);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    // A one-word write keeps its value in the step itself.
    if (!step.data && !step.isRead && step.flags == 1) memorySteps_.back().data = &memorySteps_.back().value;
    // The closing zero is copied but not counted in used_, so the next fragment overwrites it and
    // the buffer stays one string.
    std::memcpy(buffer_.get() + used_, text.c_str(), text.size() + 1);
    used_ += static_cast<uint32_t>(text.size());
    return ESuccess;
}

EError CTplxStreamBasedMemoryTransaction::Read(uint16_t, uint8_t*, uint32_t) {
    return EErrorNotImplemented;
}

// The step keeps the caller's pointer and WalkMemoryReply writes through it, so the buffer must
// stay valid until Execute has returned.
EError CTplxStreamBasedMemoryTransaction::Read(uint16_t address, uint16_t* data, uint32_t count) {
    if (!data) return EErrorInvalidParameter;
    if (const EError range = CheckRange(address, count); range != ESuccess) return range;
    // The limit covers the words of the whole batch. Subtracting cannot wrap below zero, because
    // readWords_ grows only after a step was accepted and so stays within kMaxReadWords.
    if (count > kMaxReadWords - readWords_) return EErrorApplicationBufferOverflow;
    const EError added =
        AddMemoryStep(AddressText(address) + " rd=" + std::to_string(count), MemoryStep{data, count, 0, 0, true, 0});
    if (added == ESuccess) readWords_ += count;
    return added;
}

EError CTplxStreamBasedMemoryTransaction::Read(uint16_t address, uint16_t* data) {
    return Read(address, data, 1);
}

EError CTplxStreamBasedMemoryTransaction::Write(uint16_t, const uint8_t*, uint32_t) {
    return EErrorNotImplemented;
}

// The words become text at once: 0x1234 and 0x00AB at address 0x0100 give " addr=0100
// wr=123400ab". Changing the array afterwards does not alter what is sent, though the step keeps
// its pointer for GetStepData.
EError CTplxStreamBasedMemoryTransaction::Write(uint16_t address, const uint16_t* data, uint32_t count) {
    if (!data) return EErrorInvalidParameter;
    if (const EError range = CheckRange(address, count); range != ESuccess) return range;
    // Four characters a word: refuse what cannot fit a line before building it.
    if (uint64_t{count} * 4 >= kMaxLineBytes) return EErrorApplicationBufferOverflow;
    std::string text;
    try {
        text.reserve(size_t{count} * 4 + 24);
        text = AddressText(address) + " wr=";
        for (uint32_t i = 0; i < count; ++i) AppendWord(&text, data[i]);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    // The const is cast away because a step has one pointer for both directions; WalkMemoryReply
    // stores words for read steps alone, so it does not write through this one.
    return AddMemoryStep(text, MemoryStep{const_cast<uint16_t*>(data), count, 0, 0, false, 0});
}

// Value 0x00F0 with mask 0x00FF at 0x0010 gives " addr=0010 wr=00f0 mask=00ff". The 1 in the
// step's flags makes AddMemoryStep point data at the step's own value.
EError CTplxStreamBasedMemoryTransaction::Write(uint16_t address, uint16_t value, uint16_t mask) {
    std::string text = AddressText(address) + " wr=";
    AppendWord(&text, value);
    text += " mask=";
    AppendWord(&text, mask);
    return AddMemoryStep(text, MemoryStep{nullptr, 1, 0, 1, false, value});
}

EError CTplxStreamBasedMemoryTransaction::Write(uint16_t address, uint16_t value) {
    std::string text = AddressText(address) + " wr=";
    AppendWord(&text, value);
    return AddMemoryStep(text, MemoryStep{nullptr, 1, 0, 1, false, value});
}

// One value stands for the whole block, so the text stays short whatever the count: 16 zero words
// at 0x0100 become " addr=0100 fill=$0000 count=16". The step has no pointer, and GetStepData
// gives null for it.
EError CTplxStreamBasedMemoryTransaction::Fill(uint16_t address, uint16_t value, uint32_t count) {
    if (const EError range = CheckRange(address, count); range != ESuccess) return range;
    std::string text = AddressText(address) + " fill=$";
    AppendWord(&text, value);
    text += " count=" + std::to_string(count);
    return AddMemoryStep(text, MemoryStep{nullptr, count, 0, 2, false, value});
}

uint16_t* CTplxStreamBasedMemoryTransaction::GetStepData(uint32_t step) {
    return step < memorySteps_.size() ? memorySteps_[step].data : nullptr;
}

// A result of 0 can mean that nothing came for the step or that the index is past the last one.
uint32_t CTplxStreamBasedMemoryTransaction::GetReturnedCount(uint32_t step) const {
    return step < memorySteps_.size() ? memorySteps_[step].returned : 0;
}

EError CTplxStreamBasedMemoryTransaction::Fail(uint32_t code, const char* text) {
    errorCode_ = code;
    errorText_ = text;
    if (engine_) engine_->SetLastError(code, text);
    return static_cast<EError>(code);
}

EError CTplxStreamBasedMemoryTransaction::Execute(uint32_t timeoutMs) {
    timeoutMs_ = timeoutMs == TIMEOUT_INFINITE ? defaultTimeoutMs_ : timeoutMs;
    return Execute();
}

EError CTplxStreamBasedMemoryTransaction::Execute() {
    if (!engine_) return EErrorInvalidParameter;
    if (!buffer_) return EErrorNotEnoughMem;
    errorText_.clear();
    errorCode_ = 0;
    // Counts from an earlier run are cleared, so a run that fails before the walk does not show
    // old results.
    for (MemoryStep& step : memorySteps_) step.returned = 0;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, requestFlags_, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent =
        engine_->SendCmdAndGetResponse(&reply, requestFlags_, buffer_.get(), kTamarindMem, timeoutMs_);
    if (!reply) return sent;
    // WalkMemoryReply casts the reply to a container without a check of its own, so a reply of
    // another kind has to be turned away here.
    if (!reply->IsCode(kTamarindMem) || !reply->IsContainer())
        return engine_->CheckTransactionResponse(*reply, kReplyLabel);
    const EError walked = WalkMemoryReply(*reply);
    // A reply that does not fit the steps may be a stray line, the real one still to come.
    if (walked != ESuccess) engine_->GiveBackReply();
    // An error on the reply itself is never reported as success.
    if (walked == ESuccess && sent != ESuccess) return engine_->CheckTransactionResponse(*reply, kReplyLabel);
    return walked;
}

// Elements are taken in order, and a stop in the middle leaves the data and counts of earlier
// steps filled in. A failure code therefore does not mean that the caller's buffers are untouched.
EError CTplxStreamBasedMemoryTransaction::WalkMemoryReply(const MResponseTamarind& reply) {
    const auto& mem = static_cast<const CResponseContainerElement&>(reply);
    const uint32_t count = mem.GetChildCount();
    // The peer decides how many elements come: more than the steps is refused
    // before any buffer is touched.
    if (count > memorySteps_.size()) return Fail(EErrorResponsePacket, kExtraElementText);
    bool wrongLength = false;
    for (uint32_t i = 0; i < count; ++i) {
        const MResponseTamarind* element = mem.GetChild(i);
        if (!element) return Fail(EErrorNoElements, kMissingElementText);
        if (element->GetErrorCode() != 0) return engine_->CheckTransactionResponse(*element, kReplyLabel);
        MemoryStep& step = memorySteps_[i];
        // Code and class are both tested because the static_casts below depend on the element's
        // real type.
        const bool isRead = element->IsCode(kTamarindRd) && element->IsClass("CRespRead");
        const bool isWrite = element->IsCode(kTamarindWr) && element->IsClass("CRespWrite");
        if (!isRead && !isWrite) return engine_->CheckTransactionResponse(*element, kReplyLabel);
        // Data for a write or fill step would land in the caller's source words.
        if (isRead != step.isRead) return Fail(EErrorResponsePacket, kMismatchText);
        if (isWrite) {
            step.returned = static_cast<const CRespWrite*>(element)->GetCount();
            continue;
        }
        const std::vector<uint8_t>& bytes = static_cast<const CRespRead*>(element)->GetData();
        if (bytes.size() != uint64_t{step.requested} * 2) {
            errorCode_ = EErrorResponsePacket;
            errorText_ = kByteCountText;
        }
        // With 4 words asked for, 6 bytes give 3 words, the fourth is zeroed and returned is 3; 10
        // bytes fill the 4 words and the surplus is dropped. Both cases set wrongLength, and the
        // walk goes on so that later steps still get their data.
        const uint32_t words = static_cast<uint32_t>(std::min<uint64_t>(step.requested, bytes.size() / 2));
        // The first byte of a pair is the high one: 0x12 then 0x34 is stored as 0x1234, whatever
        // the host's byte order.
        for (uint32_t k = 0; k < words; ++k)
            step.data[k] = static_cast<uint16_t>(bytes[2 * k] << 8 | bytes[2 * k + 1]);
        step.returned = words;
        if (words < step.requested) {
            // No stale words stay behind in what was asked for.
            std::fill(step.data + words, step.data + step.requested, uint16_t{0});
        }
        // Fewer words than asked for, or more (another line's answer), fails the read.
        if (bytes.size() != uint64_t{step.requested} * 2) wrongLength = true;
    }
    // Tested after the loop, so the steps that did get an answer are filled; missing elements are
    // reported ahead of a wrong length.
    if (count < memorySteps_.size()) return Fail(EErrorNoElements, kMissingElementText);
    // A read of another length failed; the returned count shows what came.
    if (wrongLength) return Fail(EErrorResponsePacket, kByteCountText);
    errorCode_ = 0;
    return ESuccess;
}

ITplxMemoryTransaction* MakeStreamBasedMemoryTransaction(CAPI* engine, uint16_t targetIndex, uint32_t timeoutMs) {
    auto* made = new (std::nothrow) CTplxStreamBasedMemoryTransaction(engine, targetIndex, timeoutMs);
    // The constructor has no return value to report a failure with, so a BufferSize of 0 is taken
    // as one, and the caller gets null just as when the allocation itself fails.
    if (made && !made->BufferSize()) {
        delete made;
        return nullptr;
    }
    return made;
}
