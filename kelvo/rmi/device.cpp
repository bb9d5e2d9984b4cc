#include "kelvo/rmi/device.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>

#include "kelvo/log/line.h"
#include "kelvo/hid/report_transfer.h"
#include "kelvo/enumeration/identity.h"
#include "kelvo/rmi/reply_pace.h"
#include "kelvo/rmi/target_type.h"

namespace kelvo {

CRMIDevice::CRMIDevice() : listeners_(std::make_shared<Listeners>()) {}

CRMIDevice::~CRMIDevice() {
    Close();
    // The module may still answer what this object asked: the others on the
    // device, or the next one opened, must not take it for their own.
    std::shared_ptr<DeviceShare> share;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        share = std::move(share_);
    }
    DeviceShare::Leave(share);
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

    // Every object on the device shares its ledger and turn; a module followed
    // to another path (a reset re-enumerated it) is that path's.
    std::shared_ptr<DeviceShare> share;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        share = share_;
    }
    const std::string device = PhysicalPath(stored.devicePath);
    std::shared_ptr<DeviceShare> joined;
    if (share == nullptr || share->Device() != device) {
        joined = DeviceShare::Join(device);
        share = joined;
    }
    auto reader = std::make_unique<CAsyncHIDReader>(connection.get());
    // Only one connection of the process feeds the device's read-data reports.
    reader->AddChannel(share->Opening(connection.get()));
    reader->AddChannel(kAttentionReportId, this, &CRMIDevice::OnAttentionReport);
    {
        std::lock_guard<std::mutex> lock(listeners_->mutex);
        for (const ReportListener& listener : listeners_->reportListeners) {
            if (!reader->HasChannel(listener.reportId)) {
                reader->AddChannel(listener.reportId, this, &CRMIDevice::OnListenerReport);
            }
        }
    }
    auto fail = [&](EHidStatus failed) {
        CHIDConnection* raw = connection.get();
        share->Closing(raw, std::move(reader), std::move(connection));
        DeviceShare::Leave(joined);
        return failed;
    };
    // A device without its reader would only time out; better to say so now.
    status = reader->Start();
    if (status != EHidStatus::kSuccess) return fail(status);

    std::unique_ptr<CAsyncHIDReader> oldReader;
    std::unique_ptr<CHIDConnection> oldConnection;
    std::shared_ptr<DeviceShare> oldShare;
    {
        // After the transfer in progress, before the ones waiting.
        HeldTurn turn(turn_, deadline, HeldTurn::First{});
        if (turn.Result() != TransferTurn::Wait::kEntered) {
            fail(EHidStatus::kOpenTimeout);
            return Busy("[CRMIDevice::Open]", timeoutMs);
        }
        std::lock_guard<std::mutex> lock(deviceLock_);
        // Another thread may have opened meanwhile; the last open wins.
        oldReader = std::move(reader_);
        oldConnection = std::move(connection_);
        oldShare = share_;
        record_ = stored;
        inputReportLength_ = stored.inputReportLength;
        outputReportLength_ = stored.outputReportLength;
        featureReportLength_ = stored.featureReportLength;
        readDataPerReport_ = inputReportLength_ >= 2 ? inputReportLength_ - 2 : 0;
        writeDataPerReport_ = outputReportLength_ >= 4 ? outputReportLength_ - 4 : 0;
        reader_ = std::move(reader);
        connection_ = std::move(connection);
        share_ = share;
    }
    if (oldConnection != nullptr) {
        CHIDConnection* raw = oldConnection.get();
        oldShare->Closing(raw, std::move(oldReader), std::move(oldConnection));
    }
    oldReader.reset();
    oldConnection.reset();
    // Left for the share it followed its module from.
    if (joined != nullptr && oldShare != nullptr && oldShare != share) DeviceShare::Leave(oldShare);
    return EHidStatus::kSuccess;
}

void CRMIDevice::Close() {
    CloseBy(CallDeadline::None(), false);
}

void CRMIDevice::CloseWithin(uint32_t timeoutMs) {
    CloseBy(CallDeadline(timeoutMs), true);
}

