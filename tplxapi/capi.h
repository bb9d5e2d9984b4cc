#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"
#include "tplxapi/response_tamarind.h"
#include "tplxapi/rmi_transaction.h"
#include "tplxapi/stream_interface.h"
#include "tplxapi/stream_locked_text.h"

class CTplxStreamBase;
class MTamarindParser;

// The bridge command engine: every operation becomes one command line sent
// through the stream and answered by one XML reply line, which the collector
// thread parses and hands to the waiting caller.
class CAPI final {
  public:
    static constexpr uint32_t kCollectorReadTimeoutMs = 5000;
    static constexpr uint32_t kCollectorBufferSize = 4352;
    // How long stopping waits for a collector whose stream ignores the read abort.
    static constexpr uint32_t kDefaultCollectorStopTimeoutMs = 5000;
    // How long a request waits for replies still owed to earlier, timed-out
    // requests before it gives them up as lost.
    static constexpr uint32_t kStaleReplyGraceMs = 1000;
    // How long a request waits for the collector to deal with lines already read.
    static constexpr uint32_t kCollectorCatchUpMs = 100;
    static constexpr uint32_t kReplySpinUs = 50;

    // The engine on the first bridge present, or on the placeholder stream.
    CAPI();
    // The engine on a given stream; a null stream makes every request fail with 1.
    CAPI(CTplxStreamInterface* stream, bool ownsStream);
    ~CAPI();
    CAPI(const CAPI&) = delete;
    CAPI& operator=(const CAPI&) = delete;

    virtual tIdentify* GetCachedIdentify();

    EError Connect();
    void Disconnect();
    bool IsConnected();

    // Flag bit 1 (value 2): do not wait for a halted ASIC. When reply is given the
    // caller receives the accepted reply (or none) and owns it.
    EError SendCmdAndGetResponse(std::unique_ptr<MResponseTamarind>* reply, uint32_t flags,
                                 const char* command, uint32_t expectedCode, uint32_t timeoutMs);
    EError SendEmptyCommand();
    // Raw mode: the reply line exactly as received, NUL-terminated.
    EError WriteCommandReadResponse(const char* command, char* buffer, uint32_t size, uint32_t timeoutMs);
    EError Identify(tIdentify* out, uint32_t size);
    EError Identify(tIdentify* out) { return Identify(out, TPLX_IDENTIFY_SIZE_V1); }

    EError StartResponseCollector();
    void StopResponseCollector();

    // The calling thread's copy of the last error text: valid until this thread
    // asks again, whatever other threads do meanwhile.
    const char* GetLastErrorMsgString() const;
    uint32_t GetLastErrorCode() const { return lastErrorCode_.load(std::memory_order_relaxed); }
    std::string GetLastErrorMsg() const;
    uint32_t GetStatusCode() const { return lastStatusCode_.load(std::memory_order_relaxed); }

    EError SetStreamOption(int32_t id, uint32_t value);
    EError GetStreamOption(int32_t id, uint32_t* value);
    EError SetStreamOption(int32_t id, const char* value);
    EError GetStreamOption(int32_t id, const char** value);
    EError GetControllerOption(const char* name, uintptr_t* value, uint32_t timeoutMs);

    CTplxStreamInterface* Stream() const { return stream_; }
    ITplxRmiTransaction* EngineTransaction() const { return engineTransaction_.get(); }
    uint32_t TransactionKind() const { return transactionKind_; }
    const char* MeasureWord(int index) const { return measureWords_[index]; }

    // Tuning for callers that know their transport.
    void SetCollectorReadTimeout(uint32_t milliseconds) {
        collectorReadTimeoutMs_.store(milliseconds, std::memory_order_relaxed);
    }
    void SetCollectorStopTimeout(uint32_t milliseconds) {
        collectorStopTimeoutMs_.store(milliseconds, std::memory_order_relaxed);
    }

