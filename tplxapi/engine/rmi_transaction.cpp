/*
 * Turns queued register operations into one command line for the bridge, sends it and spreads the
 * reply over the callers' buffers. Setup or Begin starts the line, and each operation then appends
 * its text; reads and writes also add an entry to a list of steps. Execute sends the line and
 * pairs the reply's elements with those steps purely by position, so text and steps must be queued
 * in the same order. Write data is turned into digits when queued, but read buffers are kept as
 * pointers and must stay valid until Execute returns.
 */
#include "tplxapi/engine/rmi_transaction.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tplxapi/engine/capi.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/reply/response.h"
#include "platform/text/hex_digits.h"
#include "tplxapi/reply/nested_steps.h"

namespace {

// Room the operations reserve before they append (characters).
constexpr uint32_t kRoomAddress8 = 7;
// The field plus one spare character: " wr=" and four digits make 8. The terminator is not counted
// here, since Reserve adds it.
constexpr uint32_t kRoomAddress16 = 9;
constexpr uint32_t kRoomRead = 9;
// An exact fit: " bus-addr=" is 10 characters, followed by two digits, or four in the 16-bit form.
constexpr uint32_t kRoomBusAddress8 = 12;
constexpr uint32_t kRoomBusAddress16 = 14;
constexpr uint32_t kRoomWaitOnHigh = 16;
constexpr uint32_t kRoomWaitOnLow = 15;
// Leaves eight digits after " waitOnTimeout=". A longer number still fits, because AppendText
// reserves the real length when that is larger than the room named.
constexpr uint32_t kRoomWaitOnTimeout = 23;
constexpr uint32_t kRoomDelay = 15;
constexpr uint32_t kRoomBegin = 24;

}  // namespace

// A failed allocation does not throw: the buffer stays null with no capacity, and the append in
// Begin tries again through Reserve. If that fails too, Execute answers EErrorNotEnoughMem.
CTplxRmiTransaction::CTplxRmiTransaction(CAPI* engine) : engine_(engine) {
    text_.reset(new (std::nothrow) char[kInitialCapacity]);
    if (text_) {
        capacity_ = kInitialCapacity;
        text_[0] = '\0';
    }
    Begin();
}

CTplxRmiTransaction::CTplxRmiTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint32_t timeoutMs)
    : CTplxRmiTransaction(engine, flags, target, eDefaultAddress, eDefaultAddress, timeoutMs) {}

CTplxRmiTransaction::CTplxRmiTransaction(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                                         uint16_t registerAddress, uint32_t timeoutMs)
    : CTplxRmiTransaction(engine) {
    // Setup starts the line afresh, replacing the one the delegated constructor began before the
    // target was known.
    Setup(flags, target, busAddress, registerAddress, timeoutMs);
}

CTplxRmiTransaction::~CTplxRmiTransaction() = default;

// ---- the command text -----------------------------------------------------------

EError CTplxRmiTransaction::Reserve(uint32_t room) {
    // Added up in 64 bits so that a large room cannot wrap round and seem to fit. The extra 1 is
    // for the terminator.
    const uint64_t needed = static_cast<uint64_t>(used_) + room + 1;
    if (needed <= capacity_) return ESuccess;
    uint64_t capacity = capacity_;
    while (capacity < needed) capacity += kGrowth;
    // capacity_ holds 32 bits, so a larger buffer could not be recorded.
    if (capacity > 0xFFFFFFFFull) return EErrorNotEnoughMem;
    std::unique_ptr<char[]> grown(new (std::nothrow) char[capacity]);
    if (!grown) return EErrorNotEnoughMem;
    // Copies the terminator too. The old buffer is released only after this, so a failed growth
    // leaves the queued text intact.
    if (text_) std::memcpy(grown.get(), text_.get(), used_ + 1);
    text_ = std::move(grown);
    capacity_ = static_cast<uint32_t>(capacity);
    return ESuccess;
}