void CRMIDevice::EndTransfer() {
    interrupted_ = true;
    std::shared_ptr<DeviceShare> share;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        share = share_;
    }
    if (share != nullptr) share->WakeAll();
}

EHidStatus CRMIDevice::Busy(const char* call, uint32_t timeoutMs) {
    WriteLogLine("%s The device stayed busy for %u millisecond", call, timeoutMs);
    return EHidStatus::kOpenTimeout;
}

bool CRMIDevice::CloseBy(const CallDeadline& deadline, bool endTransfer) {
    std::unique_ptr<CAsyncHIDReader> reader;
    std::unique_ptr<CHIDConnection> connection;
    std::shared_ptr<DeviceShare> share;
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
        share = share_;
        inputReportLength_ = outputReportLength_ = featureReportLength_ = 0;
        readDataPerReport_ = writeDataPerReport_ = 0;
        // The transfer it ended is gone: the next open's calls run again.
        if (!callsEnded_) interrupted_ = false;
    }
    // Outside the lock: a callback being waited for here may itself want the lock.
    if (connection != nullptr) {
        CHIDConnection* raw = connection.get();
        share->Closing(raw, std::move(reader), std::move(connection));
    }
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
    callsEnded_ = true;
    turn_.EndAll();
    EndTransfer();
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

using Clock = CallDeadline::Clock;

uint64_t MillisecondsBetween(Clock::time_point from, Clock::time_point to) {
    if (to <= from) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// Milliseconds from now until `at` (0 once passed), at most `most`.
uint32_t MillisecondsUntil(Clock::time_point at, uint32_t most) {
    const Clock::time_point now = Clock::now();
    if (at <= now) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(at - now).count();
    return static_cast<uint32_t>(std::min<long long>(left, most));
}

uint64_t MsOf(Clock::time_point at) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
}

// A request or a catch-up went out at `at`: its answer is waited for, and the
// module was asked then.
void WentOut(DeviceShare& share, Clock::time_point at) {
    share.catchUpSent = at;
    share.Pace().Asked(MsOf(at));
}

// Whether the call may send a request: it can still wait for the answer as
// long as the module's answers typically take, with some room (reply_pace.h).
bool MayAsk(const ReplyPace& pace, const CallDeadline& deadline) {
    const uint64_t left = deadline.Limited() ? deadline.RemainingMs() : UINT64_MAX;
    return pace.CallMayWait(left, pace.UnaskedMs(MsOf(Clock::now())));
}

// A call that cannot wait for an answer ends at once, having sent nothing.
EHidStatus CannotWait(const ReplyPace& pace, const CallDeadline& deadline) {
    WriteLogLine("[CRMIDevice::ReadRegister] %u millisecond left, the module's answers need %llu: nothing sent",
                 deadline.RemainingMs(), static_cast<unsigned long long>(pace.CallNeedsMs().value_or(0)));
    return EHidStatus::kReadTimeout;
}

// Read numbers are unique in the process: a ledger shared by several device
// objects keeps the numbers of their reads apart.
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
        // 0: the expected chunk, whatever that is; a module that says its count
        // (a USB one configured for the SPB form) sent nothing in it.
        if (count == 0 && ReportsCarryTheirCount(record_.targetType)) return std::nullopt;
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

EHidStatus CRMIDevice::TakeReport(Link& link, HidReport* report, uint32_t milliseconds, Clock::time_point* arrived) {
    if (link.reports.Take(report, milliseconds, arrived, &interrupted_)) return EHidStatus::kSuccess;
    if (interrupted_.load() || link.reports.TakesEnded()) return EHidStatus::kNotOpen;
    if (milliseconds != 0) {
        WriteLogLine("[CAsyncHIDReader::GetReport] timeout getting report of ID 0x%X within %u millisecond",
                     kReadDataReportId, milliseconds);
    }
    return EHidStatus::kReadTimeout;
}

