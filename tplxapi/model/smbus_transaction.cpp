/*
 * Splits register reads and writes into SMBus blocks of at most 32 bytes, each reached through one
 * of the engine's eight command codes. In the shared core, BeginSmbus starts a line, SmbusRead and
 * SmbusWrite queue set-ups and transfers, SmbusExecute sends the line, and WalkSmbusReply matches
 * the reply's elements in order against steps_. The command table belongs to the engine and is
 * shared, so the core notes which mappings a line uses and withdraws them when the line is dropped
 * or fails. The two transaction classes adapt this core to their interfaces.
 */
#include "tplxapi/model/smbus_transaction.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "tplxapi/engine/capi.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/model/smbus_command_table.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/reply/nested_steps.h"

namespace {

constexpr uint16_t kNoSmbusAddress = 0xFFFF;
// Marks an operation of zero bytes, which has no step to look its count up in.
constexpr uint32_t kNoStep = 0xFFFFFFFFu;
constexpr uint8_t kSetupFlag = 0x80;
constexpr uint8_t kSetupKind = 4;  // the device's "map a register block" request
// The most a chunk adds to the line: " wr=" and a six-byte set-up, " wr=" and a
// code, " rd=33" (a write chunk adds its two data digits per byte on top).
constexpr uint64_t kLinePerChunk = 4 + 2 * 6 + 4 + 2 * 2 + 6;

// Rounds up, so 33 bytes need 2 chunks and 0 bytes need none. The sum is made in 64 bits because a
// count near the 32-bit limit would wrap.
uint64_t ChunksOf(uint32_t count) {
    return (uint64_t{count} + SmbusTransactionCore::kChunkBytes - 1) / SmbusTransactionCore::kChunkBytes;
}

}  // namespace

// ---- shared algorithms ------------------------------------------------------------

SmbusTransactionCore::SmbusTransactionCore(CAPI* engine, uint32_t flags, uint16_t target, uint16_t busAddress,
                                           uint32_t timeoutMs)
    : CTplxStreamBasedTargetTransaction(engine, flags, target, busAddress, timeoutMs) {
    // Without an engine the table stays null, and mapping a block then fails with
    // EErrorNotEnoughMem.
    table_ = engine_ ? engine_->SmbusCommands() : nullptr;
}

// A line destroyed before it was confirmed may have claimed codes the device never learned, so
// those are withdrawn from the shared table.
SmbusTransactionCore::~SmbusTransactionCore() {
    ForgetLineMappings(false);
}

// Also resets the default register to "none", so a default meant to last has to be set after this
// call.
void SmbusTransactionCore::LoadCommandTable() {
    table_ = engine_ ? engine_->SmbusCommands() : nullptr;
    defaultRegister_ = kNoSmbusAddress;
}

// With all false, only mappings this line made and has not had confirmed are withdrawn; with all
// true, those it merely reused go too. Forget compares address and length, so a code that has
// since been mapped to another block is left alone.
void SmbusTransactionCore::ForgetLineMappings(bool all) {
    if (table_) {
        for (const LineMapping& mapping : lineMappings_) {
            if (all || mapping.isNew) table_->Forget(mapping.code, mapping.address, mapping.length);
        }
    }
    lineMappings_.clear();
}

EError SmbusTransactionCore::BeginSmbus() {
    // Set-ups of a line that was never sent must not be taken as known to the device.
    ForgetLineMappings(false);
    // The operations refer to steps of the old line, so they go with it.
    operations_.clear();
    return CTplxStreamBasedTargetTransaction::Begin();
}

