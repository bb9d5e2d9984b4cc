/*
 * Queues register reads, writes and control steps for a HID-over-I2C device behind a bridge, sends
 * them as command lines and matches the replies to the caller's data. Queueing a read or write
 * first starts the device, because the split into report-sized parts needs capacities learnt from
 * its descriptors. A run flattens the parts into refs_, BuildLine packs them into lines, and
 * WalkLine checks the reply against expects_; missing data reports are read again afterwards.
 * Set-up, operation and retry lines take turns in one command buffer, and transactions on one
 * device share its HidDeviceState under a recursive mutex.
 */
#include "tplxapi/model/hid/line_transaction.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/settings/registry.h"
#include "platform/threads/clock.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/lines/commands.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/reply/nested_steps.h"

namespace {

// Bytes go out and come back as they are (byte mode); the bus address as two digits.
constexpr uint32_t kFlags = kTargetFlagBusAddress | kTargetFlagAddress8 | kTargetFlagByteMode;
constexpr uint8_t kReportWrite = 0x09, kReportReadRequest = 0x0A, kReportData = 0x0B, kReportAttention = 0x0C;
constexpr uint8_t kReportMode = 0x0F;
constexpr uint8_t kUsageFirstFeature = 0x55, kUsageSecondFeature = 0xC5;
constexpr uint16_t kDescriptorRegister = 0x0020;
constexpr uint16_t kMinimumDescriptorLength = 21;
constexpr uint32_t kFirstFeatureBytes = 259;
constexpr uint32_t kSetupWaitTimeoutMs = 30000;
constexpr uint32_t kInputHeader = 4;  // length (2), report id, count
constexpr uint8_t kModeRmi = 2;

constexpr const char* kCommunicateText = "fail to communicate with device";
constexpr const char* kDescriptorText = "fail to read HID main descriptor";
constexpr const char* kReportDescriptorText = "fail to read HID report descriptor";
constexpr const char* kPowerText = "fail to set power";
constexpr const char* kResetText = "fail to set reset";
constexpr const char* kDummyReadText = "fail to do a dummy read to reset ATTN";
constexpr const char* kRmiModeText = "fail to enable RMI mode";

// Gives the vendor id a device must report to be accepted. A missing registry value, 0 or one
// above 0xFFFF falls back to 0x1209; without the upper bound the cast would turn 0x10000 into 0.
uint16_t MakerVendorId() {
    const auto value = platform::RegistryReadDword(kTplxRegistryKey, "MakerVendorId");
    if (value && *value != 0 && *value <= 0xFFFF) return static_cast<uint16_t>(*value);
    return 0x1209;
}

void PutLe16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

bool AtLeast(const command_lines::BridgeFacts& bridge, uint32_t major, uint32_t minor) {
    return bridge.firmwareMajor > major || (bridge.firmwareMajor == major && bridge.firmwareMinor >= minor);
}

// Base64 text decodes in whole groups of three bytes: a padded answer carries up to two zero bytes
// more than the bridge read.
size_t Delivered(const CRespRead& read, size_t expected) {
    // Four expected bytes travel as two groups and decode to six; the two extra are ignored. A
    // larger excess is not padding, so the real size goes back for the caller to judge.
    const size_t size = read.GetData().size();
    if (read.IsBase64() && size > expected && size - expected <= 2) return expected;
    return size;
}

bool RetryableBusError(uint32_t code) {
    return code == EErrorAckNotDetected || code == EErrorPhysicalAddressFailure || code == EErrorIoWaitOnTimeout;
}

}  // namespace

// The firmware decides how many steps one line may hold: bridge type 17 takes 108 from 2.61 on and
// 52 before. AppendPart counts against this limit, which is separate from the character limit in
// EnsureSpace.
CTplxHidLineTransaction::CTplxHidLineTransaction(CAPI* engine, uint16_t target, uint32_t timeoutMs,
                                                 WaitRule rule, const char* constructName)
    : CTplxStreamBasedTargetTransaction(engine, kFlags, target, timeoutMs), rule_(rule) {
    keyword_ = "rmi";
    secondKeyword_ = "tr";
    replyClass_ = "CRespReg";
    requestFlags_ = 1;
    const tIdentify* identify = engine ? engine->GetCachedIdentify() : nullptr;
    const command_lines::BridgeFacts bridge = command_lines::FactsOf(identify);
    if (bridge.type == 17) {
        maxFields_ = AtLeast(bridge, 2, 61) ? 108 : 52;
    } else if (bridge.type == 18) {
        maxFields_ = AtLeast(bridge, 1, 21) ? 108 : 52;
    } else if (TraceOn(kTraceFailures)) {
        // A bridge of a type not known to carry HID gets the smaller line, and the trace says so.
        const std::string serial = std::to_string(identify ? identify->serialNumber : 0);
        TraceError(serial.c_str(), EErrorGeneralError, constructName);
    }
}

// Checks that room more characters fit the line, in 64 bits so that a huge room cannot wrap. A
// full line must keep giving EErrorNotEnoughMem, because BuildLine takes that code as the sign to
// carry the part over to the next line.
EError CTplxHidLineTransaction::EnsureSpace(uint32_t room) {
    if (!buffer_) return EErrorNotEnoughMem;
    if (used_ >= size_) return EErrorApplicationBufferOverflow;
    // One character stays for the terminator.
    if (uint64_t{used_} + room + 1 > std::min<uint32_t>(size_, kCommandBytes)) return EErrorNotEnoughMem;
    return ESuccess;
}

void CTplxHidLineTransaction::Fail(uint32_t code, const char* text) {
    errorCode_ = code;
    errorText_ = text;
}

// ---- set-up ---------------------------------------------------------------------

