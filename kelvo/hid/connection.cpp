/*
 * Opens a HID device through a backend, caches what its descriptor says, and moves reports to and
 * from it. Unless the open is query-only, Open first tries for a named lock; it then retries the
 * node until the deadline, and only after that copies identity, lengths and capability tables and
 * probes the mode report. The feature, output and input calls go through node_ and turn its
 * results into EHidStatus, noting a vanished device in deviceGone_. The usage getters never touch
 * the device: they decode a report the caller already holds, using the tables that Open fills and
 * Close empties.
 */
#include "kelvo/hid/connection.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "kelvo/hid/backend.h"
#include "kelvo/hid/report.h"
#include "kelvo/log/line.h"
#include "kelvo/rmi/target_type.h"
#include "platform/debug/output.h"
#include "platform/threads/clock.h"

namespace kelvo {

namespace {

using platform::HidResult;
using platform::HidStatus;

// Takes the place of a manufacturer, product or serial number string that the device info lacks.
constexpr char kUnavailableString[] = "Unavailable from HID driver";
// Short, because a lock held elsewhere does not stop the open: Open goes on without owning it.
constexpr uint32_t kDeviceMutexWaitMs = 10;
// Retries of a failing open sleep a tenth of the time-out, within these bounds:
// never a busy loop, never minutes for an unlimited time-out.
constexpr uint32_t kMinOpenRetrySleepMs = 1;
constexpr uint32_t kMaxOpenRetrySleepMs = 100;

uint32_t SystemError(const HidResult& result) {
    return static_cast<uint32_t>(result.systemError);
}

// Both statuses count as the device having left: NoteFailure sets deviceGone_ on them, and
// GetInputReport leaves out its log line for them.
bool MeansGone(HidStatus status) {
    return status == HidStatus::kDisconnected || status == HidStatus::kNotFound;
}

// Tests for logging first, so that nothing is worked out while it is off. The length only shortens
// the dump to the meaningful bytes; the report itself is untouched.
void Trace(const char* prefix, const uint8_t* report, size_t length) {
    if (!LoggingOn()) return;
    WriteLogHexLine(prefix, report, MeaningfulReportLength(report, length));
}

// The kind's value doubles as the index into the per-kind arrays of the caps. The counts are 16
// bits wide and stop at 65535, while the vectors keep every entry; the lookups below walk the
// vectors, not the counts.
CHIDReportTable BuildTable(const platform::HidCollectionCaps& caps, platform::HidReportKind kind) {
    const size_t k = static_cast<size_t>(kind);
    CHIDReportTable table;
    table.kind = kind;
    table.reportLength = caps.reportByteLength[k];
    table.buttonCaps = caps.buttonCaps[k];
    table.valueCaps = caps.valueCaps[k];
    table.buttonCapsCount = static_cast<uint16_t>(std::min<size_t>(table.buttonCaps.size(), 0xFFFF));
    table.valueCapsCount = static_cast<uint16_t>(std::min<size_t>(table.valueCaps.size(), 0xFFFF));
    return table;
}

// Reads `bits` (at most 32) bits, least significant first, from bit `position` of
// the report; false when they do not lie inside it.
bool ReadBits(const uint8_t* report, uint32_t reportLength, uint64_t position, uint32_t bits,
              uint32_t* value) {
    if (bits == 0 || bits > 32) return false;
    // The sum is 64 bits wide, so a large position cannot wrap past this test. In a 4-byte report
    // (32 bits), 8 bits from position 24 end exactly at 32 and pass; from position 25 they fail.
    if (position + bits > static_cast<uint64_t>(reportLength) * 8) return false;
    uint32_t result = 0;
    for (uint32_t i = 0; i < bits; ++i) {
        uint64_t bit = position + i;
        // Bits count from the low end of each byte: position 12 is bit 4 of report[1]. Going bit
        // by bit lets a field start inside a byte and run across several.
        if ((report[bit / 8] >> (bit % 8)) & 1) result |= 1u << i;
    }
    *value = result;
    return true;
}

// Both ends of a range belong to it. Without a range usageMin alone decides and usageMax is not
// looked at.
bool UsageInCaps(bool isRange, uint16_t usageMin, uint16_t usageMax, uint16_t usage) {
    return isRange ? (usage >= usageMin && usage <= usageMax) : usage == usageMin;
}

// Any node but 0 matches only controls linked directly to it, not those of collections nested
// below it. A negative node must be ruled out before the call, since the cast would turn -1 into
// 65535.
bool LinkMatches(uint16_t capsLink, int node) {
    // Node 0 is the top-level collection and takes every collection under it.
    return node == 0 || capsLink == static_cast<uint16_t>(node);
}

// One property of a value capability; nullopt for a property number outside the list.
std::optional<int32_t> ValueCapsPropertyOf(const platform::HidValueCaps& caps, ValueCapsProperty property) {
    switch (property) {
        case ValueCapsProperty::kUsagePage:
            return caps.usagePage;
        case ValueCapsProperty::kLogicalMin:
            return caps.logicalMin;
        case ValueCapsProperty::kLogicalMax:
            return caps.logicalMax;
        case ValueCapsProperty::kPhysicalMin:
            return caps.physicalMin;
        case ValueCapsProperty::kPhysicalMax:
            return caps.physicalMax;
        case ValueCapsProperty::kUnitExponent:
            return caps.unitExponent;
        case ValueCapsProperty::kUnit:
            return static_cast<int32_t>(caps.units);
        case ValueCapsProperty::kBitSize:
            return caps.bitSize;
        case ValueCapsProperty::kReportId:
            return caps.reportId;
        case ValueCapsProperty::kReportCount:
            return caps.reportCount;
    }
    // GetValueCapsProperty casts a caller's raw number to the enum, so a value without a case can
    // arrive here; it turns the nullopt into kInvalidArgument.
    return std::nullopt;
}

}  // namespace

// A button or a value capability with the ID is enough. TargetType uses this to tell which reports
// the descriptor offers.
bool CHIDReportTable::DeclaresReportId(uint8_t reportId) const {
    for (const auto& caps : buttonCaps) {
        if (caps.reportId == reportId) return true;
    }
    for (const auto& caps : valueCaps) {
        if (caps.reportId == reportId) return true;
    }
    return false;
}

// Finds how much of a padded report is worth logging, from the ID in byte 0 and the count in byte
// 1. The final min keeps the result within length, so a case may compute past the end. A null
// report, or one under two bytes, gets its length back without being read.
size_t MeaningfulReportLength(const uint8_t* report, size_t length) {
    if (report == nullptr || length < 2) return length;
    const uint8_t count = report[1];
    size_t meaningful = length;
    switch (report[0]) {
        case 0x09:
            // A count of 0 or 255, or one that does not fit, keeps the whole length. In a 64-byte
            // report a count of 10 gives 14, while a count of 62 would need 66 and so gives 64.
            if (count >= 1 && count <= 254 && count + 4u <= length) meaningful = count + 4u;
            break;
        case 0x0A:
            meaningful = (count >= 1 && count <= 254) ? 4 : 6;
            break;
        case 0x0B:
            // The ID and count bytes come on top of the count: 5 gives 7.
            meaningful = count + 2u;
            break;
        case 0x0C:
            meaningful = 8;
            break;
        case 0x0E:
            // Here the count is taken to include its own byte, so only the ID is added: 5 gives 6.
            meaningful = count + 1u;
            break;
        case 0x0F:
            meaningful = 5;
            break;
        default:
            break;
    }
    return std::min(meaningful, length);
}

// Without a backend of its own, the connection asks CurrentHidBackend at each use, so an override
// set after construction still takes effect at the next Open.
CHIDConnection::CHIDConnection() : CHIDConnection(nullptr) {}

CHIDConnection::CHIDConnection(std::shared_ptr<platform::HidBackend> backend)
    : backend_(std::move(backend)) {}

CHIDConnection::~CHIDConnection() {
    Close();
}

// May be called on an open connection: the earlier node and lock are given up before the new ones
// are sought. timeoutMs bounds only the retries of the driver open; the wait for the lock has its
// own limit. When the driver open fails, Close releases the lock again, so a failed Open holds
// nothing.
EHidStatus CHIDConnection::Open(const std::string& path, bool queryOnly, uint32_t timeoutMs) {
    Close();
    devicePath_ = path;
    deviceGone_ = false;

    if (!queryOnly) {
        // Named by the backend: the devices of a virtual bench are locked per bench.
        const std::shared_ptr<platform::HidBackend> backend = Backend();
        auto mutex = std::make_shared<CMutex>(backend != nullptr ? backend->LockName(path) : path);
        uint32_t error = 0;
        if (!mutex->Create(&error)) {
            // Without the lock other processes cannot tell the device is in use:
            // never open it unguarded.
            WriteLogLine("[CMutex::Create] Failed to create device mutex of \"%s\": error=%u, %s",
                         mutex->Name().c_str(), error, mutex->Reason().c_str());
            WriteLogLine("[CHIDConnection::Open] The device is not opened without its device mutex");
            platform::OutputDebugString("Orvane.Kelvo: cannot create the device lock of " + path + " (" +
                                        mutex->Reason() + ", error " + std::to_string(error) +
                                        "); the device is not opened\n");
            return EHidStatus::kSystemCallFailed;
        } else {
            // Only a lock that cannot be created refuses the open. One that cannot be obtained in
            // time is logged and the open goes on, with ownsDeviceMutex_ left false so that Close
            // does not unlock what another holder owns.
            DeviceMutexResult result = mutex->TryLock(kDeviceMutexWaitMs, &error);
            if (result == DeviceMutexResult::kObtained) {
                WriteLogLine("[CMutex::TryLock] Obtained device mutex");
                ownsDeviceMutex_ = true;
            } else {
                WriteLogLine("[CMutex::TryLock] Failed to obtain device mutex: WaitResult=%u", error);
            }
            deviceMutex_ = std::move(mutex);
        }
    }

    EHidStatus status = OpenDriverHandle(path, queryOnly, timeoutMs);
    if (status != EHidStatus::kSuccess) {
        WriteLogLine("[CHIDConnection::Open] Failed to open driver handle within %u millisecond", timeoutMs);
        Close();
        return status;
    }

    // node_ is not null from here on, since OpenDriverHandle reports success only after storing a
    // node.
    const platform::HidDeviceInfo& info = node_->Info();
    CollectStringInfo(info);
    vendorId_ = info.vendorId;
    productId_ = info.productId;
    versionNumber_ = info.version;
    busType_ = info.busType;
    usage_ = info.usage;
    usagePage_ = info.usagePage;
    inputReportLength_ = info.caps.InputReportByteLength();
    outputReportLength_ = info.caps.OutputReportByteLength();
    featureReportLength_ = info.caps.FeatureReportByteLength();
    linkCollections_ = info.caps.linkCollections;
    linkCollectionNodes_ = static_cast<uint16_t>(std::min<size_t>(linkCollections_.size(), 0xFFFF));
    CollectReportInfo(info.caps);
    // Comes last because it needs both the open node and featureReportLength_. Its outcome does
    // not affect the result of Open.
    ReadModeReport();
    return EHidStatus::kSuccess;
}

// A backend given at construction wins over the shared one. Both callers allow for null: Open then
// uses the bare path as the lock name, and OpenDriverHandle gives up at once.
std::shared_ptr<platform::HidBackend> CHIDConnection::Backend() const {
    return backend_ != nullptr ? backend_ : CurrentHidBackend();
}

// Tries at least once, even with a time-out of 0, and then again after each pause until the
// deadline has passed. Every failure is retried whatever its status; a busy device only adds a log
// line. With kNoTimeLimit and a backend, it returns only on success.
EHidStatus CHIDConnection::OpenDriverHandle(const std::string& path, bool queryOnly, uint32_t timeoutMs) {
    std::shared_ptr<platform::HidBackend> backend = Backend();
    if (backend == nullptr) {
        WriteLogLine("[CHIDConnection::openDriverHandle] Failed to open device handle: error=%u", 0u);
        return EHidStatus::kOpenTimeout;
    }
    const auto mode = queryOnly ? platform::HidOpenMode::kQueryOnly : platform::HidOpenMode::kReadWrite;
    const bool unlimited = timeoutMs == kNoTimeLimit;
    // Not used when unlimited, which is why the test in the loop looks at that flag first.
    const uint64_t deadline = platform::TickCount64() + timeoutMs;
    // A time-out of 500 ms gives pauses of 50 ms; 5 ms gives 0, raised to 1; 5000 ms gives 500,
    // cut to 100.
    const uint32_t pause = std::clamp(timeoutMs / 10, kMinOpenRetrySleepMs, kMaxOpenRetrySleepMs);
    for (;;) {
        std::unique_ptr<platform::HidNode> node;
        HidResult result = backend->Open(path, mode, node);
        // Success without a node is treated as a failure, so that callers can use node_ without a
        // test after kSuccess.
        if (result.Ok() && node != nullptr) {
            node_ = std::move(node);
            return EHidStatus::kSuccess;
        }
        if (result.status == HidStatus::kBusy) {
            WriteLogLine(
                "[CHIDConnection::openDriverHandle] Failed to open device handle, it is being used by "
                "another "
                "process");
        }
        // Tested after the attempt and before the pause, so the whole call can outlast the
        // time-out by one pause and one attempt. Only the last attempt's error reaches this log
        // line.
        if (!unlimited && platform::TickCount64() >= deadline) {
            WriteLogLine("[CHIDConnection::openDriverHandle] Failed to open device handle: error=%u",
                         SystemError(result));
            return EHidStatus::kOpenTimeout;
        }
        platform::SleepUnscaled(pause);
    }
}

// The items hold references, so the one loop writes straight into the three members. A missing
// string is logged and replaced by fixed text, and does not fail the open.
void CHIDConnection::CollectStringInfo(const platform::HidDeviceInfo& info) {
    struct Item {
        const std::optional<std::string>& source;
        std::string& target;
        const char* name;
    };
    const Item items[] = {{info.manufacturer, manufacturer_, "manufacturer string"},
                          {info.product, product_, "product string"},
                          {info.serialNumber, serialNumber_, "serial number string"}};
    // Kept apart from the text, because serialNumber_ is filled even when the device has no serial
    // number.
    hasSerialNumber_ = info.serialNumber.has_value();
    for (const Item& item : items) {
        if (item.source.has_value()) {
            item.target = *item.source;
        } else {
            WriteLogLine("[CHIDConnection::collectStringInfo] Failed to get %s from HID device: error=%u",
                         item.name, 0u);
            item.target = kUnavailableString;
        }
    }
}

// Besides the three tables, this works out the most usages the input buttons can yield, as each
// field or array slot gives at most one. Capabilities with report counts of 8 and 3 give 11,
// whatever their report IDs. The sum is 64 bits wide and then capped to fit the member.
// GetInputUsages uses it as an upper limit.
void CHIDConnection::CollectReportInfo(const platform::HidCollectionCaps& caps) {
    inputTable_ = BuildTable(caps, platform::HidReportKind::kInput);
    outputTable_ = BuildTable(caps, platform::HidReportKind::kOutput);
    featureTable_ = BuildTable(caps, platform::HidReportKind::kFeature);
    uint64_t usages = 0;
    for (const auto& button : inputTable_.buttonCaps) usages += button.reportCount;
    maxInputUsageListLength_ = static_cast<uint32_t>(std::min<uint64_t>(usages, 0xFFFFFFFFu));
}

// An optional probe: a feature report that is too short, a failed read or a report without the
// extended feature ends it quietly. The four mode members are set together, after every test has
// passed.
void CHIDConnection::ReadModeReport() {
    if (featureReportLength_ < kMinModeFeatureLength) return;
    std::vector<uint8_t> report(featureReportLength_, 0);
    // A get-feature request names the report it wants in the first byte of the buffer, so this
    // must be set before the call.
    report[0] = kModeReportId;
    if (GetFeature(report.data(), static_cast<uint32_t>(report.size())) != EHidStatus::kSuccess) return;
    CRMIModeFeatureReport mode;
    if (mode.Unpack(report) != EHidStatus::kSuccess || !mode.ExtendedFeature()) return;
    extendedFeature_ = true;
    productType_ = mode.ProductType();
    physicalProtocol_ = mode.PhysicalProtocol();
    firmwareState_ = mode.FirmwareState();
}

// Unlocks only a lock this connection obtained; one that it merely created is just dropped.
// Ownership is cleared even when the unlock fails, so a second Close does not try again.
void CHIDConnection::ReleaseDeviceMutex() {
    if (ownsDeviceMutex_ && deviceMutex_ != nullptr) {
        uint32_t error = 0;
        if (deviceMutex_->UnLock(&error)) {
            WriteLogLine("[CMutex::UnLock] Released device mutex");
        } else {
            WriteLogLine("[CMutex::UnLock] Failed to release device mutex: error=%u", error);
        }
    }
    ownsDeviceMutex_ = false;
    deviceMutex_.reset();
}

// Harmless to repeat, or to call before any Open. The node goes before the lock, so whoever gets
// the lock next does not find the device still held open by this connection.
void CHIDConnection::Close() {
    if (node_ != nullptr) {
        node_->Close();
        node_.reset();
    }
    ReleaseDeviceMutex();
    linkCollections_.clear();
    inputTable_ = CHIDReportTable{};
    outputTable_ = CHIDReportTable{};
    featureTable_ = CHIDReportTable{};
    // Gives the emptied tables their kinds again, so that they name the right one even while the
    // connection is closed.
    outputTable_.kind = platform::HidReportKind::kOutput;
    featureTable_.kind = platform::HidReportKind::kFeature;
}

// The three table pointers lead into this object: they stay valid as long as the connection lives,
// but Close empties what they point to and the next Open fills it again.
const CHIDReportTable* CHIDConnection::InputReportTable() const {
    return &inputTable_;
}
const CHIDReportTable* CHIDConnection::OutputReportTable() const {
    return &outputTable_;
}
const CHIDReportTable* CHIDConnection::FeatureReportTable() const {
    return &featureTable_;
}

bool CHIDConnection::IsMakerDevice() const {
    return vendorId_ == MakerVendorId();
}

// False while closed, as the capabilities are read from the live node and not from a cached copy.
bool CHIDConnection::IsRmiCapable() const {
    if (!IsMakerDevice() || node_ == nullptr) return false;
    return DeclaresRmiReports(node_->Info().caps);
}

// Gathers identity, mode and descriptor facts and leaves the decision to ClassifyTargetType. Meant
// for an open device: after Close the tables are empty and rmiCapable is false, so those inputs
// say nothing about the device.
uint32_t CHIDConnection::TargetType() const {
    TargetTypeInputs inputs;
    inputs.rmiCapable = IsRmiCapable();
    inputs.extendedFeature = extendedFeature_;
    inputs.physicalProtocol = physicalProtocol_;
    inputs.declaresFeature0E = featureTable_.DeclaresReportId(0x0E);
    inputs.declaresInput01 = inputTable_.DeclaresReportId(0x01);
    inputs.declaresInput05 = inputTable_.DeclaresReportId(0x05);
    inputs.onI2cBus = busType_ == platform::kHidBusI2c;
    inputs.devicePath = devicePath_;
    inputs.product = product_;
    return ClassifyTargetType(inputs);
}

// Sets the flag and never clears it, so one failure of this sort marks the device as gone until
// the next Open. Time-outs of the output and input calls return before they get here.
void CHIDConnection::NoteFailure(const HidResult& result) {
    if (MeansGone(result.status)) deviceGone_ = true;
}

// A closed connection follows the same path as a refused call: a failing result is made up, logged
// and returned as kSystemCallFailed. kInvalidArgument is thus left for a null buffer or a zero
// length. SetFeature works the same way.
EHidStatus CHIDConnection::GetFeature(uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return EHidStatus::kInvalidArgument;
    HidResult result;
    if (node_ == nullptr) {
        result.status = HidStatus::kInvalidArgument;
    } else {
        result = node_->GetFeature(std::span<uint8_t>(buffer, length));
    }
    if (!result.Ok()) {
        NoteFailure(result);
        WriteLogLine("[CHIDConnection::GetFeature] HidD_GetFeature failed, error=%u", SystemError(result));
        return EHidStatus::kSystemCallFailed;
    }
    // The caller's buffer may be longer than the device's feature report, so the dump stops at
    // whichever ends first.
    Trace("[Kelvo] RECV=", buffer, std::min<size_t>(length, featureReportLength_));
    return EHidStatus::kSuccess;
}

EHidStatus CHIDConnection::SetFeature(const uint8_t* buffer, uint32_t length) {
    if (buffer == nullptr || length == 0) return EHidStatus::kInvalidArgument;
    // Traced before the call, so that a send that fails is still in the log. Received reports are
    // traced only after success, when the buffer has content.
    Trace("[Kelvo] SEND=", buffer, length);
    HidResult result;
    if (node_ == nullptr) {
        result.status = HidStatus::kInvalidArgument;
    } else {
        result = node_->SetFeature(std::span<const uint8_t>(buffer, length));
    }
    if (!result.Ok()) {
        NoteFailure(result);
        WriteLogLine("[CHIDConnection::SetFeature] HidD_SetFeature failed, error=%u", SystemError(result));
        return EHidStatus::kSystemCallFailed;
    }
    return EHidStatus::kSuccess;
}

// A time-out has its own status and is sorted out before NoteFailure, so a slow device is not
// marked as gone. Every other failure, including a closed connection, becomes kWriteFailed.
EHidStatus CHIDConnection::SetOutputReport(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs) {
    if (buffer == nullptr || length == 0) return EHidStatus::kInvalidArgument;
    Trace("[Kelvo] SEND=", buffer, length);
    HidResult result;
    if (node_ == nullptr) {
        result.status = HidStatus::kInvalidArgument;
    } else {
        result = node_->WriteOutput(std::span<const uint8_t>(buffer, length), timeoutMs);
    }
    if (result.status == HidStatus::kTimedOut) {
        WriteLogLine("[CHIDConnection::SetOutputReport] WaitForSingleObject timeout, error=%u",
                     SystemError(result));
        return EHidStatus::kWriteTimeout;
    }
    if (!result.Ok()) {
        NoteFailure(result);
        WriteLogLine("[CHIDConnection::SetOutputReport] Failed to GetOverlappedResult, error=%u",
                     SystemError(result));
        return EHidStatus::kWriteFailed;
    }
    // A write counts only when the declared output length went out, whatever length the caller
    // passed: with 64 declared, a result of 20 fails.
    if (result.length != outputReportLength_) {
        WriteLogLine(
            "[CHIDConnection::SetOutputReport] Written length (%u) is not equal to OutputReportLength (%u)",
            static_cast<unsigned>(result.length), static_cast<unsigned>(outputReportLength_));
        return EHidStatus::kWriteFailed;
    }
    return EHidStatus::kSuccess;
}

// Waits for one input report and accepts it only at exactly the declared length. The order of the
// tests matters: time-outs and malformed reports are dealt with first, so that only the remaining
// failures can mark the device as gone.
EHidStatus CHIDConnection::GetInputReport(uint8_t* buffer, uint32_t length, uint32_t timeoutMs,
                                          uint32_t* bytesRead) {
    if (bytesRead != nullptr) *bytesRead = 0;
    if (buffer == nullptr || length == 0) return EHidStatus::kInvalidArgument;
    // The node stores a whole input report; a smaller buffer would be overrun.
    if (length < inputReportLength_) return EHidStatus::kReportTooSmall;
    HidResult result;
    if (node_ == nullptr) {
        result.status = HidStatus::kInvalidArgument;
    } else {
        result = node_->ReadInput(std::span<uint8_t>(buffer, length), timeoutMs);
    }
    // An idle device is an ordinary outcome for a caller that reads in a loop, so this is not
    // logged.
    if (result.status == HidStatus::kTimedOut) return EHidStatus::kReadTimeout;
    if (result.status == HidStatus::kShortReport) {
        if (bytesRead != nullptr) *bytesRead = static_cast<uint32_t>(result.length);
    }
    // These concern a single report and not the device, so they return before NoteFailure and
    // deviceGone_ stays as it is.
    if (result.status == HidStatus::kBadReport || result.status == HidStatus::kShortReport) {
        WriteLogLine(
            "[CHIDConnection::GetInputReport] Bytes read (%d) is not equal to InputReportLength (%d)",
            static_cast<int>(result.length), static_cast<int>(inputReportLength_));
        return EHidStatus::kReadFailed;
    }
    if (!result.Ok()) {
        NoteFailure(result);
        // A device that left is expected to fail every read; not worth a line each.
        if (!MeansGone(result.status)) {
            WriteLogLine("[CHIDConnection::GetInputReport] Read failed, error=%u", SystemError(result));
        }
        return EHidStatus::kReadFailed;
    }
    if (result.length != inputReportLength_) {
        WriteLogLine(
            "[CHIDConnection::GetInputReport] Bytes read (%d) is not equal to InputReportLength (%d)",
            static_cast<int>(result.length), static_cast<int>(inputReportLength_));
        return EHidStatus::kReadFailed;
    }
    // The buffer holds at least inputReportLength_ bytes by now, as smaller ones were turned away
    // above.
    Trace("[Kelvo] RECV=", buffer, inputReportLength_);
    return EHidStatus::kSuccess;
}

// With a count of n, the values 0 to n - 1 are the collectionIndex numbers that
// FindLinkCollectionIndex accepts for this usage.
uint16_t CHIDConnection::LinkCollectionNodeCount(uint16_t usagePage, uint16_t usage) const {
    size_t count = 0;
    for (const auto& node : linkCollections_) {
        if (node.usagePage == usagePage && node.usage == usage) ++count;
    }
    return static_cast<uint16_t>(std::min<size_t>(count, 0xFFFF));
}

// Returns the position in linkCollections_, which is the number the capabilities' linkCollection
// is compared with. collectionIndex counts matching nodes only, from 0: with matches at positions
// 2, 5 and 7, index 1 gives 5, and index 3 gives -1 and a log line.
int CHIDConnection::FindLinkCollectionIndex(uint16_t linkUsagePage, uint16_t linkUsage,
                                            uint32_t collectionIndex) const {
    uint32_t seen = 0;
    for (size_t i = 0; i < linkCollections_.size(); ++i) {
        const auto& node = linkCollections_[i];
        if (node.usagePage != linkUsagePage || node.usage != linkUsage) continue;
        if (seen == collectionIndex) return static_cast<int>(i);
        ++seen;
    }
    WriteLogLine(
        "[CHIDConnection::FindLinkCollectionIndex] Can't find index (%u) of usage (%X, %X) from link "
        "collection",
        collectionIndex, linkUsagePage, linkUsage);
    return -1;
}

// A linkUsage of 0 asks for no particular collection: the node is then 0, and linkUsagePage and
// collectionIndex are ignored. On failure the node is left at -1, so callers must return before
// they use it in LinkMatches or as an unsigned number.
EHidStatus CHIDConnection::ResolveLinkCollection(const char* getter, uint16_t linkUsagePage,
                                                 uint16_t linkUsage, uint32_t collectionIndex,
                                                 int* node) const {
    *node = 0;
    if (linkUsage == 0) return EHidStatus::kSuccess;
    *node = FindLinkCollectionIndex(linkUsagePage, linkUsage, collectionIndex);
    if (*node < 0) {
        WriteLogLine("[CHIDConnection::%s] LinkUsageIndex(%u) out of bound", getter, collectionIndex);
        return EHidStatus::kReportTooSmall;
    }
    return EHidStatus::kSuccess;
}

// Extracts one raw field of at most 32 bits, without sign extension or scaling: an 8-bit field of
// 0xFF gives 255. The first capability that agrees in page, collection, usage and report ID
// decides. If its bits lie outside the report, the search ends there, with the same status as when
// nothing matched.
EHidStatus CHIDConnection::GetUsageValue(const char* getter, platform::HidReportKind kind, uint16_t usagePage,
                                         uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                                         uint32_t collectionIndex, const uint8_t* report,
                                         uint32_t reportLength, uint32_t* value) const {
    if (report == nullptr || reportLength == 0 || value == nullptr) return EHidStatus::kInvalidArgument;
    int node = 0;
    EHidStatus status = ResolveLinkCollection(getter, linkUsagePage, linkUsage, collectionIndex, &node);
    if (status != EHidStatus::kSuccess) return status;
    // Every kind but input selects the feature table; the callers below pass only those two kinds.
    const CHIDReportTable& table = kind == platform::HidReportKind::kInput ? inputTable_ : featureTable_;
    for (const auto& caps : table.valueCaps) {
        if (caps.usagePage != usagePage || !LinkMatches(caps.linkCollection, node)) continue;
        if (!UsageInCaps(caps.isRange, caps.usageMin, caps.usageMax, usage)) continue;
        if (caps.reportId != report[0]) continue;
        // The usages of a range lie in consecutive fields, and the added 8 skips the report ID
        // byte. With usageMin 0x30, usage 0x32, bitOffset 16 and bitSize 8, the index is 2 and the
        // position 8 + 16 + 16 = 40, the start of report[5].
        const uint32_t index = caps.isRange ? static_cast<uint32_t>(usage - caps.usageMin) : 0;
        const uint64_t position = 8 + static_cast<uint64_t>(caps.bitOffset) + uint64_t{index} * caps.bitSize;
        if (ReadBits(report, reportLength, position, caps.bitSize, value)) return EHidStatus::kSuccess;
        break;
    }
    WriteLogLine("[CHIDConnection::%s] Failed to get usage value: error=%X", getter, 0xC0110004u);
    return EHidStatus::kSystemCallFailed;
}

// Copies all reportCount fields of one usage as a packed run of bits, not widened to whole bytes:
// three 4-bit fields fill 12 bits, so two bytes with the top four bits zero. Ranges are passed
// over, because there each field belongs to a usage of its own.
EHidStatus CHIDConnection::GetUsageValueArray(const char* getter, platform::HidReportKind kind,
                                              uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                              uint16_t linkUsage, uint32_t collectionIndex,
                                              const uint8_t* report, uint32_t reportLength, uint8_t* buffer,
                                              uint32_t bufferLength) const {
    if (report == nullptr || reportLength == 0 || buffer == nullptr) return EHidStatus::kInvalidArgument;
    int node = 0;
    EHidStatus status = ResolveLinkCollection(getter, linkUsagePage, linkUsage, collectionIndex, &node);
    if (status != EHidStatus::kSuccess) return status;
    const CHIDReportTable& table = kind == platform::HidReportKind::kInput ? inputTable_ : featureTable_;
    for (const auto& caps : table.valueCaps) {
        if (caps.usagePage != usagePage || !LinkMatches(caps.linkCollection, node)) continue;
        if (caps.isRange || caps.usageMin != usage || caps.reportId != report[0]) continue;
        const uint64_t bits = uint64_t{caps.bitSize} * caps.reportCount;
        const uint64_t start = 8 + static_cast<uint64_t>(caps.bitOffset);
        // All limits are tested before the first write, so a failed call leaves the buffer as it
        // was. The byte count rounds up: 12 bits need (12 + 7) / 8 = 2.
        if (bits == 0 || (bits + 7) / 8 > bufferLength || start + bits > uint64_t{reportLength} * 8) break;
        // The loop only sets bits, so the bytes it fills must start at zero. Bytes of the buffer
        // beyond them are not touched.
        std::fill(buffer, buffer + (bits + 7) / 8, 0);
        for (uint64_t i = 0; i < bits; ++i) {
            const uint64_t bit = start + i;
            if ((report[bit / 8] >> (bit % 8)) & 1) buffer[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        }
        return EHidStatus::kSuccess;
    }
    WriteLogLine("[CHIDConnection::%s] Failed to get usage value: error=%X", getter, 0xC0110004u);
    return EHidStatus::kSystemCallFailed;
}

// Answers from the descriptor alone, so no report is needed. It matches more narrowly than the
// value getters: ranges do not count, and node 0 stands for controls linked directly to the
// top-level collection. Report IDs are not compared, so when a usage occurs in several reports the
// first in table order answers.
EHidStatus CHIDConnection::GetValueCapsProperty(const char* getter, platform::HidReportKind kind,
                                                uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                uint16_t linkUsage, uint32_t collectionIndex,
                                                uint32_t propertyId, int32_t* value) const {
    if (value == nullptr) return EHidStatus::kInvalidArgument;
    int node = 0;
    EHidStatus status = ResolveLinkCollection(getter, linkUsagePage, linkUsage, collectionIndex, &node);
    if (status != EHidStatus::kSuccess) return status;
    const CHIDReportTable& table = kind == platform::HidReportKind::kInput ? inputTable_ : featureTable_;
    for (const auto& caps : table.valueCaps) {
        if (caps.usagePage != usagePage || caps.isRange || caps.usageMin != usage) continue;
        if (caps.linkCollection != static_cast<uint16_t>(node)) continue;
        const std::optional<int32_t> property =
            ValueCapsPropertyOf(caps, static_cast<ValueCapsProperty>(propertyId));
        if (!property) return EHidStatus::kInvalidArgument;
        *value = *property;
        return EHidStatus::kSuccess;
    }
    // The caller gets the same status for a usage that was not found as for an unknown property
    // number.
    return EHidStatus::kInvalidArgument;
}

// This and the getters after it, up to GetInputUsages, only choose the report kind and the name
// shown in log lines; the shared helpers do the checks and the decoding.
EHidStatus CHIDConnection::GetInputUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                              uint16_t linkUsage, uint32_t collectionIndex,
                                              const uint8_t* report, uint32_t reportLength,
                                              uint32_t* value) const {
    return GetUsageValue("GetInputUsageValue", platform::HidReportKind::kInput, usagePage, usage,
                         linkUsagePage, linkUsage, collectionIndex, report, reportLength, value);
}

EHidStatus CHIDConnection::GetInputUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                   uint16_t linkUsage, uint32_t collectionIndex,
                                                   const uint8_t* report, uint32_t reportLength,
                                                   uint8_t* buffer, uint32_t bufferLength) const {
    return GetUsageValueArray("GetInputUsageValueArray", platform::HidReportKind::kInput, usagePage, usage,
                              linkUsagePage, linkUsage, collectionIndex, report, reportLength, buffer,
                              bufferLength);
}