// Ties the operation to the step queued last, which is where WalkSmbusReply leaves the total of
// all its chunks.
EError SmbusTransactionCore::AddOperation(uint8_t* data) {
    try {
        operations_.push_back(
            Operation{steps_.empty() ? kNoStep : static_cast<uint32_t>(steps_.size() - 1), data});
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// Gets a code for the next block of at most 32 bytes and queues its set-up if the mapping is new.
// The set-up holds the code with bit 7 set, the request kind, the address low byte first, the
// length and a zero. Code 2 mapped to 32 bytes at 0x0123 gives 82 04 23 01 20 00.
EError SmbusTransactionCore::MapSmbusCommand(uint8_t* code, uint32_t* chunk, uint32_t remaining,
                                             uint16_t address) {
    if (!table_) return EErrorNotEnoughMem;
    *chunk = std::min(remaining, kChunkBytes);
    // Keyed by the length the set-up really maps: a code mapped for another
    // chunk length would return the wrong number of bytes.
    const SmbusCommandTable::Mapping mapping = table_->Map(address, *chunk);
    *code = mapping.code;
    // Noted before the set-up is queued, so that a failure further on can still withdraw the
    // mapping.
    try {
        lineMappings_.push_back(LineMapping{mapping.code, address, *chunk, mapping.isNew});
    } catch (const std::bad_alloc&) {
        // The mapping did not get into lineMappings_, so nothing later would withdraw it; it has
        // to go now.
        if (mapping.isNew) table_->Forget(mapping.code, address, *chunk);
        return EErrorNotEnoughMem;
    }
    if (!mapping.isNew) return ESuccess;
    const uint8_t setup[kSetupBytes] = {static_cast<uint8_t>(mapping.code | kSetupFlag),
                                        kSetupKind,
                                        static_cast<uint8_t>(address & 0xFF),
                                        static_cast<uint8_t>(address >> 8),
                                        static_cast<uint8_t>(*chunk),
                                        0};
    // The base class is named outright because a derived class overrides WriteRaw with SmbusWrite,
    // and a plain virtual call would come back here.
    const EError result = CTplxStreamBasedTargetTransaction::WriteRaw(setup, kSetupBytes);
    if (result != ESuccess) return result;
    steps_.back().data = nullptr;  // the bytes above do not outlive this call
    // The flag makes the reply walk check this write's byte count and keep it out of the caller's
    // write total.
    steps_.back().flags |= kStepSmbusSetup;
    return ESuccess;
}

// Queues a read as a series of blocks. A failure midway leaves the blocks queued so far in the
// line, so the line should be begun again rather than sent.
EError SmbusTransactionCore::SmbusRead(uint8_t* data, uint32_t count, uint16_t address, uint16_t busAddress) {
    if (!data && count > 0) return EErrorNullData;
    // Checked before anything is queued or mapped, on the assumption that each chunk needs a
    // set-up. A read of 100 bytes takes 4 chunks, counted at 30 characters each, or 120 in all.
    if (ChunksOf(count) * kLinePerChunk > kMaxLineBytes) return EErrorApplicationBufferOverflow;
    // An access without an address starts at the default register, which is not moved on by
    // earlier accesses.
    if (address == kNoSmbusAddress) address = defaultRegister_;
    EError result = ESuccess;
    if (busAddress != kNoSmbusAddress) {
        result = CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress);
        if (result != ESuccess) return result;
    }
    if (count == 0) {
        // Nothing to transfer, but the operation keeps its number.
        try {
            operations_.push_back(Operation{kNoStep, data});
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        return ESuccess;
    }
    uint32_t remaining = count;
    uint8_t* position = data;
    // Each round queues the set-up if one is due, the write of the code and the read of the block.
    // A read of 40 bytes at 0x0100 becomes 32 bytes at 0x0100 and 8 bytes at 0x0120.
    while (remaining > 0) {
        uint8_t code = 0;
        uint32_t chunk = 0;
        result = MapSmbusCommand(&code, &chunk, remaining, address);
        if (result != ESuccess) return result;
        result = CTplxStreamBasedTargetTransaction::WriteRaw(&code, 1);
        if (result != ESuccess) return result;
        // The code is a local variable of this round, so the step must not keep a pointer to it.
        steps_.back().data = nullptr;
        steps_.back().isAddress = true;  // the code write of the read that follows
        // The bridge returns the SMBus byte count before the data.
        result = CTplxStreamBasedTargetTransaction::ReadRaw(position, chunk + 1);
        if (result != ESuccess) return result;
        remaining -= chunk;
        address = static_cast<uint16_t>(address + chunk);
        // Moves on by the data bytes alone; the count byte in front of them is dropped by
        // WalkSmbusReply and never reaches the caller's buffer.
        position += chunk;
        if (remaining == 0) {
            // Tells the walk to store the operation's total here and start again from 0; without
            // the flag, the bytes of this read would be added to the next one's.
            steps_.back().flags |= kStepSmbusLastRead;
            result = AddOperation(data);
            if (result != ESuccess) return result;
        }
    }
    return ESuccess;
}

// Queues a write block by block like SmbusRead, except that code, length and data travel in one
// write.
EError SmbusTransactionCore::SmbusWrite(const uint8_t* data, uint32_t count, uint16_t address,
                                        uint16_t busAddress) {
    if (!data && count > 0) return EErrorNullData;
    // Data bytes are part of the line here, at two hex digits each. A write of 100 bytes is
    // counted as 4 * 30 + 200 = 320 characters.
    if (ChunksOf(count) * kLinePerChunk + 2 * uint64_t{count} > kMaxLineBytes)
        return EErrorApplicationBufferOverflow;
    if (address == kNoSmbusAddress) address = defaultRegister_;
    EError result = ESuccess;
    if (busAddress != kNoSmbusAddress) {
        result = CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress);
        if (result != ESuccess) return result;
    }
    if (count == 0) {
        try {
            // The const is cast away only so the pointer can be handed back as the operation's
            // data; the reply walk writes through read steps alone.
            operations_.push_back(Operation{kNoStep, const_cast<uint8_t*>(data)});
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        return ESuccess;
    }
    uint32_t remaining = count;
    const uint8_t* position = data;
    while (remaining > 0) {
        uint8_t code = 0;
        uint32_t chunk = 0;
        result = MapSmbusCommand(&code, &chunk, remaining, address);
        if (result != ESuccess) return result;
        // An SMBus block write sends the code, then the number of data bytes, then the data.
        const uint8_t head[2] = {code, static_cast<uint8_t>(chunk)};
        result = CTplxStreamBasedTargetTransaction::WriteRaw(head, 2);
        if (result != ESuccess) return result;
        // Points the step at the caller's bytes for this chunk instead of the local head array,
        // which is gone after this round.
        steps_.back().data = const_cast<uint8_t*>(position);
        // The data joins the write just opened, so the reply has a single element for head and
        // data. That is why the walk takes 2 off its count.
        result = AppendBytes(position, chunk);
        if (result != ESuccess) return result;
        remaining -= chunk;
        address = static_cast<uint16_t>(address + chunk);
        position += chunk;
        if (remaining == 0) {
            // Works as for reads: the last chunk's step receives the total of the whole write.
            steps_.back().flags |= kStepSmbusLastWrite;
            result = AddOperation(const_cast<uint8_t*>(data));
            if (result != ESuccess) return result;
        }
    }
    return ESuccess;
}

// Sends the queued line, judges the reply and then settles the line's mappings. On success they
// count as known to the device; on failure, including a missing reply, they are withdrawn.
EError SmbusTransactionCore::SmbusExecute() {
    if (!engine_) return EErrorInvalidParameter;
    if (!buffer_) return EErrorNotEnoughMem;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, requestFlags_, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent =
        engine_->SendCmdAndGetResponse(&reply, requestFlags_, buffer_.get(), kTamarindRmi, timeoutMs_);
    // Stands as the result if no reply came; otherwise the verdict on the reply replaces it.
    EError result = sent;
    if (reply) {
        // Without an rmi container there are no child elements to match against steps, so the
        // reply is judged as one element.
        if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer()) {
            result = CheckElement(*reply, Recorder::kTransaction);
        } else {
            result = WalkSmbusReply(*reply, Recorder::kTransaction);
            // An error on the reply itself is never reported as success.
            if (result == ESuccess && sent != ESuccess) result = CheckElement(*reply, Recorder::kTransaction);
        }
        // A reply that does not fit the steps may be a stray line, the real one still to come.
        if (result != ESuccess) engine_->GiveBackReply();
    }
    if (result != ESuccess) {
        // Whether the device holds the line's mappings is unknown now: map again.
        ForgetLineMappings(true);
    } else {
        // Sent and confirmed: they stay, whatever happens to this line later.
        for (LineMapping& mapping : lineMappings_) mapping.isNew = false;
    }
    return result;
}

// Goes through the reply's elements and the queued steps side by side, copying read data to the
// callers' buffers and leaving byte counts in the steps. It stops at the first failure, and what
// was stored before that stays. The recorder tells where an error text is to be kept.
EError SmbusTransactionCore::WalkSmbusReply(const MResponseTamarind& reply, Recorder recorder) {
    const auto& rmi = static_cast<const CResponseContainerElement&>(reply);
    // The walk can end early, and steps it did not reach must report 0 instead of a count from an
    // earlier reply.
    for (Step& step : steps_) step.resultCount = 0;
    // Both totals run across the chunks of one operation and are set back to 0 at its last chunk.
    uint32_t readTotal = 0;
    uint32_t writeTotal = 0;
    size_t cursor = 0;
    const uint32_t count = rmi.GetChildCount();
    for (uint32_t i = 0; i < count; ++i, ++cursor) {
        const MResponseTamarind* element = rmi.GetChild(i);
        // An element that is neither a read nor a write belongs to no step, so it ends the walk
        // with its own verdict.
        if (!IsRead(element) && !IsWrite(element)) return CheckElement(*element, recorder);
        // The peer decides how many elements come: one beyond the queued steps
        // has no step and no buffer to go to.
        if (cursor >= steps_.size()) {
            Record(recorder, EErrorNoElements, kMissingElementText);
            return EErrorNoElements;
        }
        Step& step = steps_[cursor];
        if (IsWrite(element)) {
            // A write where a read was queued means reply and line are out of step, and matching
            // further elements would put data in the wrong buffers.
            if (step.isRead) {
                Record(recorder, EErrorResponsePacket, kMismatchText);
                return EErrorResponsePacket;
            }
            const uint32_t written = static_cast<const CRespWrite*>(element)->GetCount();
            // This raw count stays for set-ups and code writes; for data chunks it is replaced
            // below.
            step.resultCount = written;
            if (step.flags & kStepSmbusSetup) {
                // A set-up that did not go through whole leaves the code unmapped.
                if (written != step.requested) {
                    Record(recorder, EErrorResponsePacket, kByteCountText);
                    return EErrorResponsePacket;
                }
                if (element->GetErrorCode() != 0) return CheckElement(*element, recorder);
                continue;
            }
            if (step.isAddress) {
                // The code write of a read: the rd comes next.
                if (element->GetErrorCode() != 0) return CheckElement(*element, recorder);
                continue;
            }
            // A data chunk: the count includes the code and the length byte.
            writeTotal += written > 2 ? written - 2 : 0;
            // A write of 40 bytes comes back as 34 and 10. Less 2 each, the first step gets 32 and
            // the last one the total of 40.
            if (step.flags & kStepSmbusLastWrite) {
                step.resultCount = writeTotal;
                writeTotal = 0;
            } else {
                step.resultCount = written > 2 ? written - 2 : 0;
            }
            // Checked after the count is stored, so a failed write still reports how many bytes
            // were confirmed.
            if (element->GetErrorCode() != 0) return CheckElement(*element, recorder);
            continue;
        }
        // An rd element: the SMBus byte count, then the data.
        if (!step.isRead) {
            Record(recorder, EErrorResponsePacket, kMismatchText);
            return EErrorResponsePacket;
        }
        const auto* read = static_cast<const CRespRead*>(element);
        // Each rd element overwrites the last one's status, so the final read of the line decides
        // what is left.
        statusCode_ = read->GetStatus();
        const std::vector<uint8_t>& bytes = read->GetData();
        // A chunk of another length is no answer to this read (a stray line, or
        // another read's late reply): it fails, and the link is out of step.
        const bool whole = bytes.size() == step.requested;
        if (!whole) {
            Record(recorder, EErrorResponsePacket, kByteCountText);
            // The engine's text too: a register read reports it to its caller.
            if (recorder == Recorder::kTransaction && engine_) engine_->SetLastError(EErrorResponsePacket, kByteCountText);
            if (recorder == Recorder::kTransaction)
                DebugPrint("Execute() = %u, %s\n", static_cast<unsigned>(EErrorResponsePacket),
                           kByteCountText);
        }
        // Limited by what came and by what was asked, so a longer answer cannot run past the
        // caller's buffer. For a chunk of 32 bytes, 33 were requested; the count byte in front is
        // skipped and 32 are copied.
        const size_t n = std::min<size_t>(bytes.size(), step.requested);
        const size_t copied = n > 0 ? n - 1 : 0;
        if (step.data) {
            // What did not come is left as the caller had it.
            if (copied > 0) std::memcpy(step.data, bytes.data() + 1, copied);
        }
        readTotal += static_cast<uint32_t>(copied);
        // Only the last chunk carries the operation's total; the ones before it keep their own
        // counts.
        if (step.flags & kStepSmbusLastRead) {
            step.resultCount = readTotal;
            readTotal = 0;
        } else {
            step.resultCount = static_cast<uint32_t>(copied);
        }
        if (element->GetErrorCode() != 0) return CheckElement(*element, recorder);
        // Comes after the element's own error code, which is the more telling reason and so is
        // returned first.
        if (!whole) return EErrorResponsePacket;
    }
    // A step without its element: a read whose data never came, or a set-up
    // or write nobody confirmed.
    if (cursor < steps_.size()) {
        Record(recorder, EErrorNoElements, kMissingElementText);
        return EErrorNoElements;
    }
    return ESuccess;
}

// Tells three cases apart: 0xFFFFFFFF for a number that was not queued, 0 for an operation of zero
// bytes, and otherwise the count the walk left in the operation's last step.
uint32_t SmbusTransactionCore::OperationCount(uint32_t operation) const {
    if (operation >= operations_.size()) return 0xFFFFFFFFu;
    const uint32_t step = operations_[operation].lastStep;
    if (step == kNoStep) return 0;
    return step < steps_.size() ? steps_[step].resultCount : 0xFFFFFFFFu;
}

// Returns the start of the caller's own buffer, not a copy, so it is valid only as long as that
// buffer is.
uint8_t* SmbusTransactionCore::OperationData(uint32_t operation) const {
    return operation < operations_.size() ? operations_[operation].data : nullptr;
}

// ---- the engine's transaction (kind 1) --------------------------------------------

CTplxStreamBasedSmbusTransaction::CTplxStreamBasedSmbusTransaction(CAPI* engine)
    : SmbusTransactionCore(engine, kFlags, 0, kNoSmbusAddress, 1000) {}

CTplxStreamBasedSmbusTransaction::CTplxStreamBasedSmbusTransaction(CAPI* engine, uint32_t flags,
                                                                   uint16_t target, uint16_t busAddress,
                                                                   uint32_t timeoutMs)
    : SmbusTransactionCore(engine, flags, target, busAddress, timeoutMs) {}

CTplxStreamBasedSmbusTransaction::~CTplxStreamBasedSmbusTransaction() = default;

// Replaces the defaults used by later accesses and starts a new line, which withdraws the
// unconfirmed mappings of the old one.
EError CTplxStreamBasedSmbusTransaction::Setup(uint32_t flags, uint16_t target, uint16_t busAddress,
                                               uint16_t defaultRegister, uint32_t timeoutMs) {
    flags_ = flags;
    target_ = target;
    defaultBusAddress_ = busAddress;
    defaultRegister_ = defaultRegister;
    timeoutMs_ = timeoutMs;
    return Begin();
}

EError CTplxStreamBasedSmbusTransaction::Begin() {
    return BeginSmbus();
}

EError CTplxStreamBasedSmbusTransaction::Read2(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                               uint16_t busAddress) {
    return SmbusRead(data, count, registerAddress, busAddress);
}

// Queues nothing, so the line built so far is unchanged. The same holds for Write3 and for the
// Read and Write overloads whose third argument has 8 bits.
EError CTplxStreamBasedSmbusTransaction::Read3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CTplxStreamBasedSmbusTransaction::Read(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CTplxStreamBasedSmbusTransaction::Write2(uint8_t* data, uint32_t count, uint16_t registerAddress,
                                                uint16_t busAddress) {
    return SmbusWrite(data, count, registerAddress, busAddress);
}

EError CTplxStreamBasedSmbusTransaction::Write3(uint8_t*, uint32_t, uint16_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CTplxStreamBasedSmbusTransaction::Write(uint8_t*, uint32_t, uint8_t, uint16_t) {
    return EErrorNotImplemented;
}

EError CTplxStreamBasedSmbusTransaction::WriteBusAddress(uint16_t busAddress) {
    return CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress);
}

EError CTplxStreamBasedSmbusTransaction::Execute() {
    return SmbusExecute();
}

uint32_t CTplxStreamBasedSmbusTransaction::GetBytesRead(uint32_t operation) {
    return OperationCount(operation);
}

uint8_t* CTplxStreamBasedSmbusTransaction::GetData(uint32_t operation) {
    return OperationData(operation);
}

// Fixed at 0 in this class, while the RMI4 protocol's transaction asks the base for its status.
uint32_t CTplxStreamBasedSmbusTransaction::GetStatusCode() {
    return 0;
}

EError CTplxStreamBasedSmbusTransaction::WaitOn(bool high) {
    return CTplxStreamBasedTargetTransaction::WaitOn(high);
}

EError CTplxStreamBasedSmbusTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(milliseconds);
}

EError CTplxStreamBasedSmbusTransaction::SetDelay(uint32_t delay) {
    return CTplxStreamBasedTargetTransaction::SetDelay(delay);
}

// Target, default bus address and timeout are left as they are.
void CTplxStreamBasedSmbusTransaction::SetDefaults() {
    flags_ = 0x80000000u;
    keyword_ = "rmi";
    defaultRegister_ = kNoSmbusAddress;
}

// This and the Read, ReadRaw, Write and WriteRaw overloads below lead the general calls into the
// SMBus splitting. The core therefore names the base class whenever it wants the plain versions.
EError CTplxStreamBasedSmbusTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                              uint16_t busAddress) {
    return SmbusRead(data, count, address, busAddress);
}

EError CTplxStreamBasedSmbusTransaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return SmbusRead(data, count, address, defaultBusAddress_);
}

// Raw does not mean unmapped here: the bytes are read from the default register through a command
// code.
EError CTplxStreamBasedSmbusTransaction::ReadRaw(uint8_t* data, uint32_t count) {
    return SmbusRead(data, count, kNoSmbusAddress, defaultBusAddress_);
}

EError CTplxStreamBasedSmbusTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                               uint16_t busAddress) {
    return SmbusWrite(data, count, address, busAddress);
}

EError CTplxStreamBasedSmbusTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return SmbusWrite(data, count, address, defaultBusAddress_);
}

EError CTplxStreamBasedSmbusTransaction::WriteRaw(const uint8_t* data, uint32_t count) {
    return SmbusWrite(data, count, kNoSmbusAddress, defaultBusAddress_);
}

uint32_t CTplxStreamBasedSmbusTransaction::GetResultCount(uint32_t operation) {
    return OperationCount(operation);
}

uint8_t* CTplxStreamBasedSmbusTransaction::GetResult(uint32_t operation) {
    return OperationData(operation);
}

// Accepted without effect, like the two methods below; no reply is read and the results of the
// last Execute stay.
EError CTplxStreamBasedSmbusTransaction::EnableAttnResponse(uint32_t) {
    return ESuccess;
}