EError CTplxHidLineTransaction::SetupLine(bool withBus, const std::vector<uint8_t>& write, uint8_t* read,
                                          uint32_t readCount) {
    // Sends one line of its own and waits for the answer: bus address, write and read, in that
    // order. An empty write or a null read leaves that step out. It replaces the line in the
    // buffer, so it must not run while an operation line is being built.
    EError rc = CTplxStreamBasedTargetTransaction::Begin();
    if (rc == ESuccess && withBus) rc = CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress_);
    if (rc == ESuccess && !write.empty()) rc = CTplxStreamBasedTargetTransaction::WriteRaw(write.data(),
                                                                                        static_cast<uint32_t>(write.size()));
    if (rc == ESuccess && read) rc = CTplxStreamBasedTargetTransaction::ReadRaw(read, readCount);
    if (rc != ESuccess) return rc;
    rc = CTplxStreamBasedTargetTransaction::Execute();
    if (rc != ESuccess) return rc;
    // The base walk zero-fills a short read; the device must send every byte asked for.
    if (read && steps_.back().resultCount != readCount) {
        Fail(EErrorResponsePacket, kByteCountText);
        return EErrorResponsePacket;
    }
    return ESuccess;
}

EError CTplxHidLineTransaction::ReadHidDescriptor() {
    HidDeviceState& s = State();
    const std::vector<uint8_t> reg{kDescriptorRegister & 0xFF, kDescriptorRegister >> 8};
    // The first read takes just the two length bytes, to refuse a descriptor that is too short
    // before the full 30 bytes are asked for. Parsing with length 2 leaves the other fields 0.
    EError rc = SetupLine(true, reg, s.rawDescriptor.data(), 2);
    if (rc == ESuccess) {
        s.descriptor = ParseHidI2cDescriptor(s.rawDescriptor.data(), 2);
        if (s.descriptor.descLength < kMinimumDescriptorLength) rc = EErrorHidDescriptorNotSupport;
    }
    if (rc == ESuccess) rc = SetupLine(true, reg, s.rawDescriptor.data(), kHidI2cDescriptorBytes);
    if (rc == ESuccess) {
        // Only the bytes the device declares count; the rest read as zero.
        const size_t valid = std::min<size_t>(s.descriptor.descLength, kHidI2cDescriptorBytes);
        // A declared length of 24 keeps the vendor id at offset 20 and the product id at 22, while
        // the version id at 24 stays 0.
        s.descriptor = ParseHidI2cDescriptor(s.rawDescriptor.data(), valid);
        if (s.descriptor.vendorId != MakerVendorId()) rc = EErrorHidVendorIDNotSupported;
    }
    if (rc != ESuccess) Fail(rc, kDescriptorText);
    return rc;
}

// Parses the report descriptor into the shared report table and derives how much register data one
// report carries. It takes register and length from s.descriptor, so ReadHidDescriptor must have
// succeeded first.
EError CTplxHidLineTransaction::ReadReportDescriptor() {
    HidDeviceState& s = State();
    const HidI2cDescriptor& d = s.descriptor;
    EError rc = ESuccess;
    try {
        // At least one byte, since data() of an empty vector may be null and SetupLine would take
        // that as no read.
        scratch_.assign(std::max<size_t>(d.reportDescLength, 1), 0);
    } catch (const std::bad_alloc&) {
        rc = EErrorNotEnoughMem;
    }
    if (rc == ESuccess)
        rc = SetupLine(true, {static_cast<uint8_t>(d.reportDescRegister & 0xFF),
                              static_cast<uint8_t>(d.reportDescRegister >> 8)},
                       scratch_.data(), d.reportDescLength);
    if (rc == ESuccess) {
        s.reports = ParseHidReportDescriptor(scratch_.data(), d.reportDescLength);
        if (!s.reports) rc = EErrorHidReportDescriptorNotSupport;
    }
    if (rc == ESuccess) {
        const HidReport* write = s.reports->FindReportById(kReportWrite);
        const HidReport* request = s.reports->FindReportById(kReportReadRequest);
        const HidReport* data = s.reports->FindReportById(kReportData);
        const HidReport* attention = s.reports->FindReportById(kReportAttention);
        rc = EErrorHidTargetReportIDNotSupport;
        if (write && request && data && attention) {
            // Sizes come from the device: a write report must hold its count, register and at
            // least two data bytes (the read request's register count), and fit the output
            // length with its id and length field; a data report must carry a byte of data.
            const uint32_t writeBytes = write->SizeInBits() / 8;
            const uint32_t dataBytes = data->SizeInBits() / 8;
            // A 60-byte write report needs an output length of at least 63 and leaves 57 data
            // bytes; a 60-byte data report with a maximum input of 60 gives min(59, 56) = 56. The
            // lower bound of 5 keeps writeCapacity at 2 or more, which SplitWrite and ReportBytes
            // need when they subtract 2.
            if (writeBytes >= 5 && writeBytes + 3 <= d.maxOutputLength && dataBytes >= 2 &&
                d.maxInputLength > kInputHeader) {
                s.writeCapacity = writeBytes - 3;
                s.readCapacity = std::min<uint32_t>(dataBytes - 1, d.maxInputLength - kInputHeader);
                rc = ESuccess;
            }
        }
    }
    if (rc != ESuccess) Fail(rc, kReportDescriptorText);
    return rc;
}

