#include "kelvo/rmi/device.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "kelvo/log/line.h"
#include "kelvo/hid/report_transfer.h"
#include "kelvo/enumeration/identity.h"
#include "kelvo/rmi/left_owed.h"

namespace kelvo {

CRMIDevice::CRMIDevice() : listeners_(std::make_shared<Listeners>()) {}

CRMIDevice::~CRMIDevice() {
    Close();
    // The module may still answer what this object asked: the next object on
    // the same device must not take it for its own. Where no catch-up could
    // tell, the next starts in step: the only way back for such a module.
    if (opened_) LeaveOwed(PhysicalPath(record_.devicePath), cannotTell_ ? OwedReports() : owed_);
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
    // Waiting for another thread's transfer counts against the time-out.
    const CallDeadline deadline(timeoutMs);
    if (!CloseBy(deadline, false)) return Busy("[CRMIDevice::Open]", timeoutMs);

    auto connection = std::make_unique<CHIDConnection>();
    EHidStatus status = connection->Open(stored.devicePath, false, deadline.RemainingMs());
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
        HeldTurn turn(turn_, deadline, HeldTurn::First{});
        if (turn.Result() != TransferTurn::Wait::kEntered) {
            reader->Stop();
            return Busy("[CRMIDevice::Open]", timeoutMs);
        }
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
        // Requests still owed on the module may yet be answered on the new
        // connection, also in reports of another size; and so may those an
        // earlier device object on the same device left owed (a destroyed
        // handle, a device replaced by one of another report form).
        if (!opened_) {
            opened_ = true;
            if (std::optional<OwedReports> left = TakeOwed(PhysicalPath(stored.devicePath))) owed_ = *left;
        }
        if (owed_.PerReport() != readDataPerReport_) owed_.Resize(readDataPerReport_);
    }
    if (oldReader != nullptr) oldReader->Stop();
    oldReader.reset();
    oldConnection.reset();
    return EHidStatus::kSuccess;
}

void CRMIDevice::Close() {
    CloseBy(CallDeadline::None(), false);
}

void CRMIDevice::CloseWithin(uint32_t timeoutMs) {
    CloseBy(CallDeadline(timeoutMs), true);
}

void CRMIDevice::EndTransfer() {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (reader_ != nullptr) reader_->EndTakes();
}

EHidStatus CRMIDevice::Busy(const char* call, uint32_t timeoutMs) {
    WriteLogLine("%s The device stayed busy for %u millisecond", call, timeoutMs);
    return EHidStatus::kOpenTimeout;
}

