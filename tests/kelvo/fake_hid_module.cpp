/*
 * Simulates touch modules and the HID backend that serves them, all in memory. The backend finds a
 * module by its path, and each successful Open makes a new node that checks and zero-pads reports
 * before passing them to the shared module. A write report changes the register map; a read
 * request queues its replies at once, in the writer's thread, and a later ReadInput takes them
 * from the queue. One mutex per module guards the state that changes, so a test can switch faults
 * while nodes are in use. Methods ending in Locked expect that mutex to be held.
 */
#include "fake_hid_module.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

namespace kelvotest {

namespace fake_hid_module_test {

using platform::HidReportKind;
using platform::HidResult;
using platform::HidStatus;

constexpr uint16_t kVendorPage = 0xFF00;

HidResult Result(HidStatus status, size_t length = 0) {
    HidResult result;
    result.status = status;
    result.length = length;
    return result;
}

// Byte 0 of a report is its ID, so a 64-byte report is declared as 63 values of 8 bits; a length
// of 0 or 1 still declares one value. The ID list is sorted again after each insertion, so the
// order of the calls does not matter.
void AddValue(platform::HidCollectionCaps& caps, HidReportKind kind, uint8_t id, uint16_t bytes) {
    platform::HidValueCaps value;
    value.reportId = id;
    value.usagePage = kVendorPage;
    value.usageMin = value.usageMax = id;
    value.bitSize = 8;
    value.reportCount = static_cast<uint16_t>(bytes > 1 ? bytes - 1 : 1);
    value.logicalMax = 255;
    caps.valueCaps[static_cast<size_t>(kind)].push_back(value);
    auto& ids = caps.reportIds[static_cast<size_t>(kind)];
    ids.push_back(id);
    std::sort(ids.begin(), ids.end());
}

// Nodes opened on one path share the module's queue: a report taken through one is gone for the
// others. The shared_ptr keeps the module alive even when the backend has since put another one
// under that path.
class FakeHidNode : public platform::HidNode {
  public:
    FakeHidNode(std::shared_ptr<FakeHidModule> module, platform::HidOpenMode mode)
        : module_(std::move(module)), mode_(mode) {}
    ~FakeHidNode() override { Close(); }

    const platform::HidDeviceInfo& Info() const override { return module_->Info(); }

    HidResult WriteOutput(std::span<const uint8_t> report, uint32_t) override {
        if (closed_) return Result(HidStatus::kInvalidArgument);
        // Only writes look at the open mode; reads and feature calls go through on a query-only
        // node as well.
        if (mode_ == platform::HidOpenMode::kQueryOnly) return Result(HidStatus::kAccessDenied);
        if (report.empty() || report.size() > module_->Options().outputLength) {
            return Result(HidStatus::kInvalidArgument);
        }
        // The module's handlers read header bytes up to r[5] without a length check, so a short
        // report must be filled up here: 6 bytes become 64 with the default options.
        std::vector<uint8_t> padded(report.begin(), report.end());
        padded.resize(module_->Options().outputLength, 0);
        return module_->WriteOutput(padded);
    }

    HidResult ReadInput(std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        if (closed_) return Result(HidStatus::kInvalidArgument);
        // ReadInput of the module copies a whole report of inputLength bytes, so a smaller buffer
        // would be overrun: 63 bytes are refused when the length is 64.
        if (buffer.size() < module_->Options().inputLength) return Result(HidStatus::kInvalidArgument);
        return module_->ReadInput(buffer.data(), buffer.size(), timeoutMs);
    }

    HidResult GetFeature(std::span<uint8_t> buffer) override {
        if (closed_) return Result(HidStatus::kInvalidArgument);
        return module_->GetFeature(buffer.data(), buffer.size());
    }

    HidResult SetFeature(std::span<const uint8_t> report) override {
        if (closed_) return Result(HidStatus::kInvalidArgument);
        if (report.empty() || report.size() > module_->Options().featureLength) {
            return Result(HidStatus::kInvalidArgument);
        }
        std::vector<uint8_t> padded(report.begin(), report.end());
        padded.resize(module_->Options().featureLength, 0);
        return module_->SetFeature(padded);
    }

    void Close() override {
        // The exchange lets only the first Close reach the module; the destructor's call after an
        // explicit Close does nothing.
        if (!closed_.exchange(true)) module_->Wake();
    }