// Requests a feature report and reads count bytes into scratch_, overwriting what was there. A
// missing report counts as success, and a negative id is sent as 0.
EError CTplxHidLineTransaction::ReadFeature(const HidReport* report, uint32_t count) {
    if (!report) return ESuccess;
    const HidI2cDescriptor& d = State().descriptor;
    const uint32_t id = report->Id() < 0 ? 0 : static_cast<uint32_t>(report->Id()) & 0xFF;
    std::vector<uint8_t> write;
    PutLe16(write, d.commandRegister);
    // Report ids from 15 on take the escape form with the id in a byte of its own.
    if (id < 0x0F) {
        // The low four bits hold the id, and 0x0F there marks the escape form: id 5 gives 35 02,
        // id 0x20 gives 3F 02 20.
        write.push_back(static_cast<uint8_t>(0x30 | id));
        write.push_back(0x02);
    } else {
        write.push_back(0x3F);
        write.push_back(0x02);
        write.push_back(static_cast<uint8_t>(id));
    }
    PutLe16(write, d.dataRegister);
    try {
        scratch_.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return SetupLine(true, write, scratch_.data(), count);
}

// Starts the device at address and puts it into RMI mode. The order matters, since later steps use
// registers and sizes read by earlier ones. Once initialised is set, a further call repeats just
// the probe, the second feature read and the mode write. If the probe fails the previous address
// comes back; after a later failure the new one stays.
EError CTplxHidLineTransaction::InitDevice(uint8_t address) {
    if (!state_) return EErrorHidNotInitialized;
    HidDeviceState& s = State();
    std::lock_guard lock(s.mutex);
    const uint16_t previous = busAddress_;
    busAddress_ = address;
    uint8_t probe[2] = {};
    EError rc = SetupLine(true, {kDescriptorRegister & 0xFF, kDescriptorRegister >> 8}, probe, 2);
    if (rc != ESuccess) {
        busAddress_ = previous;
        Fail(rc, kCommunicateText);
        return rc;
    }
    const HidI2cDescriptor& d = s.descriptor;
    if (!s.initialised) {
        const command_lines::BridgeFacts bridge =
            command_lines::FactsOf(engine_ ? engine_->GetCachedIdentify() : nullptr);
        if (bridge.type == 18 || (bridge.type == 17 && AtLeast(bridge, 2, 49))) {
            // The bridge keeps the wait time-out; its answer changes nothing here.
            if (CTplxStreamBasedTargetTransaction::Begin() == ESuccess &&
                CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(kSetupWaitTimeoutMs) == ESuccess)
                CTplxStreamBasedTargetTransaction::Execute();
        }
        rc = ReadHidDescriptor();
        if (rc != ESuccess) return rc;
        // With a command register of 0x0022 the power command is 22 00 00 08; the reset below
        // changes just the last byte, giving 22 00 00 01.
        std::vector<uint8_t> command;
        PutLe16(command, d.commandRegister);
        command.push_back(0x00);
        command.push_back(0x08);
        rc = SetupLine(true, command, nullptr, 0);
        if (rc != ESuccess) {
            Fail(rc, kPowerText);
            return rc;
        }
        command.back() = 0x01;
        rc = SetupLine(true, command, nullptr, 0);
        if (rc != ESuccess) {
            Fail(rc, kResetText);
            return rc;
        }
        // The input is read once and dropped, to release the attention line after the reset.
        try {
            scratch_.assign(std::max<size_t>(d.maxInputLength, 1), 0);
        } catch (const std::bad_alloc&) {
            return EErrorNotEnoughMem;
        }
        rc = SetupLine(true, {static_cast<uint8_t>(d.inputRegister & 0xFF), static_cast<uint8_t>(d.inputRegister >> 8)},
                       scratch_.data(), d.maxInputLength);
        if (rc != ESuccess) {
            Fail(rc, kDummyReadText);
            return rc;
        }
        rc = ReadReportDescriptor();
        if (rc != ESuccess) return rc;
        // Optional feature reports: their answers are not looked at.
        ReadFeature(s.reports->FindReportByUsage(kUsageFirstFeature), kFirstFeatureBytes);
        // Set after the required one-time steps: a failure before this makes the next call start
        // again from the main descriptor.
        s.initialised = true;
    }
    if (const HidReport* second = s.reports ? s.reports->FindReportByUsage(kUsageSecondFeature) : nullptr)
        ReadFeature(second, second->SizeInBits() / 8 + 3);

    // Report id 0x0F does not fit the short form, hence 3F 03 0F. After the data register come the
    // length 04 00, which counts itself, the id and the mode. The line has no bus address step;
    // the probe at the top of this call has sent the address already.
    std::vector<uint8_t> mode;
    PutLe16(mode, d.commandRegister);
    mode.insert(mode.end(), {0x3F, 0x03, kReportMode});
    PutLe16(mode, d.dataRegister);
    mode.insert(mode.end(), {0x04, 0x00, kReportMode, kModeRmi});
    rc = SetupLine(false, mode, nullptr, 0);
    if (rc != ESuccess) {
        Fail(rc, kRmiModeText);
        return rc;
    }
    // Recorded after the mode write succeeded: queueing chooses report parts by rmiMode, and
    // transactions sharing the state take busAddress from here.
    s.rmiMode = true;
    s.busAddress = address;
    return ESuccess;
}

// Starts the device if that has not happened yet. A failed start is reported as
// EErrorHidNotInitialized whatever its cause; the failing step's own code and text stay in
// errorCode_ and errorText_ where it recorded them.
EError CTplxHidLineTransaction::EnsureInitialised(uint16_t busAddress) {
    if (!state_) return EErrorHidNotInitialized;
    if (State().initialised) {
        // A transaction sharing a started device speaks to it where it was started.
        if (busAddress_ == 0xFFFF) busAddress_ = State().busAddress;
        return ESuccess;
    }
    // The operation's own bus address when the transaction has none yet.
    const uint16_t bus = busAddress_ == 0xFFFF && busAddress != 0xFFFF ? busAddress : busAddress_;
    // A transaction still at 0xFFFF with an operation for 0x2C starts the device at 0x2C; one with
    // its own address uses that.
    return InitDevice(static_cast<uint8_t>(bus & 0xFF)) == ESuccess ? ESuccess : EErrorHidNotInitialized;
}

// ---- queueing -------------------------------------------------------------------

bool CTplxHidLineTransaction::WaitsForAttention() const {
    // Under kWaitFlag the result measured by ProbeAttention decides; otherwise the configured
    // attention mode does. state_ must be set.
    if (rule_ == WaitRule::kWaitFlag) return state_->waitForAttention;
    return state_->attentionMode == 1 || state_->attentionMode == 3;
}

void CTplxHidLineTransaction::SplitRead(Operation& op, bool raw) {
    if (op.length == 0 && !raw) return;
    if (raw) {
        op.parts.push_back(Part{kPartRawRead, op.registerAddress, op.length, 0, 0, false, 0, 0, 0});
        return;
    }
    // One data report carries at most the read capacity; the request asks for everything at once.
    const uint32_t capacity = std::max<uint32_t>(State().readCapacity, 1);
    // With a capacity of 56, a read of 100 bytes becomes 56 bytes at offset 0 and 44 at offset 56.
    // Only the first part has withRequest set, so one request is followed by two data reports.
    uint32_t offset = 0;
    do {
        const uint32_t chunk = std::min(capacity, op.length - offset);
        op.parts.push_back(Part{kPartReportRead, op.registerAddress, chunk, offset, op.length, offset == 0, 0, 0, 0});
        offset += chunk;
    } while (offset < op.length);
}

void CTplxHidLineTransaction::SplitWrite(Operation& op) {
    // Needs a capacity of at least 2, or capacity - 2 below would wrap; QueueWrite goes raw when
    // it is less. With a capacity of 57, a write of 130 bytes becomes 55 bytes in the long form,
    // whose total length takes the other two, then continuations of 57 and 18.
    const uint32_t capacity = State().writeCapacity;
    if (op.length == 0) return;
    if (op.length <= capacity) {
        op.parts.push_back(Part{kPartReportWrite, op.registerAddress, op.length, 0, 0, false, 0, 0, 0});
        return;
    }
    // Longer writes: a long-form first report, then continuation reports for the rest, so no
    // report exceeds the device's output length.
    uint32_t offset = std::min(op.length, capacity - 2);
    op.parts.push_back(Part{kPartReportWrite, op.registerAddress, offset, 0, 0, false, 1, 0, 0});
    while (offset < op.length) {
        const uint32_t chunk = std::min(capacity, op.length - offset);
        op.parts.push_back(Part{kPartReportWrite, op.registerAddress, chunk, offset, 0, false, 2, 0, 0});
        offset += chunk;
    }
}

// Queues a read without sending it. The pointer is kept, so the caller's buffer must live until
// the last run or automatic reply that fills it. Null is accepted for length 0, and bus address
// 0xFFFF means the transaction's own when the line is built.
EError CTplxHidLineTransaction::QueueRead(uint8_t* data, uint32_t length, uint16_t registerAddress,
                                          uint16_t busAddress, bool raw) {
    if (!data && length > 0) return EErrorNullData;
    if (length > kMaxWriteBytes) return EErrorNotEnoughMem;
    const EError rc = EnsureInitialised(busAddress);
    if (rc != ESuccess) return rc;
    std::lock_guard lock(State().mutex);
    try {
        Operation op{kOperationRead, registerAddress, length, data, {}, busAddress, {}};
        SplitRead(op, raw || !State().rmiMode);
        operations_.push_back(std::move(op));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

EError CTplxHidLineTransaction::QueueWrite(const uint8_t* data, uint32_t length, uint16_t registerAddress,
                                           uint16_t busAddress, bool raw) {
    if (!data && length > 0) return EErrorNullData;
    if (length > kMaxWriteBytes) return EErrorNotEnoughMem;
    const EError rc = EnsureInitialised(busAddress);
    if (rc != ESuccess) return rc;
    std::lock_guard lock(State().mutex);
    try {
        // Each write keeps its own copy: a later write or a second Execute never sees other bytes.
        Operation op{kOperationWrite, registerAddress, length, nullptr, {}, busAddress, {}};
        if (data) op.copy.assign(data, data + length);
        if (raw || !State().rmiMode || State().writeCapacity < 2)
            op.parts.push_back(Part{kPartRawWrite, registerAddress, length, 0, 0, false, 0, 0, 0});
        else
            SplitWrite(op);
        operations_.push_back(std::move(op));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

EError CTplxHidLineTransaction::QueueControl(PartType type, uint32_t value) {
    // The wait time-out is kept by the bridge, so it can be queued before the device is started;
    // the other control steps start it first.
    if (type != kPartWaitOnTimeout) {
        const EError rc = EnsureInitialised();
        if (rc != ESuccess) return rc;
    }
    try {
        Operation op{kOperationControl, kNoRegister, 0, nullptr, {}, 0xFFFF, {}};
        op.parts.push_back(Part{type, kNoRegister, 0, 0, value, false, 0, 0, 0});
        operations_.push_back(std::move(op));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// These lists must go together: refs_ holds indexes into operations_, while chunks_ and expects_
// hold indexes into refs_.
void CTplxHidLineTransaction::ClearOperations() {
    autoBuilt_ = false;
    operations_.clear();
    refs_.clear();
    expects_.clear();
    chunks_.clear();
    filled_ = 0;
    fields_ = 0;
}

// Changes the last queued operation too, with the address cut to eight bits. Earlier operations
// queued with 0xFFFF also follow, because AppendPart looks up busAddress_ when it builds the line;
// those with their own address keep it.
void CTplxHidLineTransaction::SetBusAddress(uint16_t busAddress) {
    busAddress_ = busAddress;
    if (!operations_.empty()) operations_.back().busAddress = busAddress & 0xFF;
}

// Adds up what the last run returned, counting read parts for a read and write parts for a write:
// a read split into 56 and 44 gives 100. Padding and register bytes are not included.
uint32_t CTplxHidLineTransaction::OperationBytes(uint32_t index) const {
    if (index >= operations_.size()) return 0;
    const Operation& op = operations_[index];
    uint32_t sum = 0;
    for (const Part& part : op.parts) {
        const bool writePart = part.type == kPartReportWrite || part.type == kPartRawWrite;
        if ((op.kind == kOperationWrite) == writePart) sum += part.returned;
    }
    return sum;
}

// A write gives the transaction's own copy, which lives as long as the queued operation; a read
// gives the caller's buffer.
uint8_t* CTplxHidLineTransaction::OperationData(uint32_t index) {
    if (index >= operations_.size()) return nullptr;
    Operation& op = operations_[index];
    return op.kind == kOperationWrite ? (op.copy.empty() ? nullptr : op.copy.data()) : op.data;
}

// Queues the mode change as a raw write to the command register, so it keeps its place among the
// operations around it. AppendPart puts the register in front, which gives the same layout as the
// mode write in InitDevice.
EError CTplxHidLineTransaction::QueueModeWrite(uint8_t mode) {
    if (!state_) return EErrorHidNotInitialized;
    const HidI2cDescriptor& d = State().descriptor;
    std::vector<uint8_t> bytes{0x3F, 0x03, kReportMode};
    PutLe16(bytes, d.dataRegister);
    bytes.insert(bytes.end(), {0x04, 0x00, kReportMode, mode});
    try {
        // Braces evaluate from left to right, so the size, 9 here, is taken before bytes is moved
        // from.
        Operation op{kOperationWrite, d.commandRegister, static_cast<uint32_t>(bytes.size()), nullptr,
                     std::move(bytes), 0xFFFF, {}};
        op.parts.push_back(Part{kPartRawWrite, d.commandRegister, op.length, 0, 0, false, 0, 0, 0});
        operations_.push_back(std::move(op));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

// The flag changes when the write is queued, not when it is sent: operations queued afterwards are
// already made for the new mode, while earlier ones keep their parts.
EError CTplxHidLineTransaction::SetRmiMode(bool on) {
    const EError rc = QueueModeWrite(on ? kModeRmi : 0);
    if (rc == ESuccess) State().rmiMode = on;
    return rc;
}

EError CTplxHidLineTransaction::SetHidMode(uint32_t mode) {
    if (mode > kModeRmi) return EErrorUnknownHidMode;
    const EError rc = QueueModeWrite(static_cast<uint8_t>(mode));
    if (rc == ESuccess) State().rmiMode = mode == kModeRmi;
    return rc;
}

// Finds out whether the device raises attention, by requesting one byte of register 0x00FF and
// waiting for it. Queued operations are dropped, except when attention mode 0 or a failed start
// ends the call early.
EError CTplxHidLineTransaction::ProbeAttention(bool initialise, bool setsWaitFlag) {
    if (!state_ || State().attentionMode == 0) return ESuccess;
    if (initialise && EnsureInitialised() != ESuccess) return EErrorHidNotInitialized;
    HidDeviceState& s = State();
    std::lock_guard lock(s.mutex);
    ClearOperations();
    const HidI2cDescriptor& d = s.descriptor;
    std::vector<uint8_t> request;
    PutLe16(request, d.outputRegister);
    PutLe16(request, d.maxOutputLength);
    request.insert(request.end(), {kReportReadRequest, 0x00, 0xFF, 0x00, 0x01, 0x00});
    // Without start-up the capacity may still be 0; the test keeps the subtraction from wrapping.
    request.resize(request.size() + (s.writeCapacity >= 2 ? s.writeCapacity - 2 : 0), 0);
    std::vector<uint8_t> input;
    PutLe16(input, d.inputRegister);
    try {
        scratch_.assign(std::max<size_t>(d.maxInputLength, 1), 0);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    EError rc = CTplxStreamBasedTargetTransaction::Begin();
    if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(request.data(), static_cast<uint32_t>(request.size()));
    if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WaitOn(false);
    if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(input.data(), static_cast<uint32_t>(input.size()));
    if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::ReadRaw(scratch_.data(), d.maxInputLength);
    if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::Execute();
    // A wait that ran out, or attention that is not configured, is an answer and not a failure:
    // the call succeeds, and the flag becomes false if setsWaitFlag is given. Other errors leave
    // the flag as it was.
    if (rc == ESuccess || rc == EErrorTimeout || rc == EErrorIoWaitOnTimeout || rc == EErrorAttentionNotConfigured) {
        if (setsWaitFlag) s.waitForAttention = rc == ESuccess;
        return ESuccess;
    }
    return rc;
}

// ---- building lines -------------------------------------------------------------

std::vector<uint8_t> CTplxHidLineTransaction::ReportBytes(const Operation& op, const Part& part) const {
    // Builds a write report or a read request: output register, maximum output length, report id,
    // count, register and payload. Either kind comes to 8 + writeCapacity bytes through zero
    // padding, so 65 for a capacity of 57.
    const HidDeviceState& s = *state_;
    const HidI2cDescriptor& d = s.descriptor;
    const uint16_t reg = part.registerAddress == kNoRegister ? defaultRegister_ : part.registerAddress;
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + s.writeCapacity);
    PutLe16(bytes, d.outputRegister);
    PutLe16(bytes, d.maxOutputLength);
    if (part.type == kPartReportRead) {
        bytes.insert(bytes.end(), {kReportReadRequest, 0x00});
        PutLe16(bytes, reg);
        PutLe16(bytes, part.value);
        bytes.resize(bytes.size() + s.writeCapacity - 2, 0);
        return bytes;
    }
    bytes.push_back(kReportWrite);
    // A count of 0 marks the long form, whose payload starts with the total length. For 130 bytes
    // at a capacity of 57 the first report has count 0, then 82 00 and 55 data bytes; the
    // continuations have counts 57 and 18 and the same register.
    bytes.push_back(part.form == 1 ? 0 : static_cast<uint8_t>(part.length));
    PutLe16(bytes, reg);
    const size_t payloadStart = bytes.size();
    if (part.form == 1) PutLe16(bytes, op.length);
    bytes.insert(bytes.end(), op.copy.begin() + part.offset, op.copy.begin() + part.offset + part.length);
    bytes.resize(payloadStart + s.writeCapacity, 0);
    return bytes;
}

// Adds the steps of one part to the current line and commits the step count if they all fit. On an
// error its expectations are removed here, but text and steps already written stay behind for
// BuildLine to roll back.
EError CTplxHidLineTransaction::AppendPart(const PartRef& ref, uint16_t* lineBus) {
    Operation& op = operations_[ref.operation];
    Part& part = op.parts[ref.part];
    const uint16_t bus = op.busAddress == 0xFFFF ? busAddress_ : op.busAddress;
    uint32_t fields = 0;
    EError rc = ESuccess;
    // Called before a step is written. With a limit of 108 and 106 steps in the line, a read that
    // needs a request, a wait and an input read fails on its third, at 109.
    auto count = [&](uint32_t n) {
        fields += n;
        return fields_ + fields <= maxFields_ ? ESuccess : EErrorNotEnoughMem;
    };
    if (bus != *lineBus && op.kind != kOperationControl) {
        rc = count(1);
        if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteBusAddress(bus);
        if (rc != ESuccess) return rc;
        *lineBus = bus;
    }
    const size_t firstExpect = expects_.size();
    // Reads and writes alone are recorded, in line order, because WalkLine pairs reply element i
    // with expectation i; bus address, wait and delay steps get no entry. The index comes from the
    // address of ref, so ref must be an element of refs_ and not a copy.
    auto expect = [&](bool read, uint32_t sent) {
        expects_.push_back(Expect{static_cast<size_t>(&ref - refs_.data()), read, sent});
    };
    switch (part.type) {
        case kPartReportWrite: {
            const std::vector<uint8_t> bytes = ReportBytes(op, part);
            rc = count(1);
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
            if (rc == ESuccess) expect(false, static_cast<uint32_t>(bytes.size()));
            break;
        }
        case kPartReportRead: {
            if (part.withRequest) {
                const std::vector<uint8_t> bytes = ReportBytes(op, part);
                rc = count(1);
                if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
                if (rc == ESuccess) expect(false, static_cast<uint32_t>(bytes.size()));
            }
            // Continuation parts wait as well, as each brings a data report of its own. The fixed
            // delay applies when attention is not waited for.
            if (rc == ESuccess && WaitsForAttention()) {
                rc = count(1);
                if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WaitOn(false);
            } else if (rc == ESuccess && state_->delayMs > 0) {
                rc = count(1);
                if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::SetDelay(state_->delayMs);
            }
            if (rc == ESuccess) rc = count(1);
            // The caller's data is taken from the reply by WalkLine, not from scratch_, which just
            // has to be large enough for the biggest part and its header.
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::ReadRaw(scratch_.data(), part.length + kInputHeader);
            if (rc == ESuccess) expect(true, 0);
            break;
        }
        case kPartRawRead: {
            const uint16_t reg = part.registerAddress;
            if (reg != kNoRegister) {
                const uint8_t address[2] = {static_cast<uint8_t>(reg & 0xFF), static_cast<uint8_t>(reg >> 8)};
                rc = count(1);
                if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(address, 2);
                if (rc == ESuccess) expect(false, 2);
            }
            if (rc == ESuccess) rc = count(1);
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::ReadRaw(scratch_.data(), part.length);
            if (rc == ESuccess) expect(true, 0);
            break;
        }
        case kPartRawWrite: {
            std::vector<uint8_t> bytes;
            // Register and data share one write step, which is why WalkLine takes two off the
            // written count.
            if (part.registerAddress != kNoRegister) PutLe16(bytes, part.registerAddress);
            bytes.insert(bytes.end(), op.copy.begin(), op.copy.end());
            rc = count(1);
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteRaw(bytes.data(), static_cast<uint32_t>(bytes.size()));
            if (rc == ESuccess) expect(false, static_cast<uint32_t>(bytes.size()));
            break;
        }
        case kPartWaitOn:
            rc = count(1);
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WaitOn(part.value != 0);
            break;
        case kPartWaitOnTimeout:
            rc = count(1);
            if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::SetWaitOnTimeout(part.value);
            break;
        case kPartDelay:
            rc = count(1);
            if (rc == ESuccess && part.value > 0) rc = CTplxStreamBasedTargetTransaction::SetDelay(part.value);
            break;
    }
    if (rc != ESuccess) {
        expects_.resize(firstExpect);
        return rc;
    }
    fields_ += fields;
    return ESuccess;
}

// Fills one line with as many parts as fit, from refs_[*next] on, and leaves *next at the first
// part not taken. *next must be below refs_.size(). A part is never cut, but the parts of one
// operation may land on different lines.
EError CTplxHidLineTransaction::BuildLine(size_t* next) {
    expects_.clear();
    fields_ = 0;
    EError rc = CTplxStreamBasedTargetTransaction::Begin();
    if (rc != ESuccess) return rc;
    const PartRef& first = refs_[*next];
    Operation& firstOp = operations_[first.operation];
    uint16_t lineBus = firstOp.busAddress == 0xFFFF ? busAddress_ : firstOp.busAddress;
    rc = CTplxStreamBasedTargetTransaction::WriteBusAddress(lineBus);
    if (rc != ESuccess) return rc;
    fields_ = 1;
    const size_t start = *next;
    while (*next < refs_.size()) {
        const uint32_t mark = used_;
        const size_t steps = steps_.size();
        const uint32_t fields = fields_;
        const uint16_t bus = lineBus;
        rc = AppendPart(refs_[*next], &lineBus);
        if (rc == ESuccess) {
            ++*next;
            continue;
        }
        // Take the part's text back; it starts the next line.
        used_ = mark;
        buffer_[used_] = '\0';
        steps_.resize(steps);
        fields_ = fields;
        lineBus = bus;
        // A full line is a normal end once it holds a part. If the first part does not fit an
        // otherwise empty line, a new line would not help, so the error goes to the caller instead
        // of looping.
        if (rc == EErrorNotEnoughMem && *next > start) return ESuccess;
        return rc;
    }
    return ESuccess;
}

// Hands a data report to the next part still waiting for one, whichever step it answered. If three
// reads bring data, attention, data, the second data report fills the second part and the third
// part is left for RetryMissingReads. The caller must have checked that size covers the four
// header bytes.
void CTplxHidLineTransaction::TakeReportRead(const std::vector<uint8_t>& bytes, size_t size, LineResult* result) {
    // bytes: the input register's length (2), report id, count, data. The length is the device's:
    // only bytes both it and the bridge delivered count.
    const uint32_t declared = static_cast<uint32_t>(bytes[0] | bytes[1] << 8);
    const uint32_t available = std::min<uint32_t>(declared, static_cast<uint32_t>(size));
    if (bytes[2] != kReportData || available < kInputHeader) {
        // The first miss decides the code. It is kept apart from result->code because the read can
        // still be repeated.
        if (result->missCode == 0)
            result->missCode = bytes[2] == kReportAttention ? EErrorResponsePacket : EErrorNoDataRead;
        return;
    }
    if (filled_ >= chunks_.size()) return;  // more data than asked for: nothing to fill
    const PartRef& ref = refs_[chunks_[filled_++]];
    Operation& op = operations_[ref.operation];
    Part& part = op.parts[ref.part];
    const uint32_t n = std::min(part.length, available - kInputHeader);
    if (op.data && n > 0) std::memcpy(op.data + part.offset, bytes.data() + kInputHeader, n);
    part.returned = n;
    // A short data report is an error and is not read again, since filled_ has already moved on;
    // the bytes that came are kept.
    if (n < part.length && result->code == ESuccess) {
        Fail(EErrorResponsePacket, kByteCountText);
        result->code = EErrorResponsePacket;
    }
}

// Compares the reply with expects_ element by element, storing data and returned counts, and stops
// at the first mismatch; a short data report is noted without ending the walk. The reply must be a
// container, which both callers check before the cast here.
CTplxHidLineTransaction::LineResult CTplxHidLineTransaction::WalkLine(const MResponseTamarind& reply) {
    LineResult result;
    const auto& rmi = static_cast<const CResponseContainerElement&>(reply);
    const HidI2cDescriptor& d = state_->descriptor;
    for (uint32_t i = 0; i < expects_.size(); ++i) {
        const Expect& e = expects_[i];
        const PartRef& ref = refs_[e.ref];
        Operation& op = operations_[ref.operation];
        Part& part = op.parts[ref.part];
        const MResponseTamarind* element = rmi.GetChild(i);
        if (!element) {
            Fail(EErrorNoElements, kMissingElementText);
            result.code = EErrorNoElements;
            return result;
        }
        if (element->GetErrorCode() != 0 || (!IsRead(element) && !IsWrite(element))) {
            result.code = CheckElement(*element, Recorder::kTransaction);
            // A single report read may try again after a bus error or a wait that ran out.
            result.retryable = part.type == kPartReportRead && expects_.size() <= 2 &&
                               RetryableBusError(result.code);
            return result;
        }
        if (IsRead(element) != e.read) {
            Fail(EErrorResponsePacket, kMismatchText);
            result.code = EErrorResponsePacket;
            return result;
        }
        if (!e.read) {
            if (part.type == kPartReportRead || part.type == kPartRawRead) continue;  // a read's request
            const uint32_t written = static_cast<const CRespWrite*>(element)->GetCount();
            // A report write may also be confirmed with the full output length plus the two
            // register bytes: with a maximum of 70, a count of 72 passes although 65 bytes were
            // sent.
            if (written != e.sent && !(part.type == kPartReportWrite && written == d.maxOutputLength + 2u)) {
                Fail(EErrorResponsePacket, kByteCountText);
                result.code = EErrorResponsePacket;
                return result;
            }
            part.returned = part.type == kPartReportWrite ? part.length
                            : part.registerAddress != kNoRegister ? written - 2
                                                                  : written;
            continue;
        }
        const auto* read = static_cast<const CRespRead*>(element);
        const std::vector<uint8_t>& bytes = read->GetData();
        if (part.type == kPartRawRead) {
            const size_t size = Delivered(*read, part.length);
            const size_t n = std::min<size_t>(size, part.length);
            // What came is copied before the length is judged, so a short raw read still leaves
            // its bytes with the caller.
            if (op.data && n > 0) std::memcpy(op.data, bytes.data(), n);
            part.returned = static_cast<uint32_t>(n);
            if (size != part.length) {
                Fail(EErrorResponsePacket, kByteCountText);
                result.code = EErrorResponsePacket;
                return result;
            }
            continue;
        }
        size_t size = Delivered(*read, part.length + kInputHeader);
        // The reply may hold what was asked for or the device's maximum input length, and padding
        // is taken off against both. With 24 asked for, a maximum of 64 and 66 decoded bytes, the
        // first test leaves 66 and this one gives 64.
        if (size != part.length + kInputHeader) size = Delivered(*read, d.maxInputLength);
        if ((size != part.length + kInputHeader && size != d.maxInputLength) || size < kInputHeader) {
            Fail(EErrorResponsePacket, kByteCountText);
            result.code = EErrorResponsePacket;
            return result;
        }
        TakeReportRead(bytes, size, &result);
    }
    return result;
}

// Sends the line in the buffer and judges its reply, so expects_ must describe this very line.
// Without a reply the engine's own code is the result.
CTplxHidLineTransaction::LineResult CTplxHidLineTransaction::SendLine() {
    LineResult result;
    if (!engine_) {
        result.code = EErrorInvalidParameter;
        return result;
    }
    ++linesSent_;
    // The reply is judged below: nobody else sends before the verdict.
    const CAPI::StreamHold hold(*engine_, requestFlags_, timeoutMs_);
    std::unique_ptr<MResponseTamarind> reply;
    const EError sent = engine_->SendCmdAndGetResponse(&reply, requestFlags_, buffer_.get(), kTamarindRmi, timeoutMs_);
    if (!reply) {
        result.code = sent;
        return result;
    }
    if (!reply->IsCode(kTamarindRmi) || !reply->IsContainer()) {
        result.code = CheckElement(*reply, Recorder::kTransaction);
        return result;
    }
    result = WalkLine(*reply);
    // A reply that does not fit the steps may be a stray line, the real one still to come.
    if (result.code != ESuccess) engine_->GiveBackReply();
    if (result.code == ESuccess && sent != ESuccess) result.code = CheckElement(*reply, Recorder::kTransaction);
    return result;
}

// Reads the missing data reports, one line for each try, until filled_ reaches the end of chunks_.
// A data report advances filled_ inside SendLine; an attention report or a retryable bus error
// leaves it, and the same part is tried again.
EError CTplxHidLineTransaction::RetryMissingReads(const LineResult& first) {
    uint32_t missCode = first.missCode;
    // One past the last index, so the first pass sees a new chunk and sets its attempts.
    size_t chunk = chunks_.size();
    while (filled_ < chunks_.size()) {
        const PartRef& ref = refs_[chunks_[filled_]];
        Part& part = operations_[ref.operation].parts[ref.part];
        // The first try went out with the operation's line.
        if (chunk != filled_) {
            chunk = filled_;
            part.attempts = 1;
        }
        // The first try counts, so a part is read at most kMaxAttempts - 1 times here.
        if (part.attempts >= kMaxAttempts) {
            const uint32_t code = missCode ? missCode : EErrorNoDataRead;
            Fail(code, code == EErrorNoDataRead ? "no data report from the device" : "attention report in place of data");
            return static_cast<EError>(code);
        }
        ++part.attempts;
        platform::Sleep(1);
        // Only the input read: the request went out already and its data waits in the device.
        expects_.clear();
        EError rc = CTplxStreamBasedTargetTransaction::Begin();
        if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::WriteBusAddress(busAddress_);
        if (rc == ESuccess) rc = CTplxStreamBasedTargetTransaction::ReadRaw(scratch_.data(), part.length + kInputHeader);
        if (rc != ESuccess) return rc;
        expects_.push_back(Expect{chunks_[filled_], true, 0});
        const LineResult result = SendLine();
        if (result.missCode) missCode = result.missCode;
        if (result.code != ESuccess && !result.retryable) return result.code;
    }
    return ESuccess;
}

// Sends the queued operations and collects their results; the queue stays, so a second run sends
// the same again. Each line is judged before the next is built, because they share the buffer, and
// a failure that cannot be retried ends the run.
EError CTplxHidLineTransaction::RunOperations() {
    if (!state_) return EErrorHidNotInitialized;
    if (EnsureInitialised() != ESuccess) return EErrorHidNotInitialized;
    HidDeviceState& s = State();
    std::lock_guard lock(s.mutex);
    // The lines sent here replace an automatic-response line in the command buffer.
    autoBuilt_ = false;
    linesSent_ = 0;
    refs_.clear();
    chunks_.clear();
    filled_ = 0;
    uint32_t largest = 0;
    try {
        for (size_t i = 0; i < operations_.size(); ++i) {
            for (size_t k = 0; k < operations_[i].parts.size(); ++k) {
                Part& part = operations_[i].parts[k];
                part.returned = 0;
                part.attempts = 0;
                refs_.push_back(PartRef{i, k});
                if (part.type == kPartReportRead) chunks_.push_back(refs_.size() - 1);
                largest = std::max(largest, part.length + kInputHeader);
            }
        }
        scratch_.assign(largest, 0);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    LineResult failure;
    size_t next = 0;
    while (next < refs_.size()) {
        const EError built = BuildLine(&next);
        if (built != ESuccess) {
            Fail(built, "the operation does not fit one command line");
            return built;
        }
        const LineResult result = SendLine();
        if (result.missCode && !failure.missCode) failure.missCode = result.missCode;
        if (result.code != ESuccess) {
            // A retryable failure does not stop the run: its part stays unfilled, and its code
            // becomes the miss code RetryMissingReads starts from.
            if (!result.retryable) return result.code;
            failure.missCode = result.code;
        }
    }
    return RetryMissingReads(failure);
}

// Prepares the queue as RunOperations does but sends nothing: the line stays in the buffer for an
// automatic response. It is used again until ClearOperations, a run or a retry clears autoBuilt_.
EError CTplxHidLineTransaction::BuildSingleLine() {
    if (autoBuilt_) return ESuccess;
    if (EnsureInitialised() != ESuccess) return EErrorHidNotInitialized;
    std::lock_guard lock(State().mutex);
    refs_.clear();
    chunks_.clear();
    filled_ = 0;
    uint32_t largest = 0;
    try {
        for (size_t i = 0; i < operations_.size(); ++i)
            for (size_t k = 0; k < operations_[i].parts.size(); ++k) {
                refs_.push_back(PartRef{i, k});
                if (operations_[i].parts[k].type == kPartReportRead) chunks_.push_back(refs_.size() - 1);
                largest = std::max(largest, operations_[i].parts[k].length + kInputHeader);
            }
        scratch_.assign(largest, 0);
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    if (!refs_.empty()) {
        size_t next = 0;
        const EError built = BuildLine(&next);
        if (built != ESuccess) return built;
        if (next < refs_.size()) return EErrorAutoResponseDoesNotSupportPartialTransactions;
    }
    autoBuilt_ = true;
    return ESuccess;
}

// Fills the queued reads from one automatic reply, using the expectations of the line built for
// it. The counts start afresh for each reply, so a new one overwrites the caller's buffers from
// the first part.
EError CTplxHidLineTransaction::TakeAutoReply(const MResponseTamarind& reply) {
    if (!state_) return EErrorHidNotInitialized;
    if (!reply.IsCode(kTamarindRmi) || !reply.IsContainer()) return CheckElement(reply, Recorder::kTransaction);
    std::lock_guard lock(State().mutex);
    for (const PartRef& ref : refs_) {
        Part& part = operations_[ref.operation].parts[ref.part];
        part.returned = 0;
        part.attempts = 0;
    }
    filled_ = 0;
    LineResult result = WalkLine(reply);
    if (result.code != ESuccess && !result.retryable) return result.code;
    if (filled_ >= chunks_.size()) return result.code;
    // A report read found an attention or foreign report, or its wait ran out: ReadAutoResponse
    // reads its data report on a line of its own.
    if (result.code != ESuccess) result.missCode = result.code;
    // The miss is noted aside and success returned, so that ReadAutoResponse can go on to fetch
    // the missing report.
    autoMissing_ = true;
    autoResult_ = result;
    return ESuccess;
}

// ---- automatic responses --------------------------------------------------------

EError CTplxHidLineTransaction::EnableAttnResponse(uint32_t mode) {
    // Mode 0 needs no line and passes straight to the base class. Other modes need attention to be
    // configured and the line built before the base class enables the response.
    if (mode != 0) {
        if (!state_ || State().attentionMode == 0) return EErrorAttentionNotConfigured;
        const EError rc = BuildSingleLine();
        if (rc != ESuccess) return rc;
    }
    return CTplxStreamBasedTargetTransaction::EnableAttnResponse(mode);
}

EError CTplxHidLineTransaction::EnablePollResponse(int interval) {
    if (interval != -1) {
        const EError rc = BuildSingleLine();
        if (rc != ESuccess) return rc;
    }
    return CTplxStreamBasedTargetTransaction::EnablePollResponse(interval);
}

EError CTplxHidLineTransaction::ParseReply(const MResponseTamarind* reply) {
    if (!reply) {
        Fail(EErrorNoElements, kMissingElementText);
        return EErrorNoElements;
    }
    return TakeAutoReply(*reply);
}

EError CTplxHidLineTransaction::ReadAutoResponse(uint32_t timeoutMs) {
    // Cleared first, so a miss noted for an earlier reply is not acted on again.
    autoMissing_ = false;
    const EError rc = CTplxStreamBasedTargetTransaction::ReadAutoResponse(timeoutMs);
    if (rc != ESuccess || !autoMissing_) return rc;
    std::lock_guard lock(State().mutex);
    // The retry lines take the command buffer and the expectations: the expectations stay for the
    // next automatic reply, and the line is built again when a response is enabled anew.
    const std::vector<Expect> expects = expects_;
    // filled_ and chunks_ are still as TakeAutoReply left them, so the retries begin at the first
    // missing report.
    const EError retried = RetryMissingReads(autoResult_);
    expects_ = expects;
    autoBuilt_ = false;
    return retried;
}
