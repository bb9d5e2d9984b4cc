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

#include "platform/threads/wait_word.h"
#include "tplx/tplx_api.h"
#include "tplx/tplx_bus.h"
#include "tplx/tplx_error.h"
#include "tplx/tplx_identify.h"
#include "tplxapi/reply/response.h"
#include "tplxapi/model/transaction_container.h"
#include "tplxapi/model/smbus_command_table.h"
#include "tplxapi/callbacks/types.h"
#include "tplxapi/engine/ledger.h"
#include "tplxapi/engine/rmi_transaction.h"
#include "tplxapi/engine/sync_lines.h"
#include "tplxapi/streams/connect_engine.h"
#include "tplxapi/streams/interface.h"
#include "tplxapi/streams/locked_text.h"

class CTplxCallbackDispatcher;
class CTplxSynchronizedStreamWithDebuggerProcess;
class CTplxStreamBase;
class MTamarindParser;
struct HidDeviceState;

// The bridge command engine: every operation becomes one command line sent
// through the stream and answered by one XML reply line, which the collector
// thread parses and hands to the waiting caller.
class CAPI final : public IConnectEngine {
  public:
    static constexpr uint32_t kCollectorReadTimeoutMs = 5000;
    static constexpr uint32_t kCollectorBufferSize = 4352;
    // How long stopping waits for a collector whose stream ignores the read abort.
    static constexpr uint32_t kDefaultCollectorStopTimeoutMs = 5000;
    // How long a request waits for the collector to deal with lines already read.
    static constexpr uint32_t kCollectorCatchUpMs = 100;

    // The engine on the first bridge present, or on the placeholder stream.
    CAPI();
    // The engine on a given stream; a null stream makes every request fail with 1.
    CAPI(CTplxStreamInterface* stream, bool ownsStream);
    ~CAPI() override;
    CAPI(const CAPI&) = delete;
    CAPI& operator=(const CAPI&) = delete;

    virtual tIdentify* GetCachedIdentify();

    EError Connect();
    void Disconnect() override;
    // The handle is going away: requests waiting now, and any made from now on,
    // fail at once with 30.
    void Close();
    bool IsConnected();

    // Flag bit 1 (value 2): do not wait for a halted ASIC. When reply is given the
    // caller receives the accepted reply (or none) and owns it. The line goes out
    // only when the call can wait for its answer as long as the bridge's answers
    // typically take (else 6 at once, nothing sent); a read whose answer does not
    // come within the bridge's pace is asked again once back in step, whatever
    // the time-out, and any other line is never sent twice (tplxapi/engine/
    // line_kind.h, tplxapi/engine/sync_lines.h).
    EError SendCmdAndGetResponse(std::unique_ptr<MResponseTamarind>* reply, uint32_t flags,
                                 const char* command, uint32_t expectedCode, uint32_t timeoutMs);
    EError SendEmptyCommand() override;
    // Raw mode: the reply line exactly as received, NUL-terminated. Sent as
    // requests are, never twice.
    EError WriteCommandReadResponse(const char* command, char* buffer, uint32_t size, uint32_t timeoutMs);
    EError Identify(tIdentify* out, uint32_t size) override;
    EError Identify(tIdentify* out) { return Identify(out, TPLX_IDENTIFY_SIZE_V1); }

    EError StartResponseCollector() override;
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

