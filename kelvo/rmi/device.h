#pragma once

#include <atomic>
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
#include "kelvo/rmi/catch_up.h"
#include "kelvo/rmi/device_interface.h"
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
    // the device, 60021 and the device stays closed.
    EHidStatus Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) override;
    // Safe from inside a listener callback. Listeners stay registered.
    void Close() override;
    // Closes and opens again on the stored record; on failure the device is left
    // closed with everything released.
    EHidStatus Reopen(uint32_t timeoutMs) override;
    EHidStatus PowerOn() override { return EHidStatus::kSuccess; }
    EHidStatus PowerOff() override { return EHidStatus::kSuccess; }
    EHidStatus SetOption(uint32_t id, uint32_t value) override;
    EHidStatus SetConfig(uint32_t, uint32_t) override { return EHidStatus::kNotSupported; }
    EHidStatus GetConfig(uint32_t, uint32_t*) override { return EHidStatus::kNotSupported; }
    EHidStatus SetMode(uint32_t mode) override;
    EHidStatus GetMode(uint32_t* mode) override;
    // A null count pointer gives 60012. Transfers of one device take turns in the
    // order they came and never interleave; each call ends within its own
    // time-out counted from its start, its wait for the turn included (60007 for
    // a read, 60008 for a write that did not get the turn in time).
    //
    // A read whose request went out but whose reply did not come whole leaves the
    // link out of step: its reports may still come. The next read first catches
    // up: it sends a read of its own whose reply has a length no owed report has
    // and drops every report before that reply, so an earlier request's reply
    // never answers a later one. Where the count byte cannot tell that length
    // (the SPB form's 0, count trust off) the catch-up is a pair of reads whose
    // answers are told by their bytes (catch_up.h); a read that cannot catch up
    // fails rather than take a report that may not be its own.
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
    // under the device lock; 60013 when closed.
    EHidStatus SendFeatureReport(
        const std::function<EHidStatus(uint32_t featureLength, std::vector<uint8_t>* report)>& build);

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
    static void WaitForCallbacksLocked(Listeners& listeners, std::unique_lock<std::mutex>& lock);
    static void OnAttentionReport(void* context, const uint8_t* report, uint32_t length);
    static void OnListenerReport(void* context, const uint8_t* report, uint32_t length);

    // Sends a read request (the read-data queue emptied first) within the call's time.
    EHidStatus SendReadRequest(uint16_t address, uint32_t count, const CallDeadline& deadline);
    // The same, keeping what is queued.
    EHidStatus SendRequest(uint16_t address, uint32_t count, const CallDeadline& deadline);
    // Brings the link back in step (see ReadRegister) before a read of count
    // bytes; the caller holds the turn.
    EHidStatus Resynchronise(uint32_t count, const CallDeadline& deadline);
    // The catch-up by a pair of reads, for reports whose count byte says nothing.
    EHidStatus CatchUpByContent(const CallDeadline& deadline);
    // Sends a pair whose answers no owed replies can fake, owing it.
    EHidStatus SendCatchUpPair(const CallDeadline& deadline);
    // Whether reports' count bytes cannot single out a reply by its length.
    bool CountByteSaysNothing() const;
    // Notes a read-data report whose count byte said nothing.
    void NoteCountByte(const HidReport& report);
    // The reports a read of count bytes at address whose reply did not come whole
    // may still send, its request sent at `sent`.
    void Owe(uint16_t address, uint32_t count, CallDeadline::Clock::time_point sent);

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
    // Under the turn: whether earlier replies may still come, and the data counts
    // of the reports they may come in.
    bool outOfStep_ = false;
    std::vector<uint32_t> owedCounts_;
    OwedReplies owedStarts_;
    // The catch-up pair sent last, while no other read request went out after
    // it, and the report that came last since.
    struct PendingCatchUp {
        CatchUpPair pair;
        CallDeadline::Clock::time_point sent;
        std::optional<HidReport> previous;
    };
    std::optional<PendingCatchUp> pendingCatchUp_;
    // Set once an SPB-form report said 0 in its count byte: the module may say
    // it in every report, so a catch-up cannot go by counts.
    bool zeroCountSeen_ = false;

    std::atomic<bool> countTrust_{true};
    std::atomic<bool> attentionAsserted_{false};
    const std::shared_ptr<Listeners> listeners_;
};

}  // namespace kelvo
