#include "tplxapi/engine/capi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/threads/clock.h"
#include "platform/threads/thread.h"
#include "tplxapi/diagnostics/debug_print.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/enum/controller_list.h"
#include "tplxapi/enum/stream_factory.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/debugger_shared/wrapper.h"
#include "tplxapi/streams/dummy.h"
#include "tplxapi/reply/parser.h"
#include "tplxapi/model/transaction_container.h"
#include "tplxapi/engine/request_constants.h"

namespace {

constexpr uint32_t kFailedReadBackoffMs = 100;
// The code an element of no known kind answers to: none.
constexpr uint32_t kTamarindUnknownElement = 0;

// The parser turns an element of no known kind into an error reply of its own.
bool UnknownElement(const MResponseTamarind& reply) {
    if (!reply.IsCode(kTamarindError) || reply.GetErrorCode() != EErrorTplxResponseUnknownResponse) return false;
    const auto* error = dynamic_cast<const CRespControllerErr*>(&reply);
    return error && error->GetDescription().rfind(kTamarindUnknownElementText, 0) == 0;
}
constexpr uint32_t kGeometricGrowthFrom = 64 * 1024;

}  // namespace

// What the collector thread shares with the engine. Held by the thread too, so a
// thread given up on (its stream ignored the read abort) never touches freed state.
struct CAPI::Collector {
    std::atomic<bool> running{true};
    // Held while a line read is handled; stopping takes it once so that no
    // handling is under way or can start afterwards.
    std::mutex handling;
    std::mutex stateMutex;
    std::condition_variable changed;  // finished, or running cleared
    bool finished = false;
    std::thread thread;
};

namespace {
// The collector of the calling thread, when it is one.
thread_local std::atomic<bool>* t_collectorRunning = nullptr;
}  // namespace

// ---- construction and destruction --------------------------------------------