    // RMI register access.
    // Reads or writes count units (bytes with data8, else 16-bit words held
    // little-endian in the buffer) through the engine transaction. addressMode is
    // an ERmiAddress (1 8-bit, 2 16-bit register addresses) or 0 to keep the
    // engine's address width; any other value fails with 22 before sending.
    EError ReadRegister(uint16_t target, uint16_t busAddress, uint16_t registerAddress, uint8_t* data,
                        uint32_t count, uint32_t* readCount, uint32_t timeoutMs, bool data8,
                        uint32_t addressMode = 0);
    EError WriteRegister(uint16_t target, uint16_t busAddress, uint16_t registerAddress, uint8_t* data,
                         uint32_t count, uint32_t* writtenCount, uint32_t timeoutMs, bool data8,
                         uint32_t addressMode = 0);
    // Byte reads and writes by ERegisterType (0, 1, 2).
    EError ReadRegisterByType(uint16_t target, uint16_t busAddress, uint32_t registerType,
                              uint32_t addressMode, uint16_t registerAddress, uint8_t* data, uint32_t count,
                              uint32_t* readCount, uint32_t timeoutMs);
    EError WriteRegisterByType(uint16_t target, uint16_t busAddress, uint32_t registerType,
                               uint32_t addressMode, uint16_t registerAddress, uint8_t* data, uint32_t count,
                               uint32_t* writtenCount, uint32_t timeoutMs);
    // The engine's own container (bus kind switches call its Retarget).
    CTplxTransactionContainer* EngineContainer() const { return engineTransaction_.get(); }
    // Judges a reply element that is not the one a transaction expected: the
    // bridge's error with its text, or 9 "Not the correct response for ".
    EError CheckTransactionResponse(const MResponseTamarind& reply, const char* command) {
        return CheckResponse(reply, command);
    }
    // The request just made turned down the reply it took (its shape, its step
    // count): the reply may have been a stray and the request's own answer still
    // to come, so the ledger keeps that explanation too.
    void GiveBackReply();
    // Holds the stream (waiting at most the time-out) for a request whose reply
    // its caller judges itself: no other request sends before the verdict, so a
    // turned-down reply is given back before anyone could take the real one. The request inside enters the held lock at once. Unless the
    // request flags say not to, it first waits while an outside debugger holds
    // the ASIC halted, and never holds the stream while halted: the debugger
    // needs the stream to resume it.
    class StreamHold {
      public:
        StreamHold(CAPI& engine, uint32_t requestFlags, uint32_t timeoutMs);
        ~StreamHold();
        StreamHold(const StreamHold&) = delete;
        StreamHold& operator=(const StreamHold&) = delete;

      private:
        CTplxStreamInterface* stream_ = nullptr;
        // The call start this hold gave its thread (restored when it ends).
        const CAPI* outerEngine_ = nullptr;
        uint64_t outerStart_ = 0;
        bool setStart_ = false;
    };
    // The engine's SMBus command table, made on first request and owned by the
    // engine; none only when memory runs out.
    SmbusCommandTable* SmbusCommands();
    // Forgets the SMBus command mappings when the table exists: the device's own
    // mapping does not survive a power cycle, a reset or a new bus configuration.
    void ForgetSmbusCommands();
    // End of RMI register access.