    // Sees every unsolicited reply on the collector thread before it is
    // dispatched (debug tools and tests). Set it before connecting.
    void SetUnsolicitedObserver(std::function<void(CAPI&, const MResponseTamarind&)> observer);

    // Sets the last error text and code (the registration and transaction paths
    // store codes through this too).
    void SetLastError(uint32_t code, const std::string& text);

  private:
    struct Collector;

    void SetLastErrorText(const std::string& text) { lastError_.Assign(text); }
    EError CheckResponse(const MResponseTamarind& reply, const char* command);
    EError NoStream();
    bool OnCollectorThread() const;
    // Waits (bounded) for replies owed to earlier timed-out requests to arrive
    // and be dropped, so none of them can answer the next request.
    void SettleOwedReplies(uint64_t deadline);
    // Waits (briefly) until the collector has dealt with every line the stream has
    // already handed it, so none of them is taken for the reply to come.
    void WaitForCollectorToCatchUp();
    void ClearReplyQueue();
    // Spins (yielding) up to kReplySpinUs for the collector's next wake-up; the
    // caller holds lock and holds it again on return.
    void SpinForReply(std::unique_lock<std::mutex>& lock);
    void CollectorLoop(const std::shared_ptr<Collector>& collector);
    void HandleLine(Collector& collector, const char* line);
    // Takes the replies of the unsolicited codes; false leaves the reply to the
    // waiting request.
    bool DispatchUnsolicited(std::unique_ptr<MResponseTamarind>& reply);
    std::string StreamNameForTrace() const;

    std::atomic<uint32_t> collectorReadTimeoutMs_{kCollectorReadTimeoutMs};
    CTplxStreamInterface* stream_ = nullptr;
    CTplxStreamBase* streamBase_ = nullptr;  // the same stream, when it has the common base
    bool ownsStream_ = false;
    uint32_t transactionFlags_ = 0;
    std::atomic<uint32_t> lastStatusCode_{0};
    const char* packetProtocol_ = nullptr;
    LockedText lastError_;
    std::atomic<uint32_t> lastErrorCode_{0};
    std::unique_ptr<MTamarindParser> parser_;
    uint32_t attnTypeLine_ = 1;
    uint32_t attentionMode_ = 0;
    const char* measureWords_[5];
    std::unique_ptr<ITplxRmiTransaction> engineTransaction_;
    std::vector<std::unique_ptr<ITplxRmiTransaction>> userTransactions_;

    // Replies for the waiting request, the raw-mode buffer and the count of
    // replies the bridge still owes, all under replyMutex_.
    std::mutex replyMutex_;
    std::condition_variable replyArrived_;
    std::deque<std::unique_ptr<MResponseTamarind>> replies_;
    char* rawBuffer_ = nullptr;
    uint32_t rawSize_ = 0;
    bool rawDone_ = false;
    EError rawResult_ = ESuccess;
    uint32_t owedReplies_ = 0;
    // The collector's last read found the link closed: a waiting request ends
    // at once instead of waiting out its time-out.
    bool linkLost_ = false;
    // The stream's line count up to which the collector has dealt with every line
    // (queued, dispatched or dropped); a request waits for it before it sends.
    uint64_t linesHandled_ = 0;
    // Counts the collector's wake-ups, so a waiter can spin briefly on it before
    // it sleeps: a reply on a local link usually comes within microseconds.
    std::atomic<uint64_t> replyEvents_{0};
    bool collectorActive_ = false;

    // The collector thread. Its shared state outlives an abandoned thread.
    std::mutex collectorMutex_;  // start and stop
    std::shared_ptr<Collector> collector_;
    std::atomic<std::thread::id> collectorThreadId_{};
    std::atomic<uint32_t> collectorStopTimeoutMs_{kDefaultCollectorStopTimeoutMs};
    std::atomic<bool> collectorAbandoned_{false};

    std::function<void(CAPI&, const MResponseTamarind&)> unsolicitedObserver_;
    uint32_t transactionKind_ = 0;
};