namespace {

void InitMeasureWords(const char* words[5]) {
    words[0] = "vdd";
    words[1] = "idd";
    words[2] = "iled";
    words[3] = "attnPeriod wr=14 attn-assert=low";
    words[4] = "attnPeriod wr=8014 attn-assert=low";
}

std::unique_ptr<MTamarindParser> MakeParser() {
    try {
        auto parser = std::make_unique<CTamarindParser>();
        parser->Initialize();  // a failed reader makes every Parse fail with its text
        return parser;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

CAPI::CAPI() {
    InitMeasureWords(measureWords_);
    parser_ = MakeParser();
    MakeEngineTransaction(&engineTransaction_, kTransactionKindUnconfigured, this);

    TplxControllerDescriptor* records = nullptr;
    uint32_t count = 0;
    ControllerListCreate(&records, &count);
    if (records && count > 0) stream_ = StreamCreateByDescriptor(&records[0]);
    ControllerListDestroy(records);
    if (!stream_) {
        try {
            stream_ = new DummyStream();
        } catch (const std::bad_alloc&) {
            stream_ = nullptr;
        }
    }
    ownsStream_ = true;
    streamBase_ = dynamic_cast<CTplxStreamBase*>(stream_);
    Connect();
}

CAPI::CAPI(CTplxStreamInterface* stream, bool ownsStream)
    : stream_(stream), streamBase_(dynamic_cast<CTplxStreamBase*>(stream)), ownsStream_(ownsStream) {
    InitMeasureWords(measureWords_);
    parser_ = MakeParser();
    MakeEngineTransaction(&engineTransaction_, kTransactionKindUnconfigured, this);
    if (stream_ && stream_->IsConnected() && StartResponseCollector() != ESuccess) {
        // Without a collector the engine cannot use the stream: give it up.
        if (ownsStream_ && !collectorAbandoned_) StreamDestroy(stream_);
        stream_ = nullptr;
        streamBase_ = nullptr;
        ownsStream_ = true;
    }
}

CAPI::~CAPI() {
    // A firmware update's worker sends through everything below.
    StopProgramUpdates();
    // The debugger's server and continue worker send through the engine.
    if (CTplxSynchronizedStreamWithDebuggerProcess* shared = SharedStream()) shared->StopSharing();
    // No callback may run while the engine comes apart.
    StopUnsolicitedDelivery();
    // The collector parses with the reply parser, so it stops before anything
    // it uses goes away.
    StopResponseCollector();
    parser_.reset();
    {
        std::lock_guard lock(userTransactionsMutex_);
        userTransactions_.clear();
    }
    Disconnect();
    if (innerStream_) {
        // The wrapper is the engine's own; the stream it shares only when the
        // engine owned that. A collector given up on may still be inside them.
        if (collectorAbandoned_) {
            DebugPrint("CAPI::~CAPI() the stream is not destroyed: its collector thread did not stop");
        } else {
            StreamDestroy(stream_);
            if (ownsStream_) StreamDestroy(innerStream_);
        }
        innerStream_ = nullptr;
    } else if (ownsStream_ && stream_) {
        if (collectorAbandoned_) {
            // A thread may still be inside the stream: leaking it is the lesser harm.
            DebugPrint("CAPI::~CAPI() the stream is not destroyed: its collector thread did not stop");
        } else {
            StreamDestroy(stream_);
        }
    }
    stream_ = nullptr;
    streamBase_ = nullptr;
    engineTransaction_.reset();
    ClearReplyQueue();
}

std::unique_ptr<IConnectEngine> MakeConnectEngine(CTplxStreamBase& stream) {
    return std::make_unique<CAPI>(&stream, false);
}

tIdentify* CAPI::GetCachedIdentify() {
    return stream_ ? stream_->GetCachedIdentify() : nullptr;
}

// ---- connection ---------------------------------------------------------------

EError CAPI::Connect() {
    if (!stream_) return NoStream();
    if (!stream_->IsConnected()) {
        // Only a link that can bring no line of the one before (a new socket)
        // starts in step, owing nothing; over any other (a USB pipe keeps old
        // answers, however long a drain waited) what was owed stays owed, and the
        // first request gets back in step first. Not while a request is still
        // sending, whose line may go out on the new link.
        uint32_t newLink = 0;
        const bool fresh = stream_->GetStreamOption(eOptionNewLinkEachConnect, &newLink) == ESuccess && newLink == 1;
        std::lock_guard lock(replyMutex_);
        if (!Awaiting() && fresh) {
            ledger_.Reset();
            syncLines_.Reset();
        }
    }
    stream_->SetStreamOption(eOptionOwnerEngine, reinterpret_cast<uintptr_t>(static_cast<IConnectEngine*>(this)));
    EError rc = stream_->Connect();
    // The owner serves one connect; never leave a pointer to this engine behind
    // in a stream that may outlive it.
    stream_->SetStreamOption(eOptionOwnerEngine, uintptr_t{0});
    if (rc != ESuccess) {
        SetLastErrorText(stream_->GetLastErrorString());
        // Identification may have started the collector; do not leave it polling
        // a stream that failed to connect.
        StopResponseCollector();
        return rc;
    }
    rc = StartResponseCollector();
    if (rc != ESuccess) {
        Disconnect();
        return rc;
    }
    return ESuccess;
}

void CAPI::Disconnect() {
    StopResponseCollector();
    if (ownsStream_ && stream_ && !collectorAbandoned_) stream_->Disconnect();
    {
        // A request that sent its line just before the link went down gets no reply.
        std::lock_guard lock(replyMutex_);
        if (Awaiting() || syncing_) linkLost_ = true;
    }
    WakeWaiters();
    ClearReceivedPackets();
}

void CAPI::Close() {
    // A firmware update's worker stops without an end notice, as when the engine
    // is destroyed, before its request could end with the closed handle's 30.
    StopProgramUpdates();
    {
        std::lock_guard lock(replyMutex_);
        closed_ = true;
    }
    WakeWaiters();
}

bool CAPI::IsConnected() {
    return stream_ && stream_->IsConnected();
}

// ---- the collector thread -----------------------------------------------------

bool CAPI::OnCollectorThread() const {
    return collectorThreadId_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

EError CAPI::StartResponseCollector() {
    if (!stream_ || !stream_->IsConnected()) return ESuccess;
    bool stale;
    {
        std::lock_guard lock(collectorMutex_);
        stale = collector_ && !collector_->running.load();
    }
    // A collector stopped from its own thread has ended: join it before a new one.
    if (stale && !OnCollectorThread()) StopResponseCollector();
    bool failed = false;
    {
        std::lock_guard lock(collectorMutex_);
        if (collectorAbandoned_) {
            // The thread given up on may still be inside the stream: a second
            // reader would split its lines.
            failed = true;
        } else if (!collector_) {
            // A stop of an earlier collector (or another engine's) left the abort set.
            stream_->SetStreamOption(eOptionReadAbort, uint32_t{1});
            try {
                auto collector = std::make_shared<Collector>();
                collector->thread = std::thread([this, collector] { CollectorLoop(collector); });
                collectorThreadId_.store(collector->thread.get_id());
                collector_ = collector;
            } catch (const std::exception&) {
                failed = true;
            }
        }
    }
    if (failed) {
        Disconnect();
        SetLastErrorText("Failed to create thread to collect responses on the stream");
    }
    measureWords_[0] = "devvolt";
    measureWords_[1] = "devcurrent";
    measureWords_[2] = "ledcurrent";
    measureWords_[3] = "attnPeriod wr=14 attn-assert=low";
    measureWords_[4] = "attnPeriod wr=8014 attn-assert=low";
    return failed ? EErrorResourceAllocationFailure : ESuccess;
}

void CAPI::StopResponseCollector() {
    if (OnCollectorThread()) {
        // A callback stopping its own engine: the thread ends once the callback
        // returns and is joined by the next stop from another thread.
        if (t_collectorRunning) t_collectorRunning->store(false);
        return;
    }
    std::lock_guard lock(collectorMutex_);
    std::shared_ptr<Collector> collector = collector_;
    if (!collector) return;
    {
        std::lock_guard state(collector->stateMutex);
        collector->running.store(false);
    }
    collector->changed.notify_all();
    if (stream_) stream_->SetStreamOption(eOptionReadAbort, uint32_t{0});

    const uint32_t bound = collectorStopTimeoutMs_.load(std::memory_order_relaxed);
    bool finished;
    {
        std::unique_lock state(collector->stateMutex);
        finished = collector->changed.wait_for(state, std::chrono::milliseconds(bound),
                                               [&] { return collector->finished; });
    }
    if (finished) {
        collector->thread.join();
        // The abort served this stop only; later raw reads of the stream must work.
        if (stream_) stream_->SetStreamOption(eOptionReadAbort, uint32_t{1});
    } else {
        // The transport ignores the read abort. Make sure no line handling is under
        // way (none starts once running is clear), then give the thread up.
        { std::lock_guard fence(collector->handling); }
        collector->thread.detach();
        collectorAbandoned_ = true;
        DebugPrint(
            "CAPI::StopResponseCollector() the collector thread did not stop within %u ms; it is left "
            "behind",
            bound);
    }
    collector_.reset();
    collectorThreadId_.store(std::thread::id());
    {
        std::lock_guard replies(replyMutex_);
        collectorActive_ = false;
        // No reply can reach a request waiting now: end its wait (a reconnect
        // must not queue behind requests that wait out their time-outs).
        if (Awaiting() || syncing_) linkLost_ = true;
    }
    WakeWaiters();
}

void CAPI::CollectorLoop(const std::shared_ptr<Collector>& collector) {
    collectorThreadId_.store(std::this_thread::get_id());
    t_collectorRunning = &collector->running;
    {
        std::lock_guard lock(replyMutex_);
        linesHandled_ = streamBase_ ? streamBase_->LinesDelivered() : 0;
        collectorActive_ = true;
    }
    platform::SetThreadPriority(platform::CurrentThreadId(), platform::ThreadPriority::kHighestNormal);

    std::vector<char> buffer;
    try {
        buffer.resize(kCollectorBufferSize);
    } catch (const std::bad_alloc&) {
        collector->running.store(false);
    }
    // Everything of the engine is read while handling is held and running is set,
    // so a thread that was given up on touches only the stream and its own state.
    CTplxStreamInterface* stream = stream_;
    uint32_t readTimeout = collectorReadTimeoutMs_.load(std::memory_order_relaxed);
    while (collector->running.load()) {
        EError rc = stream->GetPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), readTimeout);
        bool backOff = false;
        {
            std::lock_guard handling(collector->handling);
            if (!collector->running.load()) break;
            readTimeout = collectorReadTimeoutMs_.load(std::memory_order_relaxed);
            switch (rc) {
                case ESuccess: {
                    // Only this thread reads the stream: the count now includes this line.
                    uint64_t line = streamBase_ ? streamBase_->LinesDelivered() : 0;
                    HandleLine(*collector, buffer.data());
                    {
                        std::lock_guard lock(replyMutex_);
                        linesHandled_ = line;
                    }
                    WakeWaiters();
                    break;
                }
                case EErrorApplicationBufferOverflow: {
                    // The line is longer than the buffer and stays pending: grow to fit.
                    uint32_t pending = 0;
                    stream->GetStreamOption(eOptionPendingCount, &pending);
                    if (pending != 0) {
                        size_t grown = (static_cast<size_t>(pending) / 64 + 2) * 64;
                        // Past 64 KiB grow geometrically: 128 bytes a turn would copy a
                        // long line over and over (the stream caps a line at 1 MiB).
                        if (pending >= kGeometricGrowthFrom) grown = std::max(grown, buffer.size() * 2);
                        try {
                            buffer.resize(grown);
                        } catch (const std::bad_alloc&) {
                            backOff = true;
                        }
                    }
                    break;
                }
                case EErrorReadTimeout:
                    break;
                case EErrorStreamDisconnected: {
                    std::lock_guard lock(replyMutex_);
                    linkLost_ = true;
                    WakeWaiters();
                    backOff = true;
                    break;
                }
                case EErrorResponseCorruption:
                    // An over-long line was dropped by the stream; a request
                    // waiting for it ends now.
                    lastErrorCode_.store(EErrorResponseCorruption);
                    DropLine(EErrorResponseCorruption);
                    WakeWaiters();
                    break;
                default:
                    backOff = true;
                    break;
            }
        }
        if (backOff) {
            std::unique_lock state(collector->stateMutex);
            collector->changed.wait_for(state, std::chrono::milliseconds(kFailedReadBackoffMs),
                                        [&] { return !collector->running.load(); });
        }
    }
    t_collectorRunning = nullptr;
    {
        std::lock_guard state(collector->stateMutex);
        collector->finished = true;
    }
    collector->changed.notify_all();
}

void CAPI::TakeRawLine(const char* line) {
    // Copied under the lock, so the caller's buffer is never written after its
    // request returned.
    size_t length = std::strlen(line);
    if (length + 1 <= rawSize_) {
        std::memcpy(rawBuffer_, line, length + 1);
        rawResult_ = ESuccess;
    } else {
        rawResult_ = EErrorApplicationBufferOverflow;
    }
    lastErrorCode_.store(rawResult_);
    rawDone_ = true;
    awaitedLine_ = OwedLines::kNoLine;
}

namespace {

// What the ledger needs of a reply: its element, whether it refuses (itself or
// one of its steps) and the data bytes it carries.
OwedLines::Arrival Classify(const MResponseTamarind& reply, const MResponseTamarind** refusal) {
    // An element no command answers with answers no line.
    if (UnknownElement(reply)) return OwedLines::Arrival{kTamarindUnknownElement, 0, false};
    OwedLines::Arrival arrival{reply.GetCode(), 0, reply.IsCode(kTamarindError) || reply.GetErrorCode() != 0};
    *refusal = &reply;
    if (reply.IsContainer()) {
        const auto& container = static_cast<const CResponseContainerElement&>(reply);
        for (uint32_t i = 0; i < container.GetChildCount(); ++i) {
            const MResponseTamarind* child = container.GetChild(i);
            if (child->GetErrorCode() != 0 && !arrival.refusal) {
                arrival.refusal = true;
                *refusal = child;
            }
            if (child->IsCode(kTamarindRd) && reply.IsCode(kTamarindRmi))
                arrival.length += static_cast<uint32_t>(static_cast<const CRespRead*>(child)->GetData().size());
        }
    }
    return arrival;
}

}  // namespace

void CAPI::HandleLine(Collector& collector, const char* line) {
    (void)collector;
    if (!parser_) {
        lastErrorCode_.store(EErrorNoParser);
        DropLine(EErrorNoParser);
        return;
    }
    if (line[0] != '<') {
        // Every reply is an XML element: this line is none (noise on the link, a
        // blank line, a greeting), so the reply of a waiting request is still to come.
        DropNoise(line);
        return;
    }
    std::unique_ptr<MResponseTamarind> reply;
    if (!parser_->Parse(line)) {
        lastErrorCode_.store(EErrorResponsePacket);
        DebugPrint("CAPI::GetPacketThreadProc() = %u, m_pTamarindParser->Parse() failed, '%s'\n",
                   static_cast<unsigned>(EErrorResponsePacket), line);
    } else {
        reply = parser_->DetachResponse();
        if (!reply) lastErrorCode_.store(0xFFFFFFFFu);
    }
    // A line the bridge sends on its own (known by its element) goes to its
    // receivers before any call sees it, a raw request's included: taken as an
    // answer, it would leave the call's own answer to the next call.
    if (reply && DispatchUnsolicited(reply)) return;
    const MResponseTamarind* refusal = nullptr;
    const OwedLines::Arrival arrival =
        reply ? Classify(*reply, &refusal) : OwedLines::Arrival{OwedLines::kUnreadable, 0, false};
    const EError code = !reply ? EErrorResponsePacket : arrival.refusal ? EErrorControllerFailure : EErrorResponsePacket;
    // Empty: the request's "Not the correct response for".
    const char* text = !reply                              ? "The reply line could not be parsed"
                       : arrival.element == kTamarindRmi ? "byte count is not what was requested"
                                                           : "";
    std::lock_guard lock(replyMutex_);
    // A raw request takes any other line whole.
    Arrive(arrival, line, rawBuffer_ && Awaiting() ? nullptr : &reply, code, text, refusal);
}

void CAPI::Arrive(const OwedLines::Arrival& arrival, const char* line, std::unique_ptr<MResponseTamarind>* reply,
                  EError code, const char* failText, const MResponseTamarind* refusal) {
    const bool waiting = Awaiting();
    int64_t took = 0;
    if (waiting) {
        took = std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count() -
               awaitedSentNs_;
    }
    const uint64_t tookNs = static_cast<uint64_t>(std::max<int64_t>(took, 0));
    const OwedLines::Pace pace = waiting ? pace_.Of(tookNs) : OwedLines::Pace::kUsual;
    const bool late = pace == OwedLines::Pace::kLate;
    const OwedLines::Accounted accounted = ledger_.Arrived(arrival, awaitedLine_, pace);
    syncLines_.Arrived(ledger_, accounted, arrival.element, platform::TickCount64());
    std::string text;
    if (refusal && arrival.refusal) {
        // The bridge's own code and text.
        if (refusal->GetErrorCode() != 0) code = static_cast<EError>(refusal->GetErrorCode());
        text = "Controller Error: " + refusal->GetErrorText();
        if (accounted.refusesLatest) {
            syncRefusalCode_ = code;
            syncRefusalText_ = text;
        }
    }
    if (waiting && accounted.verdict == OwedLines::Verdict::kHold && !rawBuffer_ && reply && *reply) {
        try {
            // The call waits on until the grace is over (see the request's wait).
            replies_.push_back(std::move(*reply));
            tookKept_ = std::max<int64_t>(took, 0);
            holdUntilNs_ = awaitedSentNs_ + took + static_cast<int64_t>(pace_.HoldFor());
            return;
        } catch (const std::bad_alloc&) {
        }
    }
    if (waiting && accounted.verdict == OwedLines::Verdict::kCall) {
        if (rawBuffer_ && line) {
            // Taken whole, readable or not.
            tookKept_ = std::max<int64_t>(took, 0);
            TakeRawLine(line);
            return;
        }
        if (!rawBuffer_ && reply && *reply) {
            try {
                replies_.push_back(std::move(*reply));
                // Counts for the pace once the call keeps it (see GiveBackReply).
                tookKept_ = std::max<int64_t>(took, 0);
                awaitedLine_ = OwedLines::kNoLine;
                return;
            } catch (const std::bad_alloc&) {
            }
        }
        // Its own answer, but unreadable (an over-long line) or not kept: it ends with code.
    }
    if (waiting && accounted.verdict != OwedLines::Verdict::kNoCall) {
        // It may be the waiting call's answer, or not: the call fails now.
        awaitedLine_ = OwedLines::kNoLine;
        if (holdUntilNs_ != 0) {
            // What the call held may be the request before's answer, this its own.
            holdUntilNs_ = 0;
            replies_.clear();
            tookKept_ = -1;
            if (text.empty()) text = "Two replies came that fit the request: the first may be the one before's";
        }
        // Something answered this late: if the link has become that slow, the
        // next call's answer must not count as late again.
        if (late) tookKept_ = static_cast<int64_t>(tookNs);
        if (text.empty()) text = failText;
        if (rawBuffer_) {
            rawResult_ = code;
            rawDone_ = true;
            lastErrorCode_.store(code);
            SetLastErrorText(text.empty() ? std::string("Not the correct response for the raw request") : text);
        } else {
            droppedLine_ = code;
            droppedText_ = text;
        }
        return;
    }
    ++droppedReplies_;
    if (TraceOn(kTraceFailures)) {
        const std::string name = StreamNameForTrace();
        TraceLine(kTraceTagError, name.c_str(), "Reply dropped, no request waits for it: %s", line ? line : "");
    }
}

void CAPI::GiveBackReply() {
    std::lock_guard lock(replyMutex_);
    ledger_.GiveBack();
    tookKept_ = -1;
}

void CAPI::DropLine(EError code) {
    std::lock_guard lock(replyMutex_);
    // A line that could not be read may be a corrupted answer of any line, or a stray.
    Arrive(OwedLines::Arrival{OwedLines::kUnreadable, 0, false}, nullptr, nullptr, code,
           code == EErrorResponseCorruption ? "The reply line was longer than a line may be"
                                            : "The reply line could not be parsed",
           nullptr);
}

void CAPI::DropNoise(const char* line) {
    lastErrorCode_.store(EErrorResponsePacket);
    DebugPrint("CAPI::GetPacketThreadProc() = %u, m_pTamarindParser->Parse() failed, '%s'\n",
               static_cast<unsigned>(EErrorResponsePacket), line);
    if (TraceOn(kTraceFailures)) {
        const std::string name = StreamNameForTrace();
        TraceLine(kTraceTagError, name.c_str(), "Line dropped, not a reply: %s", line);
    }
}

uint64_t CAPI::DroppedReplyCount() {
    std::lock_guard lock(replyMutex_);
    return droppedReplies_;
}

// ---- small members --------------------------------------------------------------

void CAPI::SetUnsolicitedObserver(std::function<void(CAPI&, const MResponseTamarind&)> observer) {
    unsolicitedObserver_ = std::move(observer);
}

void CAPI::SetLastError(uint32_t code, const std::string& text) {
    lastErrorCode_.store(code);
    lastError_.Assign(text);
}

const char* CAPI::GetLastErrorMsgString() const {
    return lastError_.GetThreadCopy();
}

std::string CAPI::GetLastErrorMsg() const {
    return lastError_.Get();
}

EError CAPI::NoStream() {
    SetLastErrorText(kNoConnectionText);
    return EErrorNoUsb;
}

std::string CAPI::StreamNameForTrace() const {
    if (auto* base = dynamic_cast<CTplxStreamBase*>(stream_)) return base->StreamName();
    return std::string();
}

EError CAPI::SetStreamOption(int32_t id, uint32_t value) {
    return stream_ ? stream_->SetStreamOption(id, value) : NoStream();
}

EError CAPI::GetStreamOption(int32_t id, uint32_t* value) {
    return stream_ ? stream_->GetStreamOption(id, value) : NoStream();
}

EError CAPI::SetStreamOption(int32_t id, const char* value) {
    return stream_ ? stream_->SetStreamOption(id, value) : NoStream();
}

EError CAPI::GetStreamOption(int32_t id, const char** value) {
    return stream_ ? stream_->GetStreamOption(id, value) : NoStream();
}

EError CAPI::GetControllerOption(const char*, uintptr_t*, uint32_t) {
    return EErrorApiNotImplemented;
}

void CAPI::ClearReplyQueue() {
    std::deque<std::unique_ptr<MResponseTamarind>> dropped;
    {
        std::lock_guard lock(replyMutex_);
        dropped.swap(replies_);
    }
}