std::optional<OwedReports::Verdict> CRMIDevice::Hear(Link& link, const HidReport& report, Clock::time_point arrived) {
    std::optional<OwedReports::Arrival> arrival = ArrivalOf(report);
    if (!arrival) return std::nullopt;
    DeviceShare& share = link.share;
    // Sooner after the latest catch-up went than the module answers: it may
    // be a stray in place of that catch-up's answer (reply_pace.h).
    arrival->tooQuick = share.catchUpFirstSent && share.catchUpSent &&
                        share.Pace().TooQuick(MillisecondsBetween(*share.catchUpSent, arrived));
    OwedReports& owed = share.Owed();
    const bool answeredBefore = owed.LatestMayBeAnswered();
    const bool latestIsNext = owed.LatestIsNext();
    const OwedReports::Verdict verdict = owed.Arrived(*arrival);
    if (share.catchUpFirstSent && !latestIsNext && arrived > *share.catchUpFirstSent) share.catchUpQueued = true;
    // The first report that may answer the latest catch-up, when it can be no
    // earlier request's, ends its wait; it tells the module's pace unless the
    // catch-up's answer waited behind an earlier one.
    if (!answeredBefore && latestIsNext && owed.LatestMayBeAnswered() && share.catchUpFirstSent) {
        std::optional<uint64_t> took;
        if (!share.catchUpQueued) took = MillisecondsBetween(*share.catchUpFirstSent, arrived);
        share.Pace().CatchUpAnswered(took, owed.LatestCopies());
    }
    // Surely the catch-up's answer, whatever came before it: the module
    // answers at least that quickly (a module turned quick is no longer doubted).
    if (verdict.latestAnswered && share.catchUpFirstSent)
        share.Pace().LatestAnsweredWithin(MillisecondsBetween(*share.catchUpFirstSent, arrived));
    return verdict;
}

EHidStatus CRMIDevice::TakeQueued(Link& link) {
    if (link.share.Owed().InStep()) {
        link.reports.Clear();
        return EHidStatus::kSuccess;
    }
    for (;;) {
        HidReport report;
        Clock::time_point arrived;
        const EHidStatus status = TakeReport(link, &report, 0, &arrived);
        if (status == EHidStatus::kReadTimeout) return EHidStatus::kSuccess;
        if (status != EHidStatus::kSuccess) return status;
        Hear(link, report, arrived);
    }
}