  private:
    std::shared_ptr<FakeHidModule> module_;
    platform::HidOpenMode mode_;
    std::atomic<bool> closed_{false};
};

}  // namespace fake_hid_module_test
// The definitions below use this file's helpers.
using namespace fake_hid_module_test;

// The parameter is moved from in the initialiser, so the body must read options_ instead. info_
// does not change after construction, which is why Info and Path need no lock.
FakeHidModule::FakeHidModule(std::string path, FakeModuleOptions options) : options_(std::move(options)) {
    info_.path = std::move(path);
    info_.vendorId = options_.vendorId;
    info_.productId = options_.productId;
    info_.version = 0x0105;
    info_.busType = options_.busType;
    info_.manufacturer = options_.manufacturer;
    info_.product = options_.product;
    info_.serialNumber = options_.serialNumber;
    info_.usagePage = kVendorPage;
    info_.usage = 1;
    auto& caps = info_.caps;
    caps.usagePage = kVendorPage;
    caps.usage = 1;
    caps.reportByteLength = {options_.inputLength, options_.outputLength, options_.featureLength};
    AddValue(caps, HidReportKind::kInput, 0x0B, options_.inputLength);
    AddValue(caps, HidReportKind::kInput, 0x0C, options_.inputLength);
    if (options_.fingerCollection) AddValue(caps, HidReportKind::kInput, 0x01, options_.inputLength);
    AddValue(caps, HidReportKind::kOutput, 0x09, options_.outputLength);
    AddValue(caps, HidReportKind::kOutput, 0x0A, options_.outputLength);
    AddValue(caps, HidReportKind::kFeature, 0x0F, options_.featureLength);
    // GetFeature and SetFeature refuse this report without bridgeLite too, so what the module
    // declares and what it answers stay in step.
    if (options_.bridgeLite) AddValue(caps, HidReportKind::kFeature, 0x0E, options_.featureLength);
    platform::HidLinkCollection top;
    top.usagePage = kVendorPage;
    top.usage = 1;
    top.collectionType = 1;
    caps.linkCollections.push_back(top);
}

void FakeHidModule::SetRegisters(uint16_t address, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Addresses wrap at 64 KiB: two bytes set at 0xFFFF land at 0xFFFF and 0x0000.
    for (size_t i = 0; i < bytes.size(); ++i) registers_[(address + i) & 0xFFFF] = bytes[i];
}

std::vector<uint8_t> FakeHidModule::Registers(uint16_t address, size_t count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint8_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = registers_[(address + i) & 0xFFFF];
    return out;
}

// The caller holds mutex_. The resize pads short reports and cuts long ones, so each queued report
// has exactly inputLength bytes, as ReadInput's copy expects.
void FakeHidModule::QueueLocked(std::vector<uint8_t> report) {
    report.resize(options_.inputLength, 0);
    input_.push_back(std::move(report));
    inputReady_.notify_all();
}

void FakeHidModule::SendInput(std::vector<uint8_t> report) {
    std::lock_guard<std::mutex> lock(mutex_);
    QueueLocked(std::move(report));
}

void FakeHidModule::RaiseAttention() {
    SendInput({kelvo::kAttentionReportId, 0x00});
}

void FakeHidModule::ReleaseAttention() {
    SendInput({kelvo::kAttentionReportId, kelvo::kAttentionReportId});
}

void FakeHidModule::SetSilent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}
void FakeHidModule::SetReplyReportId(uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyId_ = id;
}
void FakeHidModule::SetReplyCountOverride(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    replyCount_ = count;
}
void FakeHidModule::SetLeadingEmptyReplies(int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    leadingEmpty_ = count;
}
void FakeHidModule::SetOpenFailures(int count, HidStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    openFailures_ = count;
    openFailure_ = status;
}
void FakeHidModule::SetShortWrite(bool shortWrite) {
    std::lock_guard<std::mutex> lock(mutex_);
    shortWrite_ = shortWrite;
}
void FakeHidModule::SetFeatureReplyId(uint8_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    featureReplyId_ = id;
}
void FakeHidModule::SetRefuseFirstModeSet(bool refuse) {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseFirstModeSet_ = refuse;
    // Clearing the flag arms the fault again, so a second call with true refuses one more mode
    // set.
    modeSetSeen_ = false;
}
// An empty optional ends the fault. Reports queued meanwhile are kept, because ReadInput returns
// the error before it touches the queue.
void FakeHidModule::SetReadError(std::optional<HidStatus> status) {
    std::lock_guard<std::mutex> lock(mutex_);
    readError_ = status;
}
void FakeHidModule::Unplug() {
    std::lock_guard<std::mutex> lock(mutex_);
    unplugged_ = true;
    // Blocked readers wake and return kDisconnected instead of waiting out their time-out.
    inputReady_.notify_all();
}
bool FakeHidModule::Unplugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unplugged_;
}