bool CRMIDevice::CloseBy(const CallDeadline& deadline, bool endTransfer) {
    std::unique_ptr<CAsyncHIDReader> reader;
    std::unique_ptr<CHIDConnection> connection;
    {
        // A transfer still under way at the deadline ends at once (60013): the
        // device is going.
        std::function<void()> late;
        if (endTransfer) late = [this] { EndTransfer(); };
        // Waits for a transfer in progress, then takes the open state out so that
        // no later call sees it.
        HeldTurn turn(turn_, deadline, HeldTurn::First{}, late);
        if (turn.Result() != TransferTurn::Wait::kEntered) return false;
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
    return true;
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
    const std::function<EHidStatus(uint32_t featureLength, std::vector<uint8_t>* report)>& build,
    const CallDeadline& deadline, bool endTransfer) {
    std::optional<HeldTurn> turn;
    if (endTransfer) {
        turn.emplace(turn_, deadline, HeldTurn::First{}, [this] { EndTransfer(); });
    } else {
        turn.emplace(turn_, deadline);
    }
    if (turn->Result() == TransferTurn::Wait::kTimedOut) return EHidStatus::kWriteTimeout;
    if (turn->Result() != TransferTurn::Wait::kEntered) return EHidStatus::kNotOpen;
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    std::vector<uint8_t> report;
    EHidStatus status = build(featureReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->SetFeature(report.data(), static_cast<uint32_t>(report.size()));
}

EHidStatus CRMIDevice::SetModeWithin(uint32_t mode, uint32_t timeoutMs) {
    if (mode > 0xFF) return EHidStatus::kInvalidArgument;
    return SendFeatureReport(
        [mode](uint32_t featureLength, std::vector<uint8_t>* report) {
            CRMIModeFeatureReport packer;
            EHidStatus status = packer.Init(featureLength, static_cast<uint8_t>(mode));
            if (status != EHidStatus::kSuccess) return status;
            report->assign(featureLength, 0);
            return packer.Pack(*report);
        },
        CallDeadline(timeoutMs));
}

EHidStatus CRMIDevice::GetModeWithin(uint32_t* mode, uint32_t timeoutMs) {
    if (mode == nullptr) return EHidStatus::kInvalidArgument;
    HeldTurn turn(turn_, CallDeadline(timeoutMs));
    if (turn.Result() == TransferTurn::Wait::kTimedOut) return EHidStatus::kReadTimeout;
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

// A catch-up still unanswered this long may have been lost: the same goes out
// again. Past a few with no report since, each a read sends is given twice as
// long as the one before, up to the longest: a silent module is not flooded,
// and one that answers again is asked within a second of a read starting. The clock decides only when to
// send, never whose a report is.
constexpr std::chrono::milliseconds kCatchUpResendAfter{1000};
constexpr uint32_t kCatchUpsAtOnce = 4;
constexpr uint32_t kLongestWaitDoublings = 2;
// A reply that came in under three quarters of the module's time (the lesser of
// its last two replies), on a module that takes this long, may be a stray in its
// place: its real answer is kept owed, so that it reaches no later read.
constexpr std::chrono::milliseconds kSlowModuleReply{100};
// The longest a read without a time-out waits, hearing nothing, before it asks again.
constexpr std::chrono::milliseconds kLongestAskAgain{64000};

// A read that has not sent one yet waits no longer than the first wait: the
// first read after the module answers again gets back in step within it.
std::chrono::milliseconds CatchUpWait(uint32_t unheard, bool sentByThisRead) {
    if (unheard <= kCatchUpsAtOnce || !sentByThisRead) return kCatchUpResendAfter;
    return kCatchUpResendAfter * (1u << std::min(unheard - kCatchUpsAtOnce, kLongestWaitDoublings));
}

// Read numbers are unique in the process: a ledger left by one device object
// to the next keeps the numbers of its reads apart from the new object's.
uint64_t NextReadNumber() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

// The status of a call that did not get its turn: 60013 once the device's calls
// were ended, else its own time-out status.
EHidStatus WithoutTurn(TransferTurn::Wait wait, const char* call, uint32_t timeoutMs, EHidStatus timedOut) {
    if (wait == TransferTurn::Wait::kEnded) return EHidStatus::kNotOpen;
    WriteLogLine("%s The device stayed busy for %u millisecond", call, timeoutMs);
    return timedOut;
}

}  // namespace

std::optional<std::chrono::milliseconds> CRMIDevice::ModuleReplyTime() const {
    // A host that kept the reading thread waiting adds to a reply's time and
    // never takes from it: the lesser of two is the module's own.
    if (!previousReply_ || !replyBefore_) return previousReply_;
    return std::min(*previousReply_, *replyBefore_);
}

EHidStatus CRMIDevice::OverLong() const {
    // Whoever's it is, the module sent a report announcing more than any answer
    // may carry there: the read fails as it would in step.
    WriteLogLine(Dialect() == RmiDialect::kSpb
                     ? "[CSpbReadInputReport::UnpackReport] Found incorrect data count in the input report"
                     : "[CRMIReadInputReport::UnpackReport] Found incorrect data count in the input report");
    return EHidStatus::kDataCountTooLarge;
}

std::optional<OwedReports::Arrival> CRMIDevice::ArrivalOf(const HidReport& report) const {
    OwedReports::Arrival arrival;
    arrival.whole = report.size() == inputReportLength_ && inputReportLength_ >= 3 && report[0] == kReadDataReportId;
    if (!arrival.whole) return arrival;
    const uint8_t count = report[1];
    if (Dialect() == RmiDialect::kSpb) {
        // 0: the expected chunk, whatever that is.
        if (count != 0) arrival.count = count;
    } else if (countTrust_.load()) {
        // Adds nothing; the read keeps waiting.
        if (count == 0) return std::nullopt;
        arrival.count = count;
    }
    uint32_t data = std::min<uint32_t>(static_cast<uint32_t>(report.size() - 2), readDataPerReport_);
    if (arrival.count) data = std::min(data, *arrival.count);
    arrival.data = std::span<const uint8_t>(report).subspan(2, data);
    return arrival;
}

EHidStatus CRMIDevice::SendRequest(uint16_t address, uint32_t count, const CallDeadline& deadline) {
    std::vector<uint8_t> request(outputReportLength_, 0);
    EHidStatus status = BuildReadRequest(Dialect(), outputReportLength_, address, count, request);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->SetOutputReport(request.data(), outputReportLength_, deadline.RemainingMs());
}

EHidStatus CRMIDevice::TakeQueued() {
    if (owed_.InStep()) return reader_->ClearReadChannel();
    for (;;) {
        HidReport report;
        const EHidStatus status = reader_->GetReport(kReadDataReportId, &report, 0);
        if (status == EHidStatus::kReadTimeout) return EHidStatus::kSuccess;
        if (status != EHidStatus::kSuccess) return status;
        if (auto arrival = ArrivalOf(report)) owed_.Arrived(*arrival);
        unheardCatchUps_ = 0;
    }
}

EHidStatus CRMIDevice::CatchUp(uint32_t following, const CallDeadline& deadline) {
    using Clock = CallDeadline::Clock;
    std::optional<Clock::time_point>& sent = catchUpSent_;
    bool sentByThisRead = false;
    while (!owed_.InStep()) {
        // At once: the first, and a new read's unless a few went unheard; else
        // once the latest's wait is up. Also at once one of another shape when
        // only copies of the latest are owed (never a copy: each answer would
        // bring another).
        const bool due = !sent || (!sentByThisRead && unheardCatchUps_ < kCatchUpsAtOnce) ||
                         Clock::now() - *sent >= CatchUpWait(unheardCatchUps_, sentByThisRead);
        std::optional<OwedReports::CatchUp> next;
        if (due || owed_.OnlyLatestCopiesOwed()) {
            const bool byContent = !countTrust_.load() || owed_.CountSaidNothing();
            next = owed_.NextCatchUp(byContent, following);
            if (!next) {
                cannotTell_ = true;
                WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come and no read of %u-byte "
                             "reports can be told from them",
                             readDataPerReport_);
                return EHidStatus::kReadFailed;
            }
            if (!due && owed_.IsCopy(*next)) next.reset();
        }
        if (next) {
            WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come; reading %u bytes%s to get in "
                         "step",
                         next->first.count, next->second ? " twice" : "");
            // Owed from now on, whatever happens to the request; a pair's
            // second read goes only after the first.
            ++unheardCatchUps_;
            sentByThisRead = true;
            sent = Clock::now();
            owed_.SentCatchUp(*next, false);
            EHidStatus status = SendRequest(next->first.address, next->first.count, deadline);
            if (status == EHidStatus::kSuccess && next->second) {
                owed_.SentCatchUp(*next, true);
                status = SendRequest(next->second->address, next->second->count, deadline);
            }
            if (status != EHidStatus::kSuccess) return status;
        }
        uint32_t waitMs = deadline.RemainingMs();
        bool resendFirst = false;
        const auto untilResend =
            std::chrono::ceil<std::chrono::milliseconds>(*sent + CatchUpWait(unheardCatchUps_, sentByThisRead) -
                                                         Clock::now())
                .count();
        if (untilResend < static_cast<long long>(waitMs)) {
            waitMs = static_cast<uint32_t>(std::max<long long>(untilResend, 0));
            resendFirst = true;
        }
        HidReport report;
        const EHidStatus status = reader_->GetReport(kReadDataReportId, &report, waitMs);
        if (status == EHidStatus::kReadTimeout && resendFirst && !deadline.Passed()) continue;
        if (status != EHidStatus::kSuccess) return status;
        unheardCatchUps_ = 0;
        if (auto arrival = ArrivalOf(report); arrival && owed_.Arrived(*arrival).overLong) return OverLong();
        if (owed_.TableRepeats()) {
            cannotTell_ = true;
            WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come, and the Page Description "
                         "Table's bytes repeat so that no read of it can be told from them");
            return EHidStatus::kReadFailed;
        }
    }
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
    status = TakeQueued();
    if (status == EHidStatus::kSuccess && !owed_.InStep()) status = CatchUp(count, deadline);
    if (status != EHidStatus::kSuccess) return status;
    cannotTell_ = false;

    uint64_t read = 0;
    CallDeadline::Clock::time_point requested;
    // Owed before it goes: it may go out even when sending reports a failure.
    // In step: the next time out of step starts afresh.
    auto request = [&] {
        catchUpSent_.reset();
        unheardCatchUps_ = 0;
        read = NextReadNumber();
        owed_.Sent({address, count}, read);
        const EHidStatus sent = SendRequest(address, count, deadline);
        // The module's time starts once the request is out, not while this
        // thread waited to send it.
        requested = CallDeadline::Clock::now();
        return sent;
    };
    status = request();
    // The module drops attention once it is read; tell the listener it was
    // released even though no report says so. A failed post is dropped.
    if (attentionAsserted_.load()) {
        reader_->PostReport(kAttentionReportId, MakeAttentionReleaseReport(inputReportLength_));
    }
    if (status != EHidStatus::kSuccess) return status;
    if (count == 0) return EHidStatus::kSuccess;

    ReadAssembler assembler(dialect, inputReportLength_, std::span<uint8_t>(buffer, count),
                            countTrust_.load());
    std::optional<std::chrono::milliseconds> replied;
    // A read without a time-out that hears nothing for this long may have had
    // its request lost: it gets back in step and asks again, waiting twice as
    // long each time (so a slow module's answer is not asked for for ever).
    std::chrono::milliseconds askAgainAfter = kCatchUpResendAfter;
    while (!assembler.Complete()) {
        HidReport report;
        CallDeadline::Clock::time_point arrived;
        const uint32_t waitMs = deadline.Limited() ? deadline.RemainingMs()
                                                   : static_cast<uint32_t>(askAgainAfter.count());
        status = reader_->GetReport(kReadDataReportId, &report, waitMs, &arrived);
        if (status == EHidStatus::kReadTimeout && !deadline.Limited()) {
            // What it had of its answer goes: the whole answer is asked for again.
            askAgainAfter = std::min(askAgainAfter * 2, kLongestAskAgain);
            status = CatchUp(count, deadline);
            if (status == EHidStatus::kSuccess) status = request();
            if (status != EHidStatus::kSuccess) return status;
            assembler = ReadAssembler(dialect, inputReportLength_, std::span<uint8_t>(buffer, count),
                                      countTrust_.load());
            replied.reset();
            continue;
        }
        // The rest of the reply, or all of it, may still come: the ledger owes it.
        if (status != EHidStatus::kSuccess) return status;
        const std::optional<OwedReports::Arrival> arrival = ArrivalOf(report);
        if (!arrival) continue;
        const OwedReports::Verdict verdict = owed_.Arrived(*arrival);
        if (verdict.overLong && verdict.kind == OwedReports::Verdict::Kind::kNoRead) return OverLong();
        if (verdict.read != read || verdict.kind == OwedReports::Verdict::Kind::kNoRead) continue;
        if (!replied) {
            // Until the reading thread had the report: how long this thread took
            // to get to it is the host's delay, not the module's. A report that
            // came before the request was seen out took no time.
            replied = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(arrived - requested, CallDeadline::Clock::duration::zero()));
        }
        const size_t before = assembler.Received();
        status = assembler.Accept(report);
        if (verdict.kind == OwedReports::Verdict::Kind::kFailsRead || verdict.offset != before) {
            // It may be this read's, spoilt, or another's: this read cannot know.
            return status == EHidStatus::kSuccess ? EHidStatus::kReadFailed : status;
        }
        if (status != EHidStatus::kSuccess) return status;
    }
    // A reply much quicker than the slow module's time may be a stray that
    // fitted: its own answer may still come, and must reach no later read.
    if (replied) {
        const std::optional<std::chrono::milliseconds> module = ModuleReplyTime();
        if (module && *module >= kSlowModuleReply && *replied * 4 < *module * 3) owed_.StillMayCome({address, count});
        replyBefore_ = previousReply_;
        previousReply_ = *replied;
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