EError CTplxStreamBasedSmbusTransaction::EnablePollResponse(int) {
    return ESuccess;
}

EError CTplxStreamBasedSmbusTransaction::ReadAutoResponse(uint32_t) {
    return ESuccess;
}

// ---- the RMI4-over-SMBus protocol's transaction -----------------------------------

CTplxStreamBasedRmi4SmbusTransaction::CTplxStreamBasedRmi4SmbusTransaction(CAPI* engine, uint16_t target,
                                                                           uint32_t timeoutMs,
                                                                           ITplxRmi4Protocol* protocol)
    : SmbusTransactionCore(engine, kFlags, target, kNoSmbusAddress, timeoutMs), protocol_(protocol) {
    // The core's constructor has already fetched the table; this call also sets the default
    // register to "none".
    LoadCommandTable();
}

CTplxStreamBasedRmi4SmbusTransaction::~CTplxStreamBasedRmi4SmbusTransaction() = default;

// The object must have been made with new, as NewRmi4SmbusTransaction does, and must not be used
// afterwards. Its destructor withdraws the line's unconfirmed mappings.
void CTplxStreamBasedRmi4SmbusTransaction::Destroy() {
    delete this;
}

void CTplxStreamBasedRmi4SmbusTransaction::LoadCommandTable() {
    SmbusTransactionCore::LoadCommandTable();
}

