#include "kelvo/rmi/device.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "kelvo/log/line.h"
#include "kelvo/hid/report_transfer.h"

namespace kelvo {

CRMIDevice::CRMIDevice() : listeners_(std::make_shared<Listeners>()) {}

CRMIDevice::~CRMIDevice() {
    Close();
}

bool CRMIDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return connection_ != nullptr;
}

bool CRMIDevice::OwnsDeviceMutex() const {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return connection_ != nullptr && connection_->OwnsDeviceMutex();
}

EHidStatus CRMIDevice::Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) {
    if (record == nullptr) return EHidStatus::kInvalidArgument;
    const CHIDDeviceRecord stored = *record;
    Close();

    auto connection = std::make_unique<CHIDConnection>();
    EHidStatus status = connection->Open(stored.devicePath, false, timeoutMs);
    if (status != EHidStatus::kSuccess) return status;
    if (!stored.allowDeviceShare && !connection->OwnsDeviceMutex()) {
        WriteLogLine("[CRMIDevice::Open] Device is used by another process and sharing is not allowed");
        return EHidStatus::kDeviceInUse;
    }

    auto reader = std::make_unique<CAsyncHIDReader>(connection.get());
    reader->AddChannel(kReadDataReportId, nullptr, nullptr);
    reader->AddChannel(kAttentionReportId, this, &CRMIDevice::OnAttentionReport);
    {
        std::lock_guard<std::mutex> lock(listeners_->mutex);
        for (const ReportListener& listener : listeners_->reportListeners) {
            if (!reader->HasChannel(listener.reportId)) {
                reader->AddChannel(listener.reportId, this, &CRMIDevice::OnListenerReport);
            }
        }
    }
    // A device without its reader would only time out; better to say so now.
    status = reader->Start();
    if (status != EHidStatus::kSuccess) {
        reader.reset();
        return status;
    }

    std::unique_ptr<CAsyncHIDReader> oldReader;
    std::unique_ptr<CHIDConnection> oldConnection;
    {
        // After the transfer in progress, before the ones waiting.
        HeldTurn turn(turn_);
        // A device whose calls were ended takes no new ones.
        if (turn_.Ended()) reader->EndTakes();
        std::lock_guard<std::mutex> lock(deviceLock_);
        // Another thread may have opened meanwhile; the last open wins.
        oldReader = std::move(reader_);
        oldConnection = std::move(connection_);
        record_ = stored;
        inputReportLength_ = stored.inputReportLength;
        outputReportLength_ = stored.outputReportLength;
        featureReportLength_ = stored.featureReportLength;
        readDataPerReport_ = inputReportLength_ >= 2 ? inputReportLength_ - 2 : 0;
        writeDataPerReport_ = outputReportLength_ >= 4 ? outputReportLength_ - 4 : 0;
        reader_ = std::move(reader);
        connection_ = std::move(connection);
        // The new connection's reports start after the pair's requests went out.
        pendingCatchUp_.reset();
    }
    if (oldReader != nullptr) oldReader->Stop();
    oldReader.reset();
    oldConnection.reset();
    return EHidStatus::kSuccess;
}

void CRMIDevice::Close() {
    std::unique_ptr<CAsyncHIDReader> reader;
    std::unique_ptr<CHIDConnection> connection;
    {
        // Waits for a transfer in progress, then takes the open state out so that
        // no later call sees it.
        HeldTurn turn(turn_);
        std::lock_guard<std::mutex> lock(deviceLock_);
        reader = std::move(reader_);
        connection = std::move(connection_);
        inputReportLength_ = outputReportLength_ = featureReportLength_ = 0;
        readDataPerReport_ = writeDataPerReport_ = 0;
    }
    // Outside the lock: a callback being waited for here may itself want the lock.
    if (reader != nullptr) reader->Stop();
    if (connection != nullptr) connection->Close();
    reader.reset();
    connection.reset();
}