std::vector<std::vector<uint8_t>> FakeHidModule::OutputReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
}
std::vector<std::vector<uint8_t>> FakeHidModule::FeaturesSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return features_;
}
void FakeHidModule::ClearRecords() {
    std::lock_guard<std::mutex> lock(mutex_);
    outputs_.clear();
    features_.clear();
}
uint64_t FakeHidModule::ReadInputCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readCalls_;
}
bool FakeHidModule::InputHandled() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty queue alone only shows that the last report was taken, not that the reader is done
    // with it. If read 7 takes it, lastTakingCall_ is 7, and the result turns true when read 8
    // begins. Before the first read it is false.
    return input_.empty() && readCalls_ > lastTakingCall_;
}
uint8_t FakeHidModule::Mode() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mode_;
}

// A positive count is used up one open at a time: with 2, two opens fail and the third succeeds. A
// negative count is not decremented, so opens keep failing until it is set anew. An unplugged
// module answers kNotFound without using up the count.
std::optional<HidStatus> FakeHidModule::TakeOpenFailure() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) return HidStatus::kNotFound;
    if (openFailures_ == 0) return std::nullopt;
    if (openFailures_ > 0) --openFailures_;
    return openFailure_;
}

void FakeHidModule::Wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    inputReady_.notify_all();
}

// Four bytes go to the ID, the count and the address, so a 64-byte report carries 60 data bytes.
// The cap takes effect only for long reports, from an output length of 259 for RMI.
uint32_t FakeHidModule::DataPerWriteReport() const {
    const uint32_t m = options_.outputLength - 4u;
    // Byte 1 cannot say more: RMI keeps 0xFF for the header-only form.
    return std::min<uint32_t>(m, options_.dialect == kelvo::RmiDialect::kRmi ? 254 : 255);
}

// Stores the data of one write report and remembers in pendingLeft_ and pendingCursor_ what is
// still to come. The caller holds mutex_, and the report is already padded to outputLength.
void FakeHidModule::HandleWriteLocked(const std::vector<uint8_t>& r) {
    const uint16_t address = static_cast<uint16_t>(r[2] | (r[3] << 8));
    const uint32_t perReport = DataPerWriteReport();
    // Copies stop at the end of the report even if the count asks for more, and register addresses
    // wrap as in SetRegisters.
    auto store = [&](size_t from, uint32_t count, uint16_t at) {
        for (uint32_t i = 0; i < count && from + i < r.size(); ++i)
            registers_[(at + i) & 0xFFFF] = r[from + i];
    };
    // This test has to come before the header forms: while bytes are pending, byte 1 is a chunk
    // size and must not be read as a form marker. The smallest of the three limits keeps a chunk
    // from running past the announced total.
    if (pendingLeft_ > 0) {
        // A continuation: same address, [1] the chunk, the data go on where the
        // last report stopped.
        const uint32_t chunk = std::min<uint32_t>({r[1], pendingLeft_, perReport});
        store(4, chunk, pendingCursor_);
        pendingCursor_ = static_cast<uint16_t>(pendingCursor_ + chunk);
        pendingLeft_ -= chunk;
        return;
    }
    const bool rmi = options_.dialect == kelvo::RmiDialect::kRmi;
    // The header-only form carries the total in bytes 4 and 5, low byte first, and no data. For
    // 100 bytes in 64-byte reports, this one sets pendingLeft_ to 100 and two continuations bring
    // 60 and 40.
    if (rmi && r[1] == 0xFF) {
        pendingLeft_ = static_cast<uint32_t>(r[4] | (r[5] << 8));
        pendingCursor_ = address;
        return;
    }
    // In the other dialect a zero count marks the long form, whose first report already carries
    // data after the 16-bit total. With 64-byte reports, a total of 200 stores 58 bytes now and
    // leaves 142 pending.
    if (!rmi && r[1] == 0) {
        const uint32_t total = static_cast<uint32_t>(r[4] | (r[5] << 8));
        const uint32_t chunk = std::min<uint32_t>(options_.outputLength - 6u, total);
        store(6, chunk, address);
        pendingLeft_ = total - chunk;
        pendingCursor_ = static_cast<uint16_t>(address + chunk);
        return;
    }
    // In the short form byte 1 is the total of the whole write, not of this report: 100 stores 60
    // bytes here and leaves 40 for a continuation.
    const uint32_t total = r[1];
    const uint32_t chunk = std::min(total, perReport);
    store(4, chunk, address);
    pendingLeft_ = total - chunk;
    pendingCursor_ = static_cast<uint16_t>(address + chunk);
}