EError CTplxRmiTransaction::AppendText(const char* text, uint32_t length, uint32_t room) {
    // The room is a minimum and the real length wins when larger, so a low estimate costs another
    // growth, not an overrun.
    const EError result = Reserve(std::max(room, length));
    if (result != ESuccess) return result;
    std::memcpy(text_.get() + used_, text, length);
    used_ += length;
    text_[used_] = '\0';
    return ESuccess;
}

EError CTplxRmiTransaction::AppendFormat(uint32_t room, const char* format, ...) {
    char field[64];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(field, sizeof(field), format, args);
    va_end(args);
    // vsnprintf returns the length it needed, so 64 or more means the field was cut short. It is
    // refused, since a truncated field would change the command's meaning.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(field)) return EErrorInvalidParameter;
    return AppendText(field, static_cast<uint32_t>(length), room);
}

// Puts the transaction's default register in place of eDefaultAddress. A result of eDefaultAddress
// means that no address is sent: either none was named, or the no-address flag overrides even an
// explicit one.
uint16_t CTplxRmiTransaction::EffectiveAddress(uint16_t registerAddress) const {
    const uint16_t address = registerAddress == eDefaultAddress ? defaultRegister_ : registerAddress;
    return (flags_ & kRmiFlagNoAddress) ? eDefaultAddress : address;
}

// The number of address bytes the bridge counts as written ahead of the data; DistributeReply
// subtracts them.
uint8_t CTplxRmiTransaction::AddressBytes() const {
    if (flags_ & kRmiFlagNoAddress) return 0;
    return (flags_ & kRmiFlagAddress8) ? 1 : 2;
}

// " wr=" and the address digits; the caller has reserved the room.
void CTplxRmiTransaction::AppendAddressDigits(uint16_t address) {
    // Nothing is checked here: the room is reserved, and an address above 0xFF has been refused
    // for 8-bit addressing. Address 0x01a4 gives " wr=01a4", and 0xa4 with 8-bit addressing gives
    // " wr=a4".
    char* out = text_.get() + used_;
    std::memcpy(out, " wr=", 4);
    out += 4;
    if (!(flags_ & kRmiFlagAddress8)) {
        *out++ = platform::kLowerHexDigits[(address >> 12) & 0xF];
        *out++ = platform::kLowerHexDigits[(address >> 8) & 0xF];
    }
    *out++ = platform::kLowerHexDigits[(address >> 4) & 0xF];
    *out++ = platform::kLowerHexDigits[address & 0xF];
    *out = '\0';
    used_ = static_cast<uint32_t>(out - text_.get());
}

// Records the text but returns nothing, so each caller must still return the code itself.
void CTplxRmiTransaction::Fail(uint32_t code, const char* text) {
    if (engine_) engine_->SetLastError(code, text);
}

// ---- the operations -------------------------------------------------------------

EError CTplxRmiTransaction::Setup(uint32_t flags, uint16_t target, uint16_t busAddress,
                                  uint16_t defaultRegister, uint32_t timeoutMs) {
    // The fields are set before Begin because Begin writes target_ into the line: target 5 gives
    // "target=5 rmi".
    flags_ = flags;
    target_ = target;
    defaultBusAddress_ = busAddress;
    defaultRegister_ = defaultRegister;
    timeoutMs_ = timeoutMs;
    return Begin();
}

// Drops the queued steps and text but keeps the flags, target, defaults and time-out, so another
// line can be built on the same settings. Step numbers from before are no longer valid.
EError CTplxRmiTransaction::Begin() {
    steps_.clear();
    used_ = 0;
    if (text_) text_[0] = '\0';
    return AppendFormat(kRoomBegin, "target=%d rmi", static_cast<int>(target_));
}