EHidStatus CRMIDevice::CatchUp(Link& link, uint32_t following, const CallDeadline& deadline, const OwnAnswer& own) {
    DeviceShare& share = link.share;
    OwedReports& owed = share.Owed();
    ReplyPace& pace = share.Pace();
    bool sentByThisRead = false;
    while (!owed.InStep()) {
        // A catch-up goes once what went last is overdue at the module's pace
        // (reply_pace.h); one of another shape goes at once when only copies
        // of the latest are owed (never a copy: each answer would bring another).
        const Clock::time_point now = Clock::now();
        const uint64_t since = share.catchUpSent ? MillisecondsBetween(*share.catchUpSent, now) : 0;
        const bool due = !share.catchUpSent ||
                         since >= pace.CatchUpWaitMs(share.catchUpFirstSent.has_value(), owed.LatestMayBeAnswered(), sentByThisRead);
        std::optional<OwedReports::CatchUp> next;
        if (due || owed.OnlyLatestCopiesOwed()) {
            const bool byContent = !countTrust_.load() || owed.CountSaidNothing();
            next = owed.NextCatchUp(byContent, following);
            if (!next) {
                WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come and no read of %u-byte "
                             "reports can be told from them",
                             readDataPerReport_);
                return EHidStatus::kReadFailed;
            }
            if (!due && owed.IsCopy(*next)) next.reset();
        }
        if (next && !MayAsk(pace, deadline)) return CannotWait(pace, deadline);
        if (next) {
            WriteLogLine("[CRMIDevice::ReadRegister] Earlier replies may still come; reading %u bytes%s to get in "
                         "step",
                         next->first.count, next->second ? " twice" : "");
            // Owed from now on, whatever happens to the request; a pair's
            // second read goes only after the first. A copy waits twice as long.
            // Any catch-up after the first out of step backs off (reply_pace.h).
            if (share.catchUpFirstSent) pace.Resent();
            if (!owed.IsCopy(*next)) {
                share.catchUpFirstSent = now;
                share.catchUpQueued = false;
            }
            WentOut(share, now);
            sentByThisRead = true;
            owed.SentCatchUp(*next, false);
            EHidStatus status = SendRequest(next->first.address, next->first.count, deadline);
            if (status == EHidStatus::kSuccess && next->second) {
                owed.SentCatchUp(*next, true);
                status = SendRequest(next->second->address, next->second->count, deadline);
            }
            if (status != EHidStatus::kSuccess) return status;
        }
        uint32_t waitMs = deadline.RemainingMs();
        bool resendFirst = false;
        if (share.catchUpSent) {
            const uint64_t wait = pace.CatchUpWaitMs(share.catchUpFirstSent.has_value(), owed.LatestMayBeAnswered(), sentByThisRead);
            const uint32_t untilResend =
                MillisecondsUntil(*share.catchUpSent + std::chrono::milliseconds(wait), 0xFFFFFFFEu);
            if (untilResend < waitMs) {
                waitMs = untilResend;
                resendFirst = true;
            }
        }
        HidReport report;
        Clock::time_point arrived;
        const EHidStatus status = TakeReport(link, &report, waitMs, &arrived);
        if (status == EHidStatus::kReadTimeout && resendFirst && !deadline.Passed()) continue;
        if (status != EHidStatus::kSuccess) return status;
        const std::optional<OwedReports::Verdict> verdict = Hear(link, report, arrived);
        if (verdict && verdict->overLong) return OverLong();
        if (verdict && own && own(*verdict, report, arrived)) return EHidStatus::kSuccess;
        if (owed.TableRepeats()) {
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
    // The call's time counts from here, the waits for the turns included.
    const CallDeadline deadline(timeoutMs);
    HeldTurn turn(turn_, deadline);
    if (turn.Result() != TransferTurn::Wait::kEntered) {
        return WithoutTurn(turn.Result(), "[CRMIDevice::ReadRegister]", timeoutMs, EHidStatus::kReadTimeout);
    }
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const RmiDialect dialect = Dialect();
    EHidStatus status = CheckReadTransfer(outputReportLength_, inputReportLength_, count);
    if (status != EHidStatus::kSuccess) return status;
    // Every object on the device takes turns here: one ledger, one stream of reports.
    HeldTurn deviceTurn(share_->Turn(), deadline, &interrupted_);
    if (deviceTurn.Result() != TransferTurn::Wait::kEntered) {
        return WithoutTurn(deviceTurn.Result(), "[CRMIDevice::ReadRegister]", timeoutMs, EHidStatus::kReadTimeout);
    }
    const std::shared_ptr<CReportChannel> reports = share_->Reports();
    if (reports == nullptr) return EHidStatus::kNotOpen;
    Link link{*share_, *reports};
    OwedReports& owed = link.share.Owed();
    ReplyPace& pace = link.share.Pace();
    // What is owed stays owed, in reports of this connection's size.
    if (owed.PerReport() != readDataPerReport_) owed.Resize(readDataPerReport_);
    status = TakeQueued(link);
    if (status == EHidStatus::kSuccess && !owed.InStep()) status = CatchUp(link, count, deadline);
    if (status != EHidStatus::kSuccess) return status;
    // No answer comes that nobody waits for.
    if (count != 0 && !MayAsk(pace, deadline)) return CannotWait(pace, deadline);

    uint64_t read = 0;
    Clock::time_point requested;
    // Owed before it goes: it may go out even when sending reports a failure.
    // It is what the next catch-up waits for, should its answer not come.
    auto request = [&] {
        link.share.catchUpFirstSent.reset();
        read = NextReadNumber();
        owed.Sent({address, count}, read);
        const EHidStatus sent = SendRequest(address, count, deadline);
        // The module's time starts once the request is out, not while this
        // thread waited to send it.
        requested = Clock::now();
        WentOut(link.share, requested);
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
    std::optional<uint64_t> replied;
    // Whatever its time-out, a read asks again once its answer is overdue at
    // the module's pace, counted from its request or the latest piece of its
    // answer; each time it asks again the wait doubles. One that could not
    // wait for the answer of another request only waits on for its own.
    Clock::time_point heardSince = requested;
    bool mayResend = true;
    // The ledger gave it every piece held for sure, after a catch-up went.
    bool confirmed = false;
    while (!assembler.Complete()) {
        HidReport report;
        Clock::time_point arrived;
        uint32_t waitMs = deadline.RemainingMs();
        if (mayResend) {
            waitMs = std::min(waitMs, MillisecondsUntil(heardSince + std::chrono::milliseconds(pace.WaitMs()),
                                                        0xFFFFFFFEu));
        }
        status = TakeReport(link, &report, waitMs, &arrived);
        if (status == EHidStatus::kReadTimeout && !deadline.Passed()) {
            if (!MayAsk(pace, deadline)) {
                mayResend = false;
                continue;
            }
            // Overdue: get back in step and ask again, taking its own answer
            // should it come meanwhile (then nothing is asked twice).
            pace.Resent();
            // A report that may be its next piece is held, and its answer
            // taken once every explanation gives it just what was held: a
            // catch-up of another shape going meanwhile costs it nothing.
            auto own = [&](const OwedReports::Verdict& verdict, const HidReport& piece, Clock::time_point at) {
                if (verdict.held && *verdict.held == assembler.Received() &&
                    assembler.Accept(piece) == EHidStatus::kSuccess) {
                    if (!replied) replied = MillisecondsBetween(requested, at);
                }
                switch (owed.HeldAnswer(read)) {
                    case OwedReports::Held::kComplete:
                        confirmed = assembler.Complete();
                        return confirmed;
                    case OwedReports::Held::kPending:
                        return false;
                    case OwedReports::Held::kUnsure:
                        break;
                }
                // Not surely its own: what it had goes, and it asks again.
                if (assembler.Received() != 0) {
                    assembler = ReadAssembler(dialect, inputReportLength_, std::span<uint8_t>(buffer, count),
                                              countTrust_.load());
                    replied.reset();
                }
                return false;
            };
            status = CatchUp(link, count, deadline, own);
            if (status != EHidStatus::kSuccess) return status;
            if (confirmed) break;
            status = request();
            if (status != EHidStatus::kSuccess) return status;
            assembler = ReadAssembler(dialect, inputReportLength_, std::span<uint8_t>(buffer, count),
                                      countTrust_.load());
            replied.reset();
            heardSince = requested;
            continue;
        }
        // The rest of the reply, or all of it, may still come: the ledger owes it.
        if (status != EHidStatus::kSuccess) return status;
        const std::optional<OwedReports::Verdict> verdict = Hear(link, report, arrived);
        if (!verdict) continue;
        if (verdict->overLong && verdict->kind == OwedReports::Verdict::Kind::kNoRead) return OverLong();
        if (verdict->read != read || verdict->kind == OwedReports::Verdict::Kind::kNoRead) continue;
        // Until the reading thread had the report: how long this thread took to
        // get to it is the host's delay, not the module's. A report that came
        // before the request was seen out took no time.
        if (!replied) replied = MillisecondsBetween(requested, arrived);
        heardSince = std::max(heardSince, arrived);
        const size_t before = assembler.Received();
        status = assembler.Accept(report);
        if (verdict->kind == OwedReports::Verdict::Kind::kFailsRead || verdict->offset != before) {
            // It may be this read's, spoilt, or another's: this read cannot know.
            return status == EHidStatus::kSuccess ? EHidStatus::kReadFailed : status;
        }
        if (status != EHidStatus::kSuccess) return status;
    }
    // A reply much quicker than the slow module's time may be a stray that
    // fitted: its own answer may still come, and must reach no later read.
    if (replied && pace.ReadReplied(*replied)) owed.StillMayCome({address, count});
    // Its request was answered: nothing sent is waited for, unless a
    // catch-up's answer is still to come.
    if (owed.InStep()) link.share.catchUpSent.reset();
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
    HeldTurn deviceTurn(share_->Turn(), deadline, &interrupted_);
    if (deviceTurn.Result() != TransferTurn::Wait::kEntered) {
        return WithoutTurn(deviceTurn.Result(), "[CRMIDevice::WriteRegister]", timeoutMs, EHidStatus::kWriteTimeout);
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