EHidStatus CHIDConnection::GetInputValueCapsProperty(uint16_t usagePage, uint16_t usage,
                                                     uint16_t linkUsagePage, uint16_t linkUsage,
                                                     uint32_t collectionIndex, uint32_t propertyId,
                                                     int32_t* value) const {
    return GetValueCapsProperty("GetInputUsageValue", platform::HidReportKind::kInput, usagePage, usage,
                                linkUsagePage, linkUsage, collectionIndex, propertyId, value);
}

// The feature getters look in featureTable_, so the report must be a feature report with its ID
// still in byte 0.
EHidStatus CHIDConnection::GetFeatureUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                uint16_t linkUsage, uint32_t collectionIndex,
                                                const uint8_t* report, uint32_t reportLength,
                                                uint32_t* value) const {
    return GetUsageValue("GetFeatureUsageValue", platform::HidReportKind::kFeature, usagePage, usage,
                         linkUsagePage, linkUsage, collectionIndex, report, reportLength, value);
}

EHidStatus CHIDConnection::GetFeatureUsageValueArray(uint16_t usagePage, uint16_t usage,
                                                     uint16_t linkUsagePage, uint16_t linkUsage,
                                                     uint32_t collectionIndex, const uint8_t* report,
                                                     uint32_t reportLength, uint8_t* buffer,
                                                     uint32_t bufferLength) const {
    return GetUsageValueArray("GetFeatureUsageValueArray", platform::HidReportKind::kFeature, usagePage,
                              usage, linkUsagePage, linkUsage, collectionIndex, report, reportLength, buffer,
                              bufferLength);
}