// Queues an optional address field and the rd field as a single step. The last parameter is
// ignored; a bus address has to be queued with WriteBusAddress beforehand.
EError CTplxRmiTransaction::Read2(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t) {
    // A count the line's decimal field cannot carry, or a buffer the reply
    // would be copied into that does not exist, is refused before anything is queued.
    if (count > kMaxUnits) {
        Fail(EErrorInvalidParameter, "Register count too large for one transaction step");
        return EErrorInvalidParameter;
    }
    if (!data && count > 0) {
        Fail(EErrorNullData, "You cannot read into null data");
        return EErrorNullData;
    }
    const uint16_t address = EffectiveAddress(registerAddress);
    const bool address8 = (flags_ & kRmiFlagAddress8) != 0;
    if (address != eDefaultAddress && address8 && address > 0xFF) {
        Fail(EErrorInvalidParameter, "Register address does not fit 8-bit addressing");
        return EErrorInvalidParameter;
    }
    // Steps and the rd field count bytes: three 16-bit registers ask for 6.
    const uint32_t requested = Data8() ? count : 2 * count;
    const uint32_t addressRoom = address == eDefaultAddress ? 0 : (address8 ? kRoomAddress8 : kRoomAddress16);
    // Reserved before the step is added, so running out of memory here, or in the push below,
    // leaves neither a step without text nor text without a step.
    EError result = Reserve(addressRoom + kRoomRead + 4);
    if (result != ESuccess) return result;
    try {
        steps_.push_back(Step{data, requested, 0, true, Data8(), 0});
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    if (address != eDefaultAddress) {
        AppendAddressDigits(address);
        steps_.back().addressBytes = address8 ? 1 : 2;
    }
    // Two 16-bit registers at 0x0012 give " wr=0012 rd=4".
    return AppendFormat(kRoomRead, " rd=%u", requested);
}

EError CTplxRmiTransaction::Read3(uint8_t* data, uint32_t count, uint16_t registerAddress, uint16_t ignored) {
    return Read2(data, count, registerAddress, ignored);
}

EError CTplxRmiTransaction::Read(uint8_t* data, uint32_t count, uint8_t registerAddress, uint16_t ignored) {
    // The flags change for the whole transaction, so later operations also use 8-bit addresses and
    // data until the next Setup. Steps already queued keep the width they recorded.
    flags_ |= kRmiFlagAddress8 | kRmiFlagData8;
    return Read2(data, count, registerAddress, ignored);
}

// Checks everything first, then appends the bus address, the wr field and the data digits, and
// records the step last.
EError CTplxRmiTransaction::Write2(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                   uint16_t busAddress) {
    // A write must name a register, directly or by default, even when the no-address flag keeps it
    // off the line. That is why this test does not use EffectiveAddress.
    const uint16_t named = registerAddress == eDefaultAddress ? defaultRegister_ : registerAddress;
    if (named == eDefaultAddress) {
        Fail(EErrorAddressNotDefined, "No register address for the write");
        return EErrorAddressNotDefined;
    }
    if (count > kMaxUnits) {
        Fail(EErrorInvalidParameter, "Register count too large for one transaction step");
        return EErrorInvalidParameter;
    }
    if (!data && count > 0) {
        Fail(EErrorNullData, "You cannot write null data to the sensor");
        return EErrorNullData;
    }
    const uint16_t address = EffectiveAddress(registerAddress);
    const bool address8 = (flags_ & kRmiFlagAddress8) != 0;
    if (address != eDefaultAddress && address8 && address > 0xFF) {
        Fail(EErrorInvalidParameter, "Register address does not fit 8-bit addressing");
        return EErrorInvalidParameter;
    }
    const uint32_t bytes = Data8() ? count : 2 * count;
    try {
        // Makes space for the step now, so that the push_back at the end cannot throw after the
        // text has been written.
        steps_.reserve(steps_.size() + 1);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    EError result = WriteBusAddress(busAddress);
    if (result != ESuccess) return result;
    const uint32_t addressRoom = address == eDefaultAddress ? 4 : (address8 ? kRoomAddress8 : kRoomAddress16);
    // Two hex digits for each byte, plus the address field; the loops below write without further
    // checks.
    result = Reserve(addressRoom + 2 * bytes);
    if (result != ESuccess) return result;
    if (address != eDefaultAddress) {
        AppendAddressDigits(address);
    } else {
        // No address on this bus: the data still goes in a wr field.
        std::memcpy(text_.get() + used_, " wr=", 5);
        // The copy took five characters, terminator included, but only four count, so the first
        // data digit overwrites the terminator.
        used_ += 4;
    }
    // Taken after Reserve, which may have moved the text to a new buffer.
    char* out = text_.get() + used_;
    if (Data8()) {
        for (uint32_t i = 0; i < bytes; ++i) {
            *out++ = platform::kLowerHexDigits[data[i] >> 4];
            *out++ = platform::kLowerHexDigits[data[i] & 0xF];
        }
    } else {
        // Words are held little-endian; the bridge takes them high byte first.
        for (uint32_t i = 0; i < bytes; i += 2) {
            // Bytes 34 12 in memory are the word 0x1234 and go out as "1234".
            const uint8_t low = data[i], high = data[i + 1];
            *out++ = platform::kLowerHexDigits[high >> 4];
            *out++ = platform::kLowerHexDigits[high & 0xF];
            *out++ = platform::kLowerHexDigits[low >> 4];
            *out++ = platform::kLowerHexDigits[low & 0xF];
        }
    }
    *out = '\0';
    used_ = static_cast<uint32_t>(out - text_.get());
    // Keeps the width and address size in force now, because a later operation may change the
    // flags before the reply is read.
    steps_.push_back(Step{data, bytes, 0, false, Data8(), AddressBytes()});
    return ESuccess;
}

EError CTplxRmiTransaction::Write3(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                   uint16_t busAddress) {
    return Write2(data, count, registerAddress, busAddress);
}

EError CTplxRmiTransaction::Write(uint8_t* data, uint32_t count, uint8_t registerAddress,
                                  uint16_t busAddress) {
    flags_ |= kRmiFlagAddress8 | kRmiFlagData8;
    return Write2(data, count, registerAddress, busAddress);
}

EError CTplxRmiTransaction::WriteBusAddress(uint16_t busAddress) {
    // Having nothing to send is a success, so callers can queue this without first checking the
    // flags. No step is added in any case, so the numbering of reads and writes does not shift.
    if (!(flags_ & kRmiFlagBusAddressStep)) return ESuccess;
    const uint16_t bus = busAddress == eDefaultAddress ? defaultBusAddress_ : busAddress;
    if (bus == eDefaultAddress) return ESuccess;
    if (flags_ & kRmiFlagBusAddress16) return AppendFormat(kRoomBusAddress16, " bus-addr=%04x", bus);
    return AppendFormat(kRoomBusAddress8, " bus-addr=%02x", bus);
}

// Like the time-out and delay below, this adds text but no step; its place in the line is the
// order of the calls.
EError CTplxRmiTransaction::WaitOn(bool high) {
    return high ? AppendFormat(kRoomWaitOnHigh, " waitOn=%s", "attnHigh")
                : AppendFormat(kRoomWaitOnLow, " waitOn=%s", "attnLow");
}

EError CTplxRmiTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return AppendFormat(kRoomWaitOnTimeout, " waitOnTimeout=%u", milliseconds);
}

EError CTplxRmiTransaction::SetDelay(uint32_t delay) {
    return AppendFormat(kRoomDelay, " delay=%u", delay);
}

// Counts registers, not bytes, and is 0 until Execute fills it in. 0xFFFFFFFF marks a step number
// that was not queued, to tell it from a step that moved nothing.
uint32_t CTplxRmiTransaction::GetBytesRead(uint32_t step) {
    return step < steps_.size() ? steps_[step].unitsDone : 0xFFFFFFFFu;
}

uint8_t* CTplxRmiTransaction::GetData(uint32_t step) {
    return step < steps_.size() ? steps_[step].data : nullptr;
}

// The status of the last read answer copied. Writes, Setup and Begin leave it alone, so it can
// date from an earlier execution.
uint32_t CTplxRmiTransaction::GetStatusCode() {
    return lastStatus_;
}

// ---- execution ------------------------------------------------------------------

EError CTplxRmiTransaction::Execute() {
    if (!engine_) return EErrorInvalidParameter;
    if (!text_) return EErrorNotEnoughMem;
    // The queue survives execution, so the same line can be sent again; without this reset a
    // failed repeat would show the previous counts.
    for (Step& step : steps_) step.unitsDone = 0;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, 1, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent = engine_->SendCmdAndGetResponse(&reply, 1, text_.get(), kTamarindRmi, timeoutMs_);
    if (!reply) return sent;
    // Also guards the cast in DistributeReply, which takes the reply to be an rmi container
    // without checking again.
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer())
        return engine_->CheckTransactionResponse(*reply, "<rmi>");
    // An error on any element marks the whole reply, so the request itself
    // failed; the steps before the failing element still get their data.
    const EError walked = DistributeReply(*reply);
    // A reply that does not fit the steps may be a stray line, the real one still to come.
    if (walked != ESuccess) engine_->GiveBackReply();
    // Only when the request itself succeeded does the outcome of the walk decide the result.
    if (sent == ESuccess) return walked;
    // The bridge's error wins over anything the walk found.
    return engine_->CheckTransactionResponse(*reply, "<rmi>");
}