EHidStatus CRMIDevice::Reopen(uint32_t timeoutMs) {
    CHIDDeviceRecord record;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        if (connection_ == nullptr) return EHidStatus::kNotOpen;
        record = record_;
    }
    // The lengths stay those the record gave at the first open.
    return Open(&record, timeoutMs);
}

EHidStatus CRMIDevice::SetOption(uint32_t id, uint32_t value) {
    if (id != kOptionCountTrust) return EHidStatus::kNotSupported;
    countTrust_ = value == 0;
    return EHidStatus::kSuccess;
}

void CRMIDevice::EndCalls() {
    turn_.EndAll();
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (reader_ != nullptr) reader_->EndTakes();
}

EHidStatus CRMIDevice::SendFeatureReport(
    const std::function<EHidStatus(uint32_t featureLength, std::vector<uint8_t>* report)>& build) {
    HeldTurn turn(turn_, CallDeadline::None());
    if (turn.Result() != TransferTurn::Wait::kEntered) return EHidStatus::kNotOpen;
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    std::vector<uint8_t> report;
    EHidStatus status = build(featureReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->SetFeature(report.data(), static_cast<uint32_t>(report.size()));
}

EHidStatus CRMIDevice::SetMode(uint32_t mode) {
    if (mode > 0xFF) return EHidStatus::kInvalidArgument;
    return SendFeatureReport([mode](uint32_t featureLength, std::vector<uint8_t>* report) {
        CRMIModeFeatureReport packer;
        EHidStatus status = packer.Init(featureLength, static_cast<uint8_t>(mode));
        if (status != EHidStatus::kSuccess) return status;
        report->assign(featureLength, 0);
        return packer.Pack(*report);
    });
}

EHidStatus CRMIDevice::GetMode(uint32_t* mode) {
    if (mode == nullptr) return EHidStatus::kInvalidArgument;
    HeldTurn turn(turn_, CallDeadline::None());
    if (turn.Result() != TransferTurn::Wait::kEntered) return EHidStatus::kNotOpen;
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    if (featureReportLength_ < kMinModeFeatureLength) return EHidStatus::kReportLengthLimit;
    std::vector<uint8_t> report(featureReportLength_, 0);
    report[0] = kModeReportId;
    EHidStatus status = connection_->GetFeature(report.data(), static_cast<uint32_t>(report.size()));
    if (status != EHidStatus::kSuccess) return status;
    CRMIModeFeatureReport parsed;
    status = parsed.Unpack(report);
    if (status != EHidStatus::kSuccess) return status;
    *mode = parsed.Mode();
    return EHidStatus::kSuccess;
}

namespace {

// The resynchronising read: a few bytes of the Page Description Table, which
// reading never changes, ending below its first entry's last byte.
constexpr uint16_t kSyncReadEnd = 0x00EF;
constexpr uint32_t kSyncMostBytes = 16;

// The status of a call that did not get its turn: 60013 once the device's calls
// were ended, else its own time-out status.
EHidStatus WithoutTurn(TransferTurn::Wait wait, const char* call, uint32_t timeoutMs, EHidStatus timedOut) {
    if (wait == TransferTurn::Wait::kEnded) return EHidStatus::kNotOpen;
    WriteLogLine("%s The device stayed busy for %u millisecond", call, timeoutMs);
    return timedOut;
}

}  // namespace

void CRMIDevice::Owe(uint16_t address, uint32_t count, CallDeadline::Clock::time_point sent) {
    outOfStep_ = true;
    const uint32_t perReport = readDataPerReport_;
    if (perReport == 0 || count == 0) return;
    // Whole reports carry perReport bytes, the last one what is left.
    for (uint32_t chunk : {std::min(count, perReport), count % perReport}) {
        if (chunk != 0 && std::find(owedCounts_.begin(), owedCounts_.end(), chunk) == owedCounts_.end())
            owedCounts_.push_back(chunk);
    }
    owedStarts_.Owe(address, count, perReport, sent);
}

bool CRMIDevice::CountByteSaysNothing() const {
    return !countTrust_.load() || (Dialect() == RmiDialect::kSpb && zeroCountSeen_);
}

void CRMIDevice::NoteCountByte(const HidReport& report) {
    if (Dialect() == RmiDialect::kSpb && report.size() >= 2 && report[0] == kReadDataReportId && report[1] == 0) {
        zeroCountSeen_ = true;
    }
}

EHidStatus CRMIDevice::SendRequest(uint16_t address, uint32_t count, const CallDeadline& deadline) {
    std::vector<uint8_t> request(outputReportLength_, 0);
    EHidStatus status = BuildReadRequest(Dialect(), outputReportLength_, address, count, request);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->SetOutputReport(request.data(), outputReportLength_, deadline.RemainingMs());
}

EHidStatus CRMIDevice::SendReadRequest(uint16_t address, uint32_t count, const CallDeadline& deadline) {
    // A catch-up pair is no longer the last request out.
    pendingCatchUp_.reset();
    // What is queued now came before the request: it cannot be its reply.
    EHidStatus status = reader_->ClearReadChannel();
    if (status != EHidStatus::kSuccess) return status;
    return SendRequest(address, count, deadline);
}

EHidStatus CRMIDevice::Resynchronise(uint32_t count, const CallDeadline& deadline) {
    if (CountByteSaysNothing()) return CatchUpByContent(deadline);
    // Neither an owed report nor a late copy of this answer may pass for the
    // other: its length is none of theirs and none of the read that follows.
    const uint32_t most = std::min(readDataPerReport_, kSyncMostBytes);
    std::vector<uint32_t> taken = owedCounts_;
    if (readDataPerReport_ != 0 && count != 0) {
        taken.push_back(std::min(count, readDataPerReport_));
        taken.push_back(count % readDataPerReport_);
    }
    uint32_t sync = 1;
    for (uint32_t n = 1; n <= most; ++n) {
        if (std::find(taken.begin(), taken.end(), n) == taken.end()) {
            sync = n;
            break;
        }
    }
    WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come; reading %u bytes to get in step",
                 sync);
    const uint16_t address = static_cast<uint16_t>(kSyncReadEnd - sync);
    const auto sent = CallDeadline::Clock::now();
    EHidStatus status = SendReadRequest(address, sync, deadline);
    if (status != EHidStatus::kSuccess) {
        Owe(address, sync, sent);
        return status;
    }
    for (;;) {
        HidReport report;
        status = reader_->GetReport(kReadDataReportId, &report, deadline.RemainingMs());
        if (status != EHidStatus::kSuccess) {
            Owe(address, sync, sent);
            return status;
        }
        // Replies of earlier requests come before this one's and are dropped.
        if (report.size() == inputReportLength_ && report[0] == kReadDataReportId && report[1] == sync) break;
        NoteCountByte(report);
        if (CountByteSaysNothing()) {
            // A count byte of 0 tells no length, neither this report's nor, from
            // now on, any other's: the answer is to be told by its bytes instead,
            // with this read still on its way.
            Owe(address, sync, sent);
            return CatchUpByContent(deadline);
        }
    }
    outOfStep_ = false;
    owedCounts_.clear();
    owedStarts_.Clear();
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::SendCatchUpPair(const CallDeadline& deadline) {
    const std::optional<CatchUpPair> widest = PlanCatchUp(readDataPerReport_, kSyncReadEnd, 1);
    if (!widest) {
        WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come and reports of %u bytes cannot be "
                     "told from them",
                     inputReportLength_);
        return EHidStatus::kReadFailed;
    }
    const auto now = CallDeadline::Clock::now();
    const uint32_t shift = owedStarts_.FreeShift(MostCatchUpShift(widest->length), now);
    if (shift == 0) {
        // Every pair could be faked by replies still owed; they are forgotten in time.
        WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come and no read can be told from them");
        return EHidStatus::kReadFailed;
    }
    const CatchUpPair pair = *PlanCatchUp(readDataPerReport_, kSyncReadEnd, shift);
    WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come; reading %u and %u bytes to get in step",
                 pair.length, pair.SecondLength());
    // Owed from now on, whatever happens to the requests: a later pair must not
    // look like this one.
    Owe(pair.first, pair.length, now);
    Owe(pair.Second(), pair.SecondLength(), now);
    EHidStatus status = SendReadRequest(pair.first, pair.length, deadline);
    // The first answer may already be queued when the second request goes: it stays.
    if (status == EHidStatus::kSuccess) status = SendRequest(pair.Second(), pair.SecondLength(), deadline);
    if (status == EHidStatus::kSuccess) pendingCatchUp_ = PendingCatchUp{pair, now, std::nullopt};
    return status;
}

