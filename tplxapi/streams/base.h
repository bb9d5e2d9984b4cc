#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/fair_lock.h"
#include "tplx/tplx_identify.h"
#include "tplxapi/enum/controller_descriptor.h"
#include "tplxapi/streams/connect_engine.h"
#include "tplxapi/streams/event_record.h"
#include "tplxapi/streams/interface.h"
#include "tplxapi/streams/locked_text.h"
#include "tplxapi/streams/read_abort.h"
#include "tplxapi/streams/sequential.h"

// What every transport shares: line framing over the raw Read/Write, the option
// table, the last error text, the cached identify record and the event queue.
class CTplxStreamBase : public CTplxStreamInterface {
  public:
    // A line (with its terminator) the stream keeps at most; past it the bytes up
    // to the next line end are dropped and GetPacket answers 44 once.
    static constexpr uint32_t kMaxLineBytes = 1u << 20;
    static constexpr uint32_t kSendBufferInitial = 200;
    static constexpr uint32_t kPendingBufferInitial = 4352;
    static constexpr uint32_t kDefaultBulkTimeoutMs = 1000;

    // The interface GUID (for the driver lookup) and descriptor are optional.
    CTplxStreamBase(const TplxGuid* interfaceGuid, const TplxControllerDescriptor* descriptor);
    ~CTplxStreamBase() override;
    CTplxStreamBase(const CTplxStreamBase&) = delete;
    CTplxStreamBase& operator=(const CTplxStreamBase&) = delete;

    EError SetStreamOption(int32_t id, uintptr_t value) override;
    EError GetStreamOption(int32_t id, uintptr_t* value) override;
    EError SendPacket(const char* line, uint32_t timeoutMs) override;
    EError GetPacket(char* buffer, uint32_t size, uint32_t timeoutMs) override;
    const char* GetLastErrorString() override;
    tIdentify* GetCachedIdentify() override;
    void SetCachedIdentify(const tIdentify* identify) override;
    EError PushEventPacket(const char* text) override;
    EError SetStreamOption(int32_t id, const char* value) override;
    EError GetStreamOption(int32_t id, const char** value) override;
    EError SetStreamOption(int32_t id, uint32_t value) override;
    // Option 7 writes four u32 here: pass an array of four.
    EError GetStreamOption(int32_t id, uint32_t* value) override;
    virtual void SetDeviceRemovalCallback(StreamDeviceCallback callback);  // 20
    virtual void SetDeviceArrivalCallback(StreamDeviceCallback callback);  // 21
    // The option table; transports add their ids and pass the rest here.
    virtual EError OnSetStreamOption(uint32_t id, uintptr_t value);  // 22
    // A null result is 45 (4 and 7 write nothing and succeed). Option 7 answers
    // the address of the four u32 of the driver version.
    virtual EError OnGetStreamOption(uint32_t id, uintptr_t* result);  // 23

    // Sends the empty line and identifies the bridge through the engine handed over
    // for this connect (or a temporary one). Called by a transport's Connect once
    // the link is open.
    EError IdentifyThroughEngine();

    std::string StreamName() const;
    bool OldFirmware() const { return oldFirmware_.load(std::memory_order_relaxed); }
    char LineTerminator() const { return terminator_.load(std::memory_order_relaxed); }
    uint32_t GetIStreamTimeout() const { return bulkTimeoutMs_.load(std::memory_order_relaxed); }
    void SetIStreamTimeoutForBulkEndpoint(uint32_t milliseconds) {
        bulkTimeoutMs_.store(milliseconds, std::memory_order_relaxed);
    }
    bool NotificationQueueingOn() const { return notificationOn_.load(std::memory_order_relaxed); }
    ISequentialStreamFace* SequentialFace() { return &face_; }
    // Lines GetPacket has handed out so far, so a reader's owner can tell when
    // every line received has also been dealt with.
    uint64_t LinesDelivered() const { return linesDelivered_.load(std::memory_order_acquire); }
    // A line GetPacket has taken in (from the link or the bytes kept) but not yet
    // counted as delivered or taken as unsolicited, or one still arriving: read it
    // before LinesDelivered, so a line is always seen in one or the other.
    bool LineInFlight() const {
        return lineInFlight_.load(std::memory_order_acquire) || receiving_.load(std::memory_order_acquire) != 0;
    }

