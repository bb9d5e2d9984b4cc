#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kelvo/hid/async_reader.h"
#include "kelvo/hid/connection.h"
#include "kelvo/hid/report.h"
#include "kelvo/rmi/device_interface.h"
#include "kelvo/rmi/device_share.h"
#include "kelvo/rmi/owed_reports.h"
#include "kelvo/rmi/transfer_turn.h"

// An RMI4 module reached through the vendor HID reports, RMI form. The SPB and
// bridge-lite devices derive from it.
namespace kelvo {

class CRMIDevice : public IRMIDevice {
  public:
    CRMIDevice();
    ~CRMIDevice() override;
    CRMIDevice(const CRMIDevice&) = delete;
    CRMIDevice& operator=(const CRMIDevice&) = delete;

    // Opens read-write; when the record forbids sharing and another holder has
    // the device, 60021 and the device stays closed. Another thread's transfer
    // that outlasts the time-out leaves the device as it was: 60001.
    EHidStatus Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) override;
    // Safe from inside a listener callback. Listeners stay registered.
    void Close() override;
    // A transfer of another thread still under way at the time-out ends at
    // once (60013), and the device closes.
    void CloseWithin(uint32_t timeoutMs) override;
    // Closes and opens again on the stored record; on failure the device is left
    // closed with everything released.
    EHidStatus Reopen(uint32_t timeoutMs) override;
    EHidStatus PowerOn() override { return EHidStatus::kSuccess; }
    EHidStatus PowerOff() override { return EHidStatus::kSuccess; }
    EHidStatus SetOption(uint32_t id, uint32_t value) override;
    EHidStatus SetConfig(uint32_t, uint32_t) override { return EHidStatus::kNotSupported; }
    EHidStatus GetConfig(uint32_t, uint32_t*) override { return EHidStatus::kNotSupported; }
    EHidStatus SetMode(uint32_t mode) override { return SetModeWithin(mode, 0xFFFFFFFFu); }
    EHidStatus GetMode(uint32_t* mode) override { return GetModeWithin(mode, 0xFFFFFFFFu); }
    EHidStatus SetModeWithin(uint32_t mode, uint32_t timeoutMs) override;
    EHidStatus GetModeWithin(uint32_t* mode, uint32_t timeoutMs) override;
    // A null count pointer gives 60012. Register transfers take turns with
    // those of every device object of this process on the same device, in the
    // order they came, and never interleave; each call ends within its own
    // time-out counted from its start, its wait for the turn included (60007
    // for a read, 60008 for a write that did not get the turn in time).
    //
    // A read whose request went out but whose reply did not come whole leaves the
    // link out of step: its reports may still come, at any time. The reports are
    // accounted for in order (owed_reports.h), in one ledger per device shared by
    // every device object of this process on it (device_share.h): the next read,
    // of any of them, first sends catch-up reads until every explanation of what
    // came has every earlier request answered, and only then its own request; a
    // report that may be an earlier request's fails the read rather than pass as
    // its answer. A time-out ends a wait and nothing else. Close, Open and Reopen
    // keep what is owed: the module may still send it. An object that goes
    // leaves it with the others on the device, the last one for the next one
    // opened, even where its catch-ups could not tell (a table whose bytes
    // repeat): the next one gets back in step before it takes a report. A
    // late report of a read another process made is outside what the ledger
    // knows.
    //
    // A request (a read's or a catch-up) goes out only when the call can still
    // wait for its answer as long as the module's answers typically take, the
    // module's pace being unknown or the module having gone unasked for the
    // wait before any doubling (reply_pace.h); else the read ends at once with
    // 60007 and sends nothing. A read whose answer is overdue at the module's
    // pace, whatever its time-out, gets back in step and asks again; meanwhile
    // a report that may be its own answer's next piece is held, and the answer
    // taken once every explanation gives it just the held reports
    // (OwedReports::HeldAnswer), so a catch-up of another shape costs it
    // nothing and a read on a module slower than any fixed wait returns its own
    // answer. A write's reports go once: no answer comes to a write.
    EHidStatus ReadRegister(uint16_t address, uint8_t* buffer, uint32_t count, uint32_t* countRead,
                            uint32_t timeoutMs) override;
    EHidStatus WriteRegister(uint16_t address, const uint8_t* data, uint32_t count, uint32_t* countWritten,
                             uint32_t timeoutMs) override;
    // After the clearing call returns the old callback is not running and will
    // not be called (unless it is the caller itself).
    EHidStatus SetAttentionListener(void* context, AttentionCallback callback) override;
    EHidStatus SetAttentionCallback(void* context, AttentionCallback callback) override;
    EHidStatus ClearAttentionListener(void* context) override;
    EHidStatus AddReportListener(void* context, uint8_t reportId, ReportListenerCallback callback) override;
    EHidStatus RemoveReportListener(void* context, uint8_t reportId) override;

    bool IsOpen() const;
    bool OwnsDeviceMutex() const override;
    // Ends the calls waiting for a turn or for reports at once with 60013, and
    // every later one: the device is going away.
    void EndCalls() override;
    bool CountTrust() const { return countTrust_.load(); }
    bool AttentionAsserted() const { return attentionAsserted_.load(); }