EError CTplxStreamBasedRmi4SmbusTransaction::Begin(uint32_t flags, uint16_t target, uint16_t busAddress,
                                                   uint16_t defaultRegister) {
    flags_ = flags;
    target_ = target;
    defaultBusAddress_ = busAddress;
    defaultRegister_ = defaultRegister;
    return Begin();
}

// The default register from an earlier Begin stays in force.
EError CTplxStreamBasedRmi4SmbusTransaction::Begin(uint16_t target, uint16_t busAddress) {
    target_ = target;
    defaultBusAddress_ = busAddress;
    return Begin();
}

EError CTplxStreamBasedRmi4SmbusTransaction::Begin(uint16_t target) {
    // Clears the default bus address as well, so accesses that name none write none.
    return Begin(target, kNoSmbusAddress);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Begin() {
    return BeginSmbus();
}

EError CTplxStreamBasedRmi4SmbusTransaction::Read(uint8_t* data, uint32_t count, uint16_t address,
                                                  uint16_t busAddress) {
    return SmbusRead(data, count, address, busAddress);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Read(uint8_t* data, uint32_t count, uint16_t address) {
    return SmbusRead(data, count, address, defaultBusAddress_);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Read(uint8_t* data, uint32_t count) {
    return SmbusRead(data, count, kNoSmbusAddress, defaultBusAddress_);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address,
                                                   uint16_t busAddress) {
    return SmbusWrite(data, count, address, busAddress);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Write(const uint8_t* data, uint32_t count, uint16_t address) {
    return SmbusWrite(data, count, address, defaultBusAddress_);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Write(const uint8_t* data, uint32_t count) {
    return SmbusWrite(data, count, kNoSmbusAddress, defaultBusAddress_);
}

EError CTplxStreamBasedRmi4SmbusTransaction::WriteBusAddress(uint16_t busAddress) {
    return CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress);
}

EError CTplxStreamBasedRmi4SmbusTransaction::Execute(uint32_t timeoutMs) {
    // Kept for later calls of Execute() too.
    timeoutMs_ = timeoutMs;
    return SmbusExecute();
}

EError CTplxStreamBasedRmi4SmbusTransaction::Execute() {
    return SmbusExecute();
}

uint32_t CTplxStreamBasedRmi4SmbusTransaction::GetResultCount(uint32_t operation) {
    return OperationCount(operation);
}

uint8_t* CTplxStreamBasedRmi4SmbusTransaction::GetResult(uint32_t operation) {
    return OperationData(operation);
}

// As both base classes declare these methods, this one and those below have to override them and
// pass the call on to the stream-based base.
const char* CTplxStreamBasedRmi4SmbusTransaction::GetLastErrorMsgString() {
    return CTplxStreamBasedTargetTransaction::GetLastErrorMsgString();
}

uint32_t CTplxStreamBasedRmi4SmbusTransaction::GetLastErrorCode() {
    return CTplxStreamBasedTargetTransaction::GetLastErrorCode();
}

uint32_t CTplxStreamBasedRmi4SmbusTransaction::GetStatusCode() {
    return CTplxStreamBasedTargetTransaction::GetStatusCode();
}

EError CTplxStreamBasedRmi4SmbusTransaction::WaitOn(bool high) {
    return CTplxStreamBasedTargetTransaction::WaitOn(high);
}

EError CTplxStreamBasedRmi4SmbusTransaction::SetWaitOnTimeout(uint32_t milliseconds) {
    return CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(milliseconds);
}

EError CTplxStreamBasedRmi4SmbusTransaction::SetDelay(uint32_t milliseconds) {
    return CTplxStreamBasedTargetTransaction::SetDelay(milliseconds);
}

EError CTplxStreamBasedRmi4SmbusTransaction::EnableAttnResponse(uint32_t mode) {
    return CTplxStreamBasedTargetTransaction::EnableAttnResponse(mode);
}

EError CTplxStreamBasedRmi4SmbusTransaction::EnablePollResponse(int interval) {
    return CTplxStreamBasedTargetTransaction::EnablePollResponse(interval);
}

EError CTplxStreamBasedRmi4SmbusTransaction::ReadAutoResponse(uint32_t timeoutMs) {
    // The base waits for the reply and hands it to ParseReply below.
    return CTplxStreamBasedTargetTransaction::ReadAutoResponse(timeoutMs);
}

// Judges a reply that arrives through ReadAutoResponse, so errors go to the engine's record
// instead of the transaction's. Null counts as success, and the line's mappings are neither
// confirmed nor withdrawn here.
EError CTplxStreamBasedRmi4SmbusTransaction::ParseReply(const MResponseTamarind* reply) {
    if (!reply) return ESuccess;
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer()) return CheckElement(*reply, Recorder::kEngine);
    return WalkSmbusReply(*reply, Recorder::kEngine);
}

// ---- factories ----------------------------------------------------------------------

ITplxRmi4Transaction* NewRmi4SmbusTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                              ITplxRmi4Protocol* protocol) {
    // Gives null when memory runs out instead of throwing, so callers have to check. The object is
    // released through Destroy.
    return new (std::nothrow) CTplxStreamBasedRmi4SmbusTransaction(engine, target, timeoutMs, protocol);
}

RmiTransactionPtr MakeSmbusEngineTransaction(CAPI* engine, bool useSetup, uint32_t flags, uint16_t target,
                                             uint16_t busAddress, uint32_t timeoutMs) {
    // Without set-up values, the transaction starts with target 0, no bus address and a timeout of
    // 1000 ms.
    if (!useSetup) return NewRmiTransaction<CTplxStreamBasedSmbusTransaction>(engine);
    return NewRmiTransaction<CTplxStreamBasedSmbusTransaction>(engine, flags, target, busAddress, timeoutMs);
}