// Copies one read answer into its step's buffer and returns false when the size is not the one
// requested. The bytes that did arrive are still delivered and counted.
bool CTplxRmiTransaction::CopyRead(const MResponseTamarind& element, Step& step) {
    const auto& read = static_cast<const CRespRead&>(element);
    lastStatus_ = read.GetStatus();
    const std::vector<uint8_t>& bytes = read.GetData();
    if (bytes.size() != step.requestedBytes) {
        Fail(EErrorResponsePacket, kByteCountText);
        DebugPrint("CTplxRmiTransaction::Execute() = %u, %s\n", static_cast<unsigned>(EErrorResponsePacket),
                   kByteCountText);
    }
    // Never more than the caller queued room for.
    size_t length = std::min<size_t>(bytes.size(), step.requestedBytes);
    // Fewer bytes than asked for is a failed read, never one padded out; more
    // is another line's answer (a stray, or a longer read's late reply).
    const bool complete = bytes.size() == step.requestedBytes;
    if (step.data8) {
        // A read of 0 registers may carry a null buffer, which memcpy must not be given even for a
        // length of 0.
        if (length > 0) std::memcpy(step.data, bytes.data(), length);
        step.unitsDone = static_cast<uint32_t>(length);
        return complete;
    }
    // With 5 bytes received, 4 are used and 2 words are reported.
    length &= ~size_t{1};  // an odd last byte is no word
    for (size_t i = 0; i < length; i += 2) {
        // The reverse of Write2's order: 12 34 from the bridge is stored as 34 12.
        step.data[i] = bytes[i + 1];
        step.data[i + 1] = bytes[i];
    }
    step.unitsDone = static_cast<uint32_t>(length / 2);
    return complete;
}