  protected:
    virtual RmiDialect Dialect() const { return RmiDialect::kRmi; }
    // Builds a feature report for the device's feature length and sends it, all
    // under the device lock; 60013 when closed. endTransfer: another thread's
    // transfer still under way at the deadline is ended (the device is about
    // to close), else the call gives up there (60008).
    EHidStatus SendFeatureReport(
        const std::function<EHidStatus(uint32_t featureLength, std::vector<uint8_t>* report)>& build,
        const CallDeadline& deadline = CallDeadline::None(), bool endTransfer = false);

  private:
    struct ReportListener {
        void* context;
        uint8_t reportId;
        ReportListenerCallback callback;
    };
    // The listener slots. Shared with the dispatch threads, which keep it alive
    // across a callback that deletes the device.
    struct Listeners {
        std::mutex mutex;
        std::condition_variable idle;
        void* attentionContext = nullptr;
        AttentionCallback listenerSlot = nullptr;  // SetAttentionListener
        AttentionCallback callbackSlot = nullptr;  // SetAttentionCallback
        std::vector<ReportListener> reportListeners;
        // Threads inside a callback right now.
        std::vector<std::thread::id> calling;
    };
    enum class AttentionSlot { kListener, kCallback };

    EHidStatus SetAttention(void* context, AttentionCallback callback, AttentionSlot slot);
    // Closes once the turn is had by the deadline (false, nothing done, when
    // not); endTransfer: a transfer still under way then is ended instead.
    bool CloseBy(const CallDeadline& deadline, bool endTransfer);
    // Ends the takes of the transfer under way (a turn waited for too long).
    void EndTransfer();
    // An open that did not get the turn in time: 60001.
    static EHidStatus Busy(const char* call, uint32_t timeoutMs);
    static void WaitForCallbacksLocked(Listeners& listeners, std::unique_lock<std::mutex>& lock);
    static void OnAttentionReport(void* context, const uint8_t* report, uint32_t length);
    static void OnListenerReport(void* context, const uint8_t* report, uint32_t length);

    // The device's share and its read-data reports, as a transfer holding the
    // device's turn uses them.
    struct Link {
        DeviceShare& share;
        CReportChannel& reports;
    };
    // Sends a read request within the call's time.
    EHidStatus SendRequest(uint16_t address, uint32_t count, const CallDeadline& deadline);
    // The next read-data report within the milliseconds; 60013 once this
    // object's calls or the transfer under way were ended.
    EHidStatus TakeReport(Link& link, HidReport* report, uint32_t milliseconds,
                          CallDeadline::Clock::time_point* arrived = nullptr);
    // The ledger hears of a report (and the pace of an answer to the latest
    // catch-up); nullopt for a report that carries nothing.
    std::optional<OwedReports::Verdict> Hear(Link& link, const HidReport& report,
                                             CallDeadline::Clock::time_point arrived);
    // Before a request: what is queued came before it. In step it is no one's
    // and goes; else the ledger hears of it.
    EHidStatus TakeQueued(Link& link);
    // A read waiting for its own answer while catch-ups go (its request overdue):
    // told of each report's verdict, true once its answer is complete.
    using OwnAnswer = std::function<bool(const OwedReports::Verdict& verdict, const HidReport& report,
                                         CallDeadline::Clock::time_point arrived)>;
    // Sends catch-up reads, as the ledger asks, until in step (or until `own`
    // says the waiting read's answer came); the caller holds the turns.
    EHidStatus CatchUp(Link& link, uint32_t following, const CallDeadline& deadline, const OwnAnswer& own = nullptr);
    // What the ledger is told of a read-data report; nullopt for one that carries
    // nothing (the RMI form's count 0 with count trust on).
    std::optional<OwedReports::Arrival> ArrivalOf(const HidReport& report) const;
    // A report announcing more than any answer may carry where it came: 60020.
    EHidStatus OverLong() const;

    // Transfers, opens and closes take turns here; the open state below changes
    // only with the turn held, so a transfer reads it under its turn alone.
    TransferTurn turn_;
    // Guards the open state for the readers outside the turn.
    mutable std::mutex deviceLock_;
    CHIDDeviceRecord record_;
    uint32_t inputReportLength_ = 0;
    uint32_t outputReportLength_ = 0;
    uint32_t readDataPerReport_ = 0;
    uint32_t writeDataPerReport_ = 0;
    uint32_t featureReportLength_ = 0;
    std::unique_ptr<CAsyncHIDReader> reader_;
    std::unique_ptr<CHIDConnection> connection_;
    // The device's share (device_share.h): changed only with both this object's
    // turn and deviceLock_ held, joined at the first open.
    std::shared_ptr<DeviceShare> share_;
    // Set to end the transfer under way (a close that would not wait longer)
    // and, for good, this object's calls; cleared by a close otherwise.
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> callsEnded_{false};

    std::atomic<bool> countTrust_{true};
    std::atomic<bool> attentionAsserted_{false};
    const std::shared_ptr<Listeners> listeners_;
};

}  // namespace kelvo