    // Bus configuration, power, pins and packets.
    // Each builds one command line (tplxapi/lines/commands.h), sends it and waits
    // for its reply element; a value the line cannot carry is refused before
    // anything is sent. The configurations with a bus kind switch the engine's
    // transactions to it on success.
    EError ConfigI2CReg(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                        uint32_t timeoutMs);
    EError ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EI2CSpeed speed,
                        EAttention attention, uint32_t timeoutMs);
    EError ConfigI2CReg(uint16_t target, ERmiAddress address, EPullups pullups, EPullups attentionPullups,
                        EI2CSpeed speed, EAttention attention, uint32_t timeoutMs);
    EError ConfigHidOverI2C(uint16_t target, ERmiAddress address, EPullups pullups, EPullups attentionPullups,
                            EI2CSpeed speed, EAttention attention, uint32_t timeoutMs);
    EError ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint32_t timeoutMs);
    EError ConfigRmiOverSMBus(uint16_t target, EPullups pullups, EI2CSpeed speed, uint16_t hostAddress,
                              uint32_t timeoutMs);
    EError ConfigRmiNative(uint16_t target, EAttention attention, uint32_t timeoutMs);
    EError ConfigSpiRmi(uint16_t target, ERmiAddress address, EModuleMode mode, EPullups pullups,
                        ESlaveSelect slaveSelect, uint32_t byteDelay, uint32_t bitRate, uint32_t spiMode,
                        EAttention attention, uint32_t timeoutMs);
    EError ConfigPs2(uint16_t target, bool resendEnable, uint32_t timeoutMs);
    EError ConfigRmiOverPs2(uint16_t target, bool resendEnable, bool turbo, uint32_t timeoutMs);
    EError ConfigMep3W(uint16_t target, bool pullUps, uint32_t timeoutMs);
    EError ConfigMepI2CSlaveOnly(uint16_t target, bool pullUps, EI2CSpeed speed, EAttention attention,
                                 TMepToI2CAddr map, uint32_t timeoutMs);
    EError ConfigMepI2CMasterSlave(uint16_t target, bool pullUps, uint16_t hostAddress, TMepToI2CAddr map,
                                   uint32_t timeoutMs);
    EError ConfigQuad(uint16_t target, bool pullUps, uint32_t timeoutMs);
    EError ConfigAcw(uint16_t target, uint32_t timeoutMs);
    EError ConfigDebugServerOverI2C(uint16_t target, int port, uint32_t speed, uint32_t timeoutMs);
    EError Deconfig(uint16_t target, uint32_t timeoutMs);

    EError PowerOn(uint16_t target, uint32_t timeoutMs);
    EError PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t timeoutMs);
    EError PowerOn(uint16_t target, uint32_t vdd, uint32_t vpu, uint32_t vled, uint32_t vddtx,
                   uint32_t timeoutMs);
    EError PowerOff(uint16_t target, uint32_t timeoutMs);
    // Measurements answer minimum, maximum and average; a null output is skipped.
    EError ReadDeviceVoltage(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceLedCurrent(uint16_t target, float* min, float* max, float* avg, uint32_t timeoutMs);
    EError ReadDeviceAttnPeriod(uint16_t target, bool longForm, float* min, float* max, float* avg,
                                uint32_t timeoutMs);
    EError MeasureAttentionPeriod(uint16_t target, uint16_t registerAddress, EAttention attention, float* min,
                                  float* max, float* avg, uint32_t timeoutMs);
    EError Calibrate(uint32_t timeoutMs);
    EError ResetController(uint32_t timeoutMs);
    EError SetControllerOption(const char* name, const char* value, uint32_t timeoutMs);
    EError SetControllerOption(const char* name, uint32_t value, uint32_t timeoutMs);

    EError PulseResetPin(uint16_t target, uint32_t time, EPulseLevel level, EPinOutput output,
                         uint32_t timeoutMs);
    EError GpioConfigure(uint16_t target, uint32_t setModeOutput, uint32_t setModeInput, uint32_t setModeIdle,
                         uint32_t pushPull, uint32_t openDrain, uint32_t pullUp, uint32_t pullDown,
                         uint32_t timeoutMs);
    EError GpioWrite(uint16_t target, uint32_t mask, uint32_t value, uint32_t timeoutMs);
    // value is 0 unless the bridge answered with a gpio element.
    EError GpioRead(uint16_t target, uint32_t* value, uint32_t timeoutMs);
    // Target options 6 (enter) and 7 (exit).
    EError SetRmiBackdoor(uint16_t target, bool enter, uint32_t timeoutMs);

    EError Mep_Tx(uint16_t target, const TMepPacket* packet, uint32_t timeoutMs);
    EError Ps2_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t timeoutMs);
    EError Ps2_Inhibit(uint16_t target, bool inhibit);
    // Without a parity mask, and with one (all ones sends none).
    EError Packet_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t timeoutMs);
    EError Packet_Tx(uint16_t target, const uint8_t* bytes, uint32_t count, uint32_t parityMask,
                     uint32_t timeoutMs);

    uint32_t TransactionFlags() const { return transactionFlags_.load(std::memory_order_relaxed); }
    uint32_t AttentionMode() const { return attentionMode_.load(std::memory_order_relaxed); }
    const char* PacketWord() const { return packetProtocol_.load(std::memory_order_relaxed); }

  private:
    // Sends a built line with flags 1 and drops or hands back the reply.
    EError SendLine(const std::string& line, uint32_t replyCode, uint32_t timeoutMs,
                    std::unique_ptr<MResponseTamarind>* reply = nullptr);
    EError RefuseLine(EError code, const char* text);
    EError ConfigI2CLine(uint16_t target, uint32_t addressFlag, EPullups pullups, EPullups attentionPullups,
                         EI2CSpeed speed, EAttention attention, uint32_t kind, uint32_t timeoutMs);
    EError Measure(const std::string& line, float* min, float* max, float* avg, uint32_t timeoutMs);
    // Re-makes the engine's and every handed-out transaction for a new bus kind.
    // A failure leaves them answering "not configured" and is printed; the
    // configuration the bridge took still succeeds.
    EError SwitchTransactionKind(uint32_t newKind, uint16_t target, uint32_t timeoutMs);
    // Seams of parts built elsewhere: the stream shared with an outside debugger,
    // the HID-over-I2C transaction's attention mode and the SMBus command table.
    EError WrapStreamForDebugger(uint32_t port, uint16_t target);
    // The stream shared with an outside debugger, when the engine wrapped its own.
    CTplxSynchronizedStreamWithDebuggerProcess* SharedStream() const;
    // Registers the engine's notification with the current stream (and withdraws
    // it from the one it was registered with), after the stream was replaced.
    void MoveNotificationToStream();
    void PassAttentionModeToHidTransaction();
    EError SmbusCommandNumber(uint16_t registerAddress, uint32_t* command);
    // End of bus configuration, power, pins and packets.

  private:
    struct Collector;

    void SetLastErrorText(const std::string& text) { lastError_.Assign(text); }
    EError CheckResponse(const MResponseTamarind& reply, const char* command);
    // Waits while an outside debugger holds the ASIC halted, within what is left
    // of the request's time-out; false when it is still halted at its end.
    bool WaitWhileHalted(uint64_t start, uint32_t timeoutMs);
    EError NoStream();
    // Other callers held the engine's transaction for a request's whole time-out.
    EError TransactionWaitTimedOut(uint32_t timeoutMs);
    bool Closed();
    bool OnCollectorThread() const;
    // Until the ledger lets a request with element requestCode go out, sends the
    // lines it asks for and waits for their answers, within the request's own
    // time-out. The stream is locked by the caller.
    EError Resynchronise(uint64_t start, uint32_t timeoutMs, uint32_t requestCode);
    // Hands an arriving line to the ledger and, when every explanation says so,
    // to the waiting call (reply or raw buffer). A call it fails at once ends
    // with code and failText, or with the refusal's own. Under replyMutex_.
    void Arrive(const OwedLines::Arrival& arrival, const char* line, std::unique_ptr<MResponseTamarind>* reply,
                EError code, const char* failText, const MResponseTamarind* refusal);
    // When this thread's call began on this engine: a call that held the stream
    // first (StreamHold) waits for its reply within the same time-out, not anew.
    uint64_t CallStart() const;
    // Whether a call whose time-out ends after deadline (SyncLines::kNoDeadline:
    // never) may send its line now: it can wait for the answer as long as the
    // bridge's answers typically take, with some room (SyncLines::MaySend).
    // Under replyMutex_.
    bool CallMaySend(uint64_t deadline);
    // Books the line about to be sent (answered by expectedCode, its data length)
    // and arms the wait for its answer; held: the bridge holds the answer on
    // purpose, and its time tells nothing of the link's pace. Under replyMutex_.
    void ExpectReply(uint32_t expectedCode, uint32_t length, bool held = false);
    // Ends a wait that got no reply: the line stays owed, its answer may still come.
    void GiveUpReply();
    // A call's wait for its own answer at the bridge's pace, however long its
    // time-out: SyncLines::Watch decides; this sends the sync line (the probe)
    // it asks for, letting go of lock meanwhile, and returns what the call does
    // next (kWait, kLookAgain or kLost; a probe that could not be sent: kLost).
    // Under replyMutex_, held through lock.
    SyncLines::Watched WatchAnswer(std::unique_lock<std::mutex>& lock, SyncLines::AnswerWatch& watch,
                                   uint32_t expectedCode, uint64_t now, uint64_t start, uint32_t timeoutMs);
    // Waits (briefly) until the collector has dealt with every line the stream has
    // already handed it, so none of them is taken for the reply to come.
    void WaitForCollectorToCatchUp();
    void ClearReplyQueue();
    // Tells every waiter that the exchange's state changed (after the change).
    void WakeWaiters() {
        replyWord_.Bump();
        replyArrived_.notify_all();
    }
    void CollectorLoop(const std::shared_ptr<Collector>& collector);
    void HandleLine(Collector& collector, const char* line);
    // Hands a line to the raw request waiting for it. Under replyMutex_.
    void TakeRawLine(const char* line);
    // A line the collector could not read: it may be any line's answer or a
    // stray, and a request it may answer ends with code.
    void DropLine(EError code);
    // A line that is no reply at all (not XML, a blank line): dropped, and a
    // waiting request goes on waiting for its reply.
    void DropNoise(const char* line);
    // Takes the replies of the unsolicited codes; false leaves the reply to the
    // waiting request.
    bool DispatchUnsolicited(std::unique_ptr<MResponseTamarind>& reply);
    std::string StreamNameForTrace() const;

    std::atomic<uint32_t> collectorReadTimeoutMs_{kCollectorReadTimeoutMs};
    CTplxStreamInterface* stream_ = nullptr;
    CTplxStreamBase* streamBase_ = nullptr;  // the same stream, when it has the common base
    bool ownsStream_ = false;
    // The stream the debugger wrapper (stream_) shares, once wrapped; the engine
    // owns the wrapper, and this stream when ownsStream_ says so.
    CTplxStreamInterface* innerStream_ = nullptr;
    std::atomic<uint32_t> transactionFlags_{0};
    std::atomic<uint32_t> lastStatusCode_{0};
    std::atomic<const char*> packetProtocol_{nullptr};
    LockedText lastError_;
    std::atomic<uint32_t> lastErrorCode_{0};
    std::unique_ptr<MTamarindParser> parser_;
    std::atomic<uint32_t> attnTypeLine_{1};  // written by registrations, read by configurations
    std::atomic<uint32_t> attentionMode_{0};
    const char* measureWords_[5];
    std::unique_ptr<CTplxTransactionContainer> engineTransaction_;
    // Transactions handed out to callers; the list is shared by every thread of the handle.
    std::mutex userTransactionsMutex_;
    std::vector<std::unique_ptr<CTplxTransactionContainer>> userTransactions_;
    // The device the engine's HID-over-I2C transaction speaks to (none for other kinds), kept
    // apart from the engine's transaction: a caller's new transaction shares it without waiting
    // for a call that holds that transaction.
    std::mutex engineHidDeviceMutex_;
    std::shared_ptr<HidDeviceState> engineHidDevice_;
    std::shared_ptr<HidDeviceState> EngineHidDevice();
    // Takes the device of the engine's transaction as it is now (after a kind switch).
    std::shared_ptr<HidDeviceState> PublishEngineHidDevice();
    // Makes what a caller's new transaction needs of the engine; never waits for another call.
    ITplxRmiTransaction* HandOut(TransactionContainerPtr made);
    std::mutex smbusTableMutex_;  // making the table
    std::unique_ptr<SmbusCommandTable> smbusTable_;

    // Replies for the waiting request, the raw-mode buffer and the state of the
    // exchange with the bridge, all under replyMutex_.
    std::mutex replyMutex_;
    std::condition_variable replyArrived_;
    // Bumped with every notice on replyArrived_: a request waiting for its reply
    // sleeps on it (see platform/threads/wait_word.h).
    platform::WaitWord replyWord_;
    // How long the last reply took from its line going out, in nanoseconds: a
    // request watches for its reply without sleeping only while replies come
    // that fast (a bridge on this machine, not one behind USB or a network).
    std::atomic<int64_t> lastReplyNs_{0};
    // Requests left that sleep at once after a watch for the reply failed.
    std::atomic<uint32_t> watchSkips_{0};
    std::deque<std::unique_ptr<MResponseTamarind>> replies_;
    char* rawBuffer_ = nullptr;
    uint32_t rawSize_ = 0;
    bool rawDone_ = false;
    EError rawResult_ = ESuccess;
    // The line whose answer a request waits for (kNoLine: none waits), and when
    // it went out (steady clock, nanoseconds).
    uint64_t awaitedLine_ = OwedLines::kNoLine;
    int64_t awaitedSentNs_ = 0;
    bool Awaiting() const { return awaitedLine_ != OwedLines::kNoLine; }
    // How soon this link answers: a reply that fits its request exactly but came
    // sooner is kept as a possible stray as well (the next request gets back in
    // step first), so one stray that fits costs one request at most.
    // One that came later than the link answers, however much later, while the
    // request before (a read) took a reply it also fits exactly, may be that
    // request's own answer (it took a stray): the request holds it for a grace,
    // and a second reply it may take means the first may have been the request
    // before's: the request fails at once. Otherwise it keeps what it holds and
    // the next request gets back in step first. Replies at the link's pace are
    // never held, so a request in step waits no longer.
    static constexpr uint64_t kAnswerPaceMarginNs = 20000000;
    static constexpr uint64_t kAnswerLateMarginNs = 60000000;
    static constexpr uint64_t kAnswerSlowMarginNs = 1000000;
    static constexpr uint64_t kAnswerHoldMarginNs = 20000000;
    AnswerPace pace_{AnswerPace::Margins{kAnswerPaceMarginNs, kAnswerLateMarginNs, kAnswerSlowMarginNs,
                                         kAnswerHoldMarginNs}};
    // The reply in replies_ is held until then (steady clock, nanoseconds; 0:
    // none is held).
    int64_t holdUntilNs_ = 0;
    // How long the reply a call took last took to come (-1: none, or given back).
    int64_t tookKept_ = -1;
    // The line last awaited is one the bridge holds on purpose: its reply's time
    // (tookKept_) tells nothing of the link's pace.
    bool awaitedHeld_ = false;
    // A line that ended the waiting request at once, with its text.
    EError droppedLine_ = ESuccess;
    std::string droppedText_;
    // The lines owed an answer and what arrived since the engine was in step.
    OwedLines ledger_;
    // A resynchronisation is under way (its lines' answers reach no call).
    bool syncing_ = false;
    // The bridge's latest refusal of a sync line, for a call that ends on it.
    EError syncRefusalCode_ = ESuccess;
    std::string syncRefusalText_;
    // When a call out of step sends its next sync line: after the bridge's own
    // pace, learnt from its answers, doubling while the latest goes unanswered.
    SyncLines syncLines_;
    uint64_t droppedReplies_ = 0;
    // The collector's last read found the link closed: a waiting request ends
    // at once instead of waiting out its time-out.
    bool linkLost_ = false;
    // Closed for good (the handle is being destroyed).
    bool closed_ = false;
    // The stream's line count up to which the collector has dealt with every line
    // (queued, dispatched or dropped); a request waits for it before it sends.
    uint64_t linesHandled_ = 0;
    bool collectorActive_ = false;

    // The collector thread. Its shared state outlives an abandoned thread.
    std::mutex collectorMutex_;  // start and stop
    std::shared_ptr<Collector> collector_;
    std::atomic<std::thread::id> collectorThreadId_{};
    std::atomic<uint32_t> collectorStopTimeoutMs_{kDefaultCollectorStopTimeoutMs};
    std::atomic<bool> collectorAbandoned_{false};

    std::function<void(CAPI&, const MResponseTamarind&)> unsolicitedObserver_;
    std::atomic<uint32_t> transactionKind_{0};

    // Callbacks and unsolicited data.
  public:
    // Registrations of the unsolicited-data callbacks; a null function removes
    // one. The last registration decides which holder receives packet, quad and
    // interrupt data; the line callbacks have their own receiver. Once a removal
    // has returned, its function is never called again. A registration made from
    // inside a callback of the same engine is refused with 45.
    EError SetFreshDataIntCallback(TplxFreshDataCallback fn, void* context);
    EError SetFreshDataIntCallbackStd(TplxFreshDataCallback fn, void* context);
    EError Mep_SetRxCallback(TplxMepRxLegacyCallback fn, void* context, TplxMepRxErrorCallback errorFn);
    EError Mep_SetRxCallback(TplxMepRxCallback fn, void* context);
    EError Mep_SetRxCallbackStd(TplxMepRxCallback fn, void* context);
    EError Quad_SetRxCallback(TplxQuadRxCallback fn, void* context);
    EError Quad_SetRxCallbackStd(TplxQuadRxCallback fn, void* context);
    EError Ps2_SetRxCallback(TplxPacketRxCallback fn, void* context);
    EError Ps2_SetRxCallbackStd(TplxPacketRxCallback fn, void* context);
    EError Packet_SetRxCallback(TplxPacketRxCallback fn, void* context);
    EError Packet_SetRxCallbackStd(TplxPacketRxCallback fn, void* context);
    // The automatic responses of the register transactions.
    EError SetAutoResponseCallback(TplxAutoResponseCallback fn, void* context);
    // 201 on a type-17 bridge older than command protocol 1.15.
    EError Line_SetCallback(TplxLineCallback fn, void* context);
    EError Line_SetCallbackStd(TplxLineCallback fn, void* context);
    // Makes the dispatcher (or none) the receiver of packet, quad and interrupt
    // data; the caller keeps it alive until it is replaced or removed.
    EError SetDispatcher(CTplxCallbackDispatcher* dispatcher);
    // Stream notifications for the ASIC debugger (only on streams that deliver them).
    EError SetNotification(bool on);
    // The stream's notification callback; the context is the engine.
    static void InterruptCallback(void* engine, const char* text, uint32_t length);

    // Takes the oldest packet received since the first call; the first call
    // replaces a packet callback. A packet longer than the buffer gives 28 with
    // the bytes that fit.
    EError Packet_Read(uint32_t target, uint8_t* buffer, uint32_t size, uint32_t* count, uint32_t timeoutMs);
    uint64_t DroppedPacketCount() const;
    // The bytes of the packets waiting for Packet_Read.
    size_t ReceivedPacketBytes() const;
    // Replies that came while no request waited (dropped, and traced under bit 0x100).
    uint64_t DroppedReplyCount();
    // The pull-style attention listener; Read and Wait before Initialize give 45.
    EError AttentionListener_Initialize();
    EError AttentionListener_Read(bool& level, uint32_t timeoutMs);
    EError AttentionListener_Wait(uint32_t timeoutMs);
    // Ends unsolicited delivery for good (the engine is going away): withdraws the
    // stream's notification and waits for deliveries under way.
    void StopUnsolicitedDelivery();
    // Empties the queue Packet_Read takes from (a disconnect drops what was received).
    void ClearReceivedPackets();

  private:
    struct Callbacks;
    struct CallbacksDeleter {
        void operator()(Callbacks* callbacks) const;
    };
    static Callbacks* MakeCallbacks(CAPI* engine);
    // Destroyed before the engine members declared above it, which it still uses.
    std::unique_ptr<Callbacks, CallbacksDeleter> callbacks_{MakeCallbacks(this)};
    // End of callbacks and unsolicited data.

    // Bridge firmware update (tplxapi/engine/program.cpp).
  public:
    // Replaces any update under way (without its end notice) with a new one.
    // 0 when the new one's worker runs, else 29 with its error text kept.
    // window points to a message window handle; a callback wins over it.
    EError StartProgramController(const char* file, void* context, void** window,
                                  TplxProgramProgressCallback callback);
    // Ends the update under way with its end notice of 36; always 0.
    EError CancelProgramController();
    // The update's error text, or "Program controller was stopped" without one.
    std::string GetProgramControllerError();

  private:
    struct ProgramUpdates;
    struct ProgramUpdatesDeleter {
        void operator()(ProgramUpdates* updates) const;
    };
    static ProgramUpdates* MakeProgramUpdates();
    // Stops and joins every update's worker (the engine is going away).
    void StopProgramUpdates();
    std::unique_ptr<ProgramUpdates, ProgramUpdatesDeleter> programs_{MakeProgramUpdates()};
    // End of bridge firmware update.

    // Transactions handed out to callers (tplxapi/engine/user_transactions.cpp).
  public:
    // A transaction of the engine's current bus kind in a container the engine
    // keeps (so bus kind changes retarget it), or null. The second form takes
    // the low 24 bits of the flags from the caller and the high 8 bits from the
    // engine's transaction flags.
    ITplxRmiTransaction* RmiTransactionNew();
    ITplxRmiTransaction* RmiTransactionNew(uint32_t flags, uint16_t target, uint16_t ignored,
                                           uint16_t defaultRegister, uint32_t timeoutMs);
    // Deletes a transaction this engine handed out; anything else is ignored.
    void RmiTransactionDelete(ITplxRmiTransaction* transaction);
    // End of transactions handed out to callers.
};