// Cuts the answer into input reports and queues them all before the write returns. With 64-byte
// input reports 62 bytes fit in each, so a request for 100 registers gives chunks of 62 and 38. A
// count of 0 queues no data report.
void FakeHidModule::HandleReadRequestLocked(const std::vector<uint8_t>& r) {
    const uint16_t address = static_cast<uint16_t>(r[2] | (r[3] << 8));
    const bool rmi = options_.dialect == kelvo::RmiDialect::kRmi;
    const bool longForm = rmi ? r[1] == 0xFF : r[1] == 0;
    const uint32_t count = longForm ? static_cast<uint32_t>(r[4] | (r[5] << 8)) : r[1];
    // The request is still recorded and the write still succeeds; only the reply is held back, so
    // the caller sees a read time-out.
    if (silent_) return;
    for (int i = 0; i < leadingEmpty_; ++i) QueueLocked({replyId_, 0});
    const uint32_t perReport = options_.inputLength - 2u;
    uint32_t done = 0;
    while (done < count) {
        const uint32_t chunk = std::min(perReport, count - done);
        std::vector<uint8_t> report(options_.inputLength, 0);
        report[0] = replyId_;
        // The override changes only the count byte; the data and the number of reports still
        // follow the real chunk.
        report[1] = static_cast<uint8_t>(replyCount_ >= 0 ? replyCount_ : static_cast<int>(chunk));
        for (uint32_t j = 0; j < chunk; ++j) report[2 + j] = registers_[(address + done + j) & 0xFFFF];
        QueueLocked(std::move(report));
        done += chunk;
    }
}

HidResult FakeHidModule::WriteOutput(const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) return Result(HidStatus::kDisconnected);
    // Recorded before the ID is examined, so OutputReports also shows reports that are then
    // refused as unknown.
    outputs_.push_back(report);
    if (report[0] == kelvo::kWriteReportId) {
        HandleWriteLocked(report);
    } else if (report[0] == kelvo::kReadRequestReportId) {
        HandleReadRequestLocked(report);
    } else {
        return Result(HidStatus::kInvalidArgument);
    }
    // A short write changes only the reported length, 63 instead of 64; the report has already
    // taken full effect.
    return Result(HidStatus::kOk, shortWrite_ ? report.size() - 1 : report.size());
}

HidResult FakeHidModule::ReadInput(uint8_t* buffer, size_t size, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++readCalls_;
    if (readError_) {
        HidResult result = Result(*readError_);
        result.systemError = 5;
        return result;
    }
    // The wait checks this condition again after each wake-up, so a reader goes back to waiting
    // when another one took the report first. A time-out of 0 just polls, and 0xFFFFFFFF waits
    // without limit.
    auto ready = [&] { return unplugged_ || !input_.empty(); };
    if (timeoutMs == 0xFFFFFFFFu) {
        inputReady_.wait(lock, ready);
    } else if (!inputReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return Result(HidStatus::kTimedOut);
    }
    // Being unplugged wins over queued input: reports still in the queue are no longer delivered.
    if (unplugged_) return Result(HidStatus::kDisconnected, 0);
    std::vector<uint8_t> report = std::move(input_.front());
    input_.pop_front();
    lastTakingCall_ = readCalls_;
    std::fill(buffer, buffer + size, 0);
    std::copy(report.begin(), report.end(), buffer);
    return Result(HidStatus::kOk, options_.inputLength);
}