// Works in two passes: the first pairs elements with steps and refuses a reply of the wrong shape,
// the second copies data and counts. Elements that end the walk early are judged last, after the
// answers before them are delivered.
EError CTplxRmiTransaction::DistributeReply(const MResponseTamarind& reply) {
    const auto& rmi = static_cast<const CResponseContainerElement&>(reply);
    const uint32_t count = rmi.GetChildCount();
    if (count == 0) {
        // A read whose data never came must not pass for one that read zeros.
        for (const Step& step : steps_) {
            if (step.isRead) {
                Fail(EErrorNoElements, kMissingElementText);
                return EErrorNoElements;
            }
        }
        return ESuccess;
    }

    // First match every element to its step, so that a reply that does not fit
    // the queued steps (more answers than steps, or a read answer for a write)
    // is refused before any caller buffer is touched.
    struct Answer {
        size_t step;
        const MResponseTamarind* element;  // the rd or wr that closes the step
    };
    std::vector<Answer> answers;
    // Limited by the queued steps, so a large child count in the reply does not lead to a large
    // allocation.
    answers.reserve(std::min<size_t>(count, steps_.size() + 1));
    const MResponseTamarind* stopper = nullptr;  // an element that ends the walk
    bool missing = false;
    size_t next = 0;
    // The body advances i, as a read may use two elements. For an addressed read followed by a
    // write, the reply wr, rd, wr moves i through 0, 2, 3 and next through 0, 1, 2.
    for (uint32_t i = 0; i < count && !stopper && !missing;) {
        const MResponseTamarind* element = rmi.GetChild(i);
        if (!element) {
            missing = true;
            break;
        }
        // Neither kind of answer, so no step can be matched to it; it is kept for the verdict
        // after the earlier steps have their data.
        if (!IsRead(element) && !IsWrite(element)) {
            stopper = element;
            break;
        }
        if (next >= steps_.size()) {
            Fail(EErrorResponsePacket, "More nested response elements than transaction steps");
            return EErrorResponsePacket;
        }
        const Step& step = steps_[next];
        if (step.isRead) {
            if (IsWrite(element)) {
                // The address write of a read: the rd must follow.
                const MResponseTamarind* following = rmi.GetChild(i + 1);
                if (IsRead(following)) {
                    answers.push_back({next++, following});
                    i += 2;
                    continue;
                }
                if (!following) {
                    // The read's data never came: answered below as a missing element.
                    missing = true;
                    break;
                }
                // Something other than data followed the address write, so the read stays
                // unanswered and this element supplies the verdict.
                if (!IsWrite(following)) {
                    stopper = following;
                    break;
                }
                Fail(EErrorResponsePacket, "Write element in reply to a read step");
                return EErrorResponsePacket;
            }
            // An rd with no wr before it, as for a read that sent no address.
            answers.push_back({next++, element});
            ++i;
        } else {
            if (IsRead(element)) {
                Fail(EErrorResponsePacket, "Read element in reply to a write step");
                return EErrorResponsePacket;
            }
            answers.push_back({next++, element});
            ++i;
        }
    }

    EError result = ESuccess;
    for (const Answer& answer : answers) {
        Step& step = steps_[answer.step];
        if (step.isRead) {
            // A short answer that carries its own error is left to the check below, whose verdict
            // is more specific than a size mismatch.
            if (!CopyRead(*answer.element, step) && answer.element->GetErrorCode() == 0) {
                // Kept as the engine's text by CopyRead; the walk goes on for the other steps.
                result = EErrorResponsePacket;
            }
        } else {
            const uint32_t written = static_cast<const CRespWrite*>(answer.element)->GetCount();
            // Tested before the subtraction, which is unsigned and would wrap to a huge count.
            if (written < step.addressBytes) {
                Fail(EErrorResponsePacket, "Write count smaller than the register address");
                result = EErrorResponsePacket;
                step.unitsDone = 0;
            } else {
                // With a 16-bit address, a count of 6 leaves 4 data bytes, or 2 registers of
                // 16-bit data.
                const uint32_t bytes = written - step.addressBytes;
                step.unitsDone = step.data8 ? bytes : bytes / 2;
            }
        }
        // Checked after the copy, so the failing step keeps what it received, while the answers
        // after it are not delivered.
        if (answer.element->GetErrorCode() != 0)
            return engine_->CheckTransactionResponse(*answer.element, "<rmi>");
    }
    // Comes before the missing-element test: a stopper also leaves steps unanswered, but it says
    // why.
    if (stopper) return engine_->CheckTransactionResponse(*stopper, "<rmi>");
    if (missing || next < steps_.size()) {
        Fail(EErrorNoElements, kMissingElementText);
        return EErrorNoElements;
    }
    return result;
}

// Tests a bus address by reading one register through it on a transaction of its own. The byte
// read is dropped; only the result code matters.
EError ProbeBusAddress(CAPI* engine, uint16_t target, uint16_t busAddress, uint32_t timeoutMs) {
    constexpr uint32_t kProbeFlags = 0x80000006;  // bus-address step, 8-bit addresses and data
    constexpr uint8_t kProbeRegister = 0xFD;
    CTplxRmiTransaction probe(engine, kProbeFlags, target, timeoutMs);
    uint8_t byte = 0;
    // The constructor has already begun the line but could not return a failure; beginning again
    // yields a result to check.
    EError rc = probe.Begin();
    if (rc == ESuccess) rc = probe.WriteBusAddress(busAddress);
    // The bus address must be queued before this, as the read ignores its last argument.
    if (rc == ESuccess) rc = probe.Read(&byte, 1, kProbeRegister, 0);
    if (rc != ESuccess) return rc;
    return probe.Execute();
}