    // The event queue, for a transport's delivery thread. A stream with option 0
    // set must not hand records back to QueueNotifiedText (they would be queued
    // again for ever).
    bool PopEventRecord(StreamEventRecord* record);
    size_t EventCount() const;
    static void QueueNotifiedText(void* stream, const char* text, uint32_t length);

  protected:
    // A stream that takes some received lines out of the engine's way (they are
    // not handed out by GetPacket) answers true for them.
    virtual bool TakeUnsolicitedLine(const char* line) {
        (void)line;
        return false;
    }
    void SetLastErrorText(const std::string& text) { lastError_.Assign(text); }
    void SetStreamName(const std::string& name);
    void SetLineTerminator(char terminator) { terminator_.store(terminator, std::memory_order_relaxed); }
    void SetDeviceHandle(uint32_t handle) { deviceHandle_.store(handle, std::memory_order_relaxed); }
    // Once set, the signal lives as long as the stream.
    void SetReadAbort(std::unique_ptr<StreamReadAbort> abort);
    StreamReadAbort* ReadAbort() const { return readAbort_.get(); }
    void SetDriverFileName(const std::string& name);
    // What option 103 answers: set by a transport when it opens its link, or
    // when the device refused it for another opener (claimedElsewhere).
    void SetModuleLocation(const std::string& location, bool claimedElsewhere = false);

  private:
    class Face final : public ISequentialStreamFace {
      public:
        explicit Face(CTplxStreamBase& stream) : stream_(stream) {}
        int32_t QueryInterface(const TplxGuid& iid, void** object) override;
        uint32_t AddRef() override { return 0; }
        uint32_t Release() override { return 0; }
        int32_t Read(void* buffer, uint32_t size, uint32_t* bytesRead) override;
        int32_t Write(const void* data, uint32_t size, uint32_t* bytesWritten) override;

      private:
        CTplxStreamBase& stream_;
    };

    // Keeps bytes for the next GetPacket (under pendingMutex_). False when the
    // storage cannot grow.
    bool KeepPending(const char* bytes, size_t count);
    // Takes in pending bytes at the start of a GetPacket. See the .cpp.
    enum class PendingTake { kNone, kLine, kPartial, kOverflow, kError };
    PendingTake TakePending(char* buffer, uint32_t size, uint32_t* taken);
    EError FramePacket(char* buffer, uint32_t size, uint32_t timeoutMs);
    void Flush();
    void FillDriverData();
    void TraceReceived(const char* line);

    Face face_;
    std::atomic<uint32_t> bulkTimeoutMs_{kDefaultBulkTimeoutMs};
    std::atomic<bool> oldFirmware_{false};
    tIdentify identify_{};
    LockedText lastError_;
    LockedText moduleLocation_;
    std::atomic<bool> moduleClaimedElsewhere_{false};
    mutable std::mutex nameMutex_;
    std::string name_{"0"};
    std::unique_ptr<StreamReadAbort> readAbort_;

    mutable std::mutex eventMutex_;
    std::deque<StreamEventRecord> events_;
    std::atomic<uint32_t> deviceHandle_{0};
    std::atomic<bool> notificationOn_{false};
    std::atomic<char> terminator_{'\n'};
    std::atomic<IConnectEngine*> ownerEngine_{nullptr};

    std::mutex sendMutex_;
    std::vector<char> sendBuffer_;

    // Bytes read beyond the last line returned. Guarded so a flush on the request
    // thread never races the collector's GetPacket; not held across Read.
    mutable std::mutex pendingMutex_;
    std::vector<char> pending_;
    size_t pendingCount_ = 0;
    bool discarding_ = false;  // dropping an over-long line up to its end
    // Bytes of a line GetPacket is still receiving; the flush lets them settle too.
    std::atomic<size_t> receiving_{0};
    std::atomic<uint64_t> linesDelivered_{0};
    std::atomic<bool> lineInFlight_{false};

    // The descriptor's fields the options read.
    int32_t connectionType_ = 0;
    std::string serialNumber_;
    bool hasSerialNumber_ = false;

    std::mutex driverMutex_;
    std::string driverFileName_;
    std::string driverDescription_;
    uint32_t driverVersion_[4] = {0, 0, 0, 0};
    bool driverLookupTried_ = false;  // once per connection
    const TplxGuid* interfaceGuid_;

    // The stream lock (options 12 and 102): recursive, entered and left by whole
    // request cycles, callers served in the order they came. A leave by a thread
    // that does not hold it is ignored, so a stray "unlock" can never release
    // another thread's request.
    platform::FairLock lock_;
};