EHidStatus CHIDConnection::GetFeatureValueCapsProperty(uint16_t usagePage, uint16_t usage,
                                                       uint16_t linkUsagePage, uint16_t linkUsage,
                                                       uint32_t collectionIndex, uint32_t propertyId,
                                                       int32_t* value) const {
    return GetValueCapsProperty("GetFeatureUsageValue", platform::HidReportKind::kFeature, usagePage, usage,
                                linkUsagePage, linkUsage, collectionIndex, propertyId, value);
}

// Lists the usages that are active in one report. usageCount holds the size of the list on entry
// and the number found on success. Unlike in the value getters, a link usage of 0 is no shorthand
// for the top-level collection: the pair is looked up as given, and failing to find it ends the
// call.
EHidStatus CHIDConnection::GetInputUsages(uint16_t usagePage, uint16_t linkUsagePage, uint16_t linkUsage,
                                          uint32_t collectionIndex, const uint8_t* report,
                                          uint32_t reportLength, uint16_t* usages,
                                          uint32_t* usageCount) const {
    if (report == nullptr || reportLength == 0 || usages == nullptr || usageCount == nullptr) {
        return EHidStatus::kInvalidArgument;
    }
    // The caller's list holds *usageCount entries; never write past it even when
    // the collection could report more.
    const uint32_t capacity = std::min(*usageCount, maxInputUsageListLength_);
    *usageCount = capacity;
    int node = FindLinkCollectionIndex(linkUsagePage, linkUsage, collectionIndex);
    if (node < 0) {
        WriteLogLine("[CHIDConnection::GetInputUsages] LinkUsageIndex(%u) out of bound", collectionIndex);
        return EHidStatus::kReportTooSmall;
    }
    uint32_t found = 0;
    for (const auto& caps : inputTable_.buttonCaps) {
        if (caps.usagePage != usagePage || !LinkMatches(caps.linkCollection, node)) continue;
        if (caps.reportId != report[0]) continue;
        // An array slot holds a number of reportSize bits that selects a usage; otherwise each
        // field is a single on/off bit.
        const uint32_t fieldBits = caps.isArray ? caps.reportSize : 1;
        for (uint32_t field = 0; field < caps.reportCount; ++field) {
            uint32_t raw = 0;
            const uint64_t position = 8 + uint64_t{caps.bitOffset} + uint64_t{field} * fieldBits;
            // Later fields lie further on, so the first one outside the report ends this
            // capability; the next capability is still tried.
            if (!ReadBits(report, reportLength, position, fieldBits, &raw)) break;
            uint32_t usage = 0;
            if (caps.isArray) {
                // A slot's number counts up from logicalMin: with logicalMin 1, usageMin 4 and a
                // raw 3, the usage is 4 + (3 - 1) = 6. Zero means an empty slot, even when
                // logicalMin is 0. The signed 64-bit copy lets any raw value be compared with the
                // signed limits.
                const int64_t selector = static_cast<int64_t>(raw);
                if (raw == 0 || selector < caps.logicalMin || selector > caps.logicalMax) continue;
                usage = caps.usageMin + static_cast<uint32_t>(selector - caps.logicalMin);
                if (caps.isRange && usage > caps.usageMax) continue;
            } else {
                if (raw == 0) continue;
                // In a range the field's place gives the usage: usageMin 1 and field 4 give 5.
                // Without a range every field stands for usageMin, so that usage can be listed
                // more than once.
                usage = caps.isRange ? caps.usageMin + field : caps.usageMin;
                if (caps.isRange && usage > caps.usageMax) continue;
            }
            // Tested only when one more usage needs a place, so a report with exactly capacity
            // usages succeeds. On overflow the list is already full of found usages, and
            // usageCount still holds the capacity set above.
            if (found == capacity) {
                WriteLogLine("[CHIDConnection::GetInputUsages] Failed to get usage value: error=%X",
                             0xC0110007u);
                return EHidStatus::kSystemCallFailed;
            }
            usages[found++] = static_cast<uint16_t>(usage);
        }
    }
    *usageCount = found;
    return EHidStatus::kSuccess;
}

}  // namespace kelvo