// The caller puts the wanted report ID in buffer[0], so it has to be read before the buffer is
// overwritten. The reply is cut to the buffer if that is smaller.
HidResult FakeHidModule::GetFeature(uint8_t* buffer, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) return Result(HidStatus::kDisconnected);
    if (size == 0) return Result(HidStatus::kInvalidArgument);
    const uint8_t id = buffer[0];
    std::vector<uint8_t> reply(options_.featureLength, 0);
    if (id == kelvo::kModeReportId && reply.size() >= 3) {
        reply[0] = featureReplyId_ != 0 ? featureReplyId_ : id;
        // Only the low two bits of the stored mode come back, with bit 2 marking the extended
        // form: mode 1 reads as 0x01, or as 0x05 with extendedFeature.
        reply[1] = static_cast<uint8_t>((mode_ & 0x03) | (options_.extendedFeature ? 0x04 : 0));
        reply[2] = options_.extendedFeature ? options_.identityBits : 0;
    } else if (id == kelvo::kConfigReportId && options_.bridgeLite) {
        std::copy(lastConfig_.begin(), lastConfig_.begin() + std::min<size_t>(5, reply.size()),
                  reply.begin());
        // lastConfig_ is all zeros until the first set, so the ID is written in explicitly.
        reply[0] = id;
    } else {
        return Result(HidStatus::kInvalidArgument);
    }
    std::fill(buffer, buffer + size, 0);
    std::copy(reply.begin(), reply.begin() + std::min(size, reply.size()), buffer);
    return Result(HidStatus::kOk, options_.featureLength);
}

HidResult FakeHidModule::SetFeature(const std::vector<uint8_t>& report) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) return Result(HidStatus::kDisconnected);
    // Refused sets are recorded too, so a test can count a failed attempt and its retry.
    features_.push_back(report);
    if (report[0] == kelvo::kModeReportId) {
        if (refuseFirstModeSet_ && !modeSetSeen_) {
            modeSetSeen_ = true;
            HidResult result = Result(HidStatus::kIoError);
            result.systemError = 5;
            return result;
        }
        mode_ = report[1];
        return Result(HidStatus::kOk, report.size());
    }
    if (report[0] == kelvo::kConfigReportId && options_.bridgeLite) {
        std::copy(report.begin(), report.begin() + std::min<size_t>(5, report.size()), lastConfig_.begin());
        return Result(HidStatus::kOk, report.size());
    }
    return Result(HidStatus::kInvalidArgument);
}

std::shared_ptr<FakeHidModule> FakeHidBackend::AddModule(const std::string& path, FakeModuleOptions options) {
    auto module = std::make_shared<FakeHidModule>(path, std::move(options));
    std::lock_guard<std::mutex> lock(mutex_);
    // A second module under the same path replaces the first for later opens; nodes already open
    // stay with the old one.
    modules_[path] = module;
    return module;
}

std::shared_ptr<FakeHidModule> FakeHidBackend::Module(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = modules_.find(path);
    return it == modules_.end() ? nullptr : it->second;
}

HidResult FakeHidBackend::Enumerate(std::vector<platform::HidDeviceInfo>& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    out.clear();
    for (const auto& [path, module] : modules_) {
        // Unplugged takes the module's mutex while the backend's is held, so module code must not
        // call back into the backend under its own lock.
        if (!module->Unplugged()) out.push_back(module->Info());
    }
    return Result(HidStatus::kOk);
}

HidResult FakeHidBackend::Open(const std::string& path, platform::HidOpenMode mode,
                               std::unique_ptr<platform::HidNode>& out) {
    std::shared_ptr<FakeHidModule> module;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counts each attempt, including those for unknown paths and those that then fail.
        ++openCalls_;
        auto it = modules_.find(path);
        if (it != modules_.end()) module = it->second;
    }
    if (module == nullptr) return Result(HidStatus::kNotFound);
    // By now the backend's lock is released; the shared_ptr copy keeps the module alive. On
    // failure out is left as it was.
    if (auto failure = module->TakeOpenFailure()) {
        HidResult result = Result(*failure);
        result.systemError = 16;
        return result;
    }
    out = std::make_unique<FakeHidNode>(module, mode);
    return Result(HidStatus::kOk);
}

std::unique_ptr<platform::HidHotplugWatch> FakeHidBackend::WatchHotplug(platform::HidHotplugCallback,
                                                                        HidResult* result) {
    // There is no hotplug support here: the callback is dropped, and callers get a null watch with
    // kNotSupported if they asked for a result.
    if (result != nullptr) *result = Result(HidStatus::kNotSupported);
    return nullptr;
}

uint64_t FakeHidBackend::OpenCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return openCalls_;
}

std::string UniqueDevicePath(const std::string& name) {
    static std::atomic<int> counter{0};
    // The process ID separates test processes running side by side, and the atomic counter
    // separates calls within one, so equal names still give different paths.
    return "fake:" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + name + "&col01";
}

}  // namespace kelvotest