EHidStatus CRMIDevice::CatchUpByContent(const CallDeadline& deadline) {
    // The SPB form's count byte, when not 0, still says the length.
    const bool countByteTrusted = Dialect() == RmiDialect::kSpb;
    for (;;) {
        const auto now = CallDeadline::Clock::now();
        // A pair sent earlier is the last request out: its answers, when they
        // come, still end the catch-up. One that stays unanswered was likely
        // lost; another pair is sent.
        if (!pendingCatchUp_ || now - pendingCatchUp_->sent >= kCatchUpResendAfter) {
            EHidStatus status = SendCatchUpPair(deadline);
            if (status != EHidStatus::kSuccess) return status;
        }
        const auto resend = pendingCatchUp_->sent + kCatchUpResendAfter;
        const auto untilResend = std::chrono::ceil<std::chrono::milliseconds>(resend - CallDeadline::Clock::now());
        uint32_t waitMs = deadline.RemainingMs();
        const bool resendFirst = untilResend.count() < static_cast<long long>(waitMs);
        if (resendFirst) waitMs = static_cast<uint32_t>(std::max<long long>(untilResend.count(), 0));
        HidReport report;
        EHidStatus status = reader_->GetReport(kReadDataReportId, &report, waitMs);
        if (status == EHidStatus::kReadTimeout && resendFirst && !deadline.Passed()) continue;
        if (status != EHidStatus::kSuccess) return status;
        NoteCountByte(report);
        // In order: once the pair's answers are in, nothing sent earlier can come.
        std::optional<HidReport>& previous = pendingCatchUp_->previous;
        if (previous && AnswersPair(*previous, report, pendingCatchUp_->pair, inputReportLength_, countByteTrusted))
            break;
        previous = std::move(report);
    }
    pendingCatchUp_.reset();
    outOfStep_ = false;
    owedCounts_.clear();
    owedStarts_.Clear();
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::ReadRegister(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                                    uint32_t timeoutMs) {
    if (countRead == nullptr) return EHidStatus::kInvalidArgument;
    *countRead = 0;
    if (buffer == nullptr && count != 0) return EHidStatus::kInvalidArgument;
    // The call's time counts from here, the wait for the turn included.
    const CallDeadline deadline(timeoutMs);
    HeldTurn turn(turn_, deadline);
    if (turn.Result() != TransferTurn::Wait::kEntered) {
        return WithoutTurn(turn.Result(), "[CRMIDevice::ReadRegister]", timeoutMs, EHidStatus::kReadTimeout);
    }
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const RmiDialect dialect = Dialect();
    EHidStatus status = CheckReadTransfer(outputReportLength_, inputReportLength_, count);
    if (status != EHidStatus::kSuccess) return status;
    if (outOfStep_) {
        status = Resynchronise(count, deadline);
        if (status != EHidStatus::kSuccess) return status;
    }

    const auto sent = CallDeadline::Clock::now();
    status = SendReadRequest(address, count, deadline);
    // The module drops attention once it is read; tell the listener it was
    // released even though no report says so. A failed post is dropped.
    if (attentionAsserted_.load()) {
        reader_->PostReport(kAttentionReportId, MakeAttentionReleaseReport(inputReportLength_));
    }
    if (status != EHidStatus::kSuccess) {
        // The request may have gone out all the same.
        Owe(address, count, sent);
        return status;
    }
    if (count == 0) return EHidStatus::kSuccess;

    ReadAssembler assembler(dialect, inputReportLength_, std::span<uint8_t>(buffer, count),
                            countTrust_.load());
    while (!assembler.Complete()) {
        HidReport report;
        status = reader_->GetReport(kReadDataReportId, &report, deadline.RemainingMs());
        if (status == EHidStatus::kSuccess) {
            NoteCountByte(report);
            status = assembler.Accept(report);
        }
        if (status != EHidStatus::kSuccess) {
            // The rest of the reply, or all of it, may still come.
            Owe(address, count, sent);
            return status;
        }
    }
    *countRead = count;
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::WriteRegister(uint16_t address, const uint8_t* data, uint32_t count,
                                     uint32_t* countWritten, uint32_t timeoutMs) {
    if (countWritten == nullptr) return EHidStatus::kInvalidArgument;
    if (data == nullptr && count != 0) return EHidStatus::kInvalidArgument;
    const CallDeadline deadline(timeoutMs);
    HeldTurn turn(turn_, deadline);
    if (turn.Result() != TransferTurn::Wait::kEntered) {
        return WithoutTurn(turn.Result(), "[CRMIDevice::WriteRegister]", timeoutMs, EHidStatus::kWriteTimeout);
    }
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    if (count == 0) {
        *countWritten = 0;
        return EHidStatus::kSuccess;
    }
    WriteReportSequence sequence(Dialect(), outputReportLength_, address,
                                 std::span<const uint8_t>(data, count));
    EHidStatus status = sequence.Status();
    if (status != EHidStatus::kSuccess) return status;
    std::vector<uint8_t> report(outputReportLength_, 0);
    while (!sequence.Done()) {
        status = sequence.Next(report);
        if (status != EHidStatus::kSuccess) return status;
        status = connection_->SetOutputReport(report.data(), outputReportLength_, deadline.RemainingMs());
        if (status != EHidStatus::kSuccess) return status;
    }
    *countWritten = count;
    return EHidStatus::kSuccess;
}

void CRMIDevice::WaitForCallbacksLocked(Listeners& listeners, std::unique_lock<std::mutex>& lock) {
    const std::thread::id self = std::this_thread::get_id();
    listeners.idle.wait(lock, [&] {
        return std::all_of(listeners.calling.begin(), listeners.calling.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
}

EHidStatus CRMIDevice::SetAttention(void* context, AttentionCallback callback, AttentionSlot slot) {
    std::unique_lock<std::mutex> lock(listeners_->mutex);
    listeners_->attentionContext = nullptr;
    listeners_->listenerSlot = nullptr;
    listeners_->callbackSlot = nullptr;
    if (context != nullptr) {
        listeners_->attentionContext = context;
        (slot == AttentionSlot::kListener ? listeners_->listenerSlot : listeners_->callbackSlot) = callback;
    }
    // The old callback must be finished before the caller may free its context.
    WaitForCallbacksLocked(*listeners_, lock);
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::SetAttentionListener(void* context, AttentionCallback callback) {
    return SetAttention(context, callback, AttentionSlot::kListener);
}

EHidStatus CRMIDevice::SetAttentionCallback(void* context, AttentionCallback callback) {
    return SetAttention(context, callback, AttentionSlot::kCallback);
}

EHidStatus CRMIDevice::ClearAttentionListener(void* context) {
    std::unique_lock<std::mutex> lock(listeners_->mutex);
    if (context == nullptr || context != listeners_->attentionContext) return EHidStatus::kNoSuchListener;
    listeners_->attentionContext = nullptr;
    listeners_->listenerSlot = nullptr;
    listeners_->callbackSlot = nullptr;
    WaitForCallbacksLocked(*listeners_, lock);
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::AddReportListener(void* context, uint8_t reportId, ReportListenerCallback callback) {
    if (callback == nullptr) return EHidStatus::kInvalidArgument;
    if (IsOpen()) return EHidStatus::kListenerChangeRefused;
    std::lock_guard<std::mutex> lock(listeners_->mutex);
    for (ReportListener& listener : listeners_->reportListeners) {
        if (listener.context == context && listener.reportId == reportId) {
            listener.callback = callback;
            return EHidStatus::kSuccess;
        }
    }
    listeners_->reportListeners.push_back({context, reportId, callback});
    return EHidStatus::kSuccess;
}

EHidStatus CRMIDevice::RemoveReportListener(void* context, uint8_t reportId) {
    if (IsOpen()) return EHidStatus::kListenerChangeRefused;
    std::unique_lock<std::mutex> lock(listeners_->mutex);
    auto& list = listeners_->reportListeners;
    auto it = std::find_if(list.begin(), list.end(), [&](const ReportListener& listener) {
        return listener.context == context && listener.reportId == reportId;
    });
    if (it == list.end()) return EHidStatus::kNoSuchListener;
    list.erase(it);
    WaitForCallbacksLocked(*listeners_, lock);
    return EHidStatus::kSuccess;
}

namespace {

// Marks the calling thread as inside a callback for as long as it lives.
template <typename Listeners>
class CallingScope {
  public:
    CallingScope(Listeners& listeners, std::unique_lock<std::mutex>& lock) : listeners_(listeners) {
        listeners_.calling.push_back(std::this_thread::get_id());
        lock.unlock();
    }
    ~CallingScope() {
        std::lock_guard<std::mutex> lock(listeners_.mutex);
        auto it = std::find(listeners_.calling.begin(), listeners_.calling.end(), std::this_thread::get_id());
        if (it != listeners_.calling.end()) listeners_.calling.erase(it);
        listeners_.idle.notify_all();
    }

  private:
    Listeners& listeners_;
};

}  // namespace

void CRMIDevice::OnAttentionReport(void* context, const uint8_t* report, uint32_t length) {
    auto* device = static_cast<CRMIDevice*>(context);
    bool asserted = false;
    if (ParseAttentionReport(std::span<const uint8_t>(report, length), &asserted) != EHidStatus::kSuccess)
        return;
    device->attentionAsserted_ = asserted;
    // From here on only the shared slots are used: the callback may delete the device.
    std::shared_ptr<Listeners> listeners = device->listeners_;
    std::unique_lock<std::mutex> lock(listeners->mutex);
    void* listenerContext = listeners->attentionContext;
    AttentionCallback second = listeners->callbackSlot;
    AttentionCallback first = listeners->listenerSlot;
    if (listenerContext == nullptr) return;
    CallingScope<Listeners> scope(*listeners, lock);
    if (second != nullptr) second(listenerContext, asserted, nullptr, 0);
    if (first != nullptr) first(listenerContext, asserted, nullptr, 0);
}

void CRMIDevice::OnListenerReport(void* context, const uint8_t* report, uint32_t length) {
    if (length == 0) return;
    auto* device = static_cast<CRMIDevice*>(context);
    std::shared_ptr<Listeners> listeners = device->listeners_;
    std::unique_lock<std::mutex> lock(listeners->mutex);
    std::vector<ReportListener> targets;
    for (const ReportListener& listener : listeners->reportListeners) {
        if (listener.reportId == 0 || listener.reportId == report[0]) targets.push_back(listener);
    }
    if (targets.empty()) return;
    CallingScope<Listeners> scope(*listeners, lock);
    for (const ReportListener& listener : targets) listener.callback(listener.context, report, length);
}

}  // namespace kelvo
