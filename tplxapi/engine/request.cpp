#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "platform/threads/clock.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/engine/timeout.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/engine/request_constants.h"
#include "tplxapi/engine/sync_lines.h"
#include "tplxapi/engine/line_kind.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr const char* kCollectorThreadText =
    "A request cannot be sent from the engine's own reply collector thread";
constexpr const char* kClosedText = "The controller handle was destroyed";

std::string TimeoutText(uint32_t timeoutMs) {
    return "timeout of after " + std::to_string(static_cast<int32_t>(timeoutMs)) + " milliseconds";
}

std::string LostText(uint64_t waitedMs) {
    return "The controller's answer was lost (none in " + std::to_string(waitedMs) +
           " milliseconds, well past its pace): the line may or may not have been carried out, and is not sent again";
}

// How long a line of this kind waits for its answer before a sync line goes
// after it to tell whether it was lost; 0: as long as its time-out (the bridge
// holds the answer on purpose).
uint64_t AnswerWaitMs(LineKind kind, uint64_t paceWaitMs) {
    return kind == LineKind::kHeld ? 0 : paceWaitMs;
}

// A reply that comes within this long is watched for without sleeping: the
// request and the collector then hand it over with no system call, and no
// sleeping processor has to be woken for it. A slower bridge (USB, most
// networks) is slept on at once, so the watch costs it nothing.
constexpr std::chrono::microseconds kReplyWatch{200};
constexpr uint32_t kSkipsAfterFailedWatch = 256;

// Watching pays only while other processors run the collector and the bridge
// (on this machine, for a bridge behind a local socket).
bool WatchingPays() {
    static const bool pays = [] {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
        return CPU_COUNT(&allowed) >= 3;
    }();
    return pays;
}

bool DebuggerHaltCode(uint32_t code) {
    return code == EErrorTimeout || (code >= 500 && code <= 508);
}

// What is left of a time-out that started at start.
uint32_t Remaining(uint64_t start, uint32_t timeoutMs) {
    if (timeoutMs == kInfinite) return kInfinite;
    const uint64_t elapsed = platform::TickCount64() - start;
    return elapsed >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - elapsed);
}

// The call of this thread that holds the stream (StreamHold) and when it began:
// the request inside it waits within the same time-out.
thread_local const CAPI* t_callEngine = nullptr;
thread_local uint64_t t_callStart = 0;

// The lines that resynchronise, by the element that answers them. No stray line
// is either element, and neither is an answer of the register, power or
// configuration lines; gpio (reading the pins, which changes nothing) serves when
// an identify may still come late.
constexpr const char* kSyncIdentifyLine = "identify";
constexpr const char* kSyncGpioLine = "target=0 gpio";

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The data bytes a register line asks for (its " rd=" fields), which its answer
// carries: reads of two lengths are told apart.
uint32_t RequestedBytes(uint32_t expectedCode, const char* command) {
    if (expectedCode != kTamarindRmi) return OwedLines::kAnyLength;
    uint32_t bytes = 0;
    for (const char* field = std::strstr(command, " rd="); field; field = std::strstr(field + 4, " rd="))
        bytes += static_cast<uint32_t>(std::strtoul(field + 4, nullptr, 10));
    return bytes;
}

// Enters the stream lock within waitMs (callers are served in the order they came).
bool EnterStream(CTplxStreamInterface* stream, uint32_t waitMs) {
    EError rc = stream->SetStreamOption(eOptionStreamLockWithin, waitMs);
    // A stream without the bounded form takes the plain one.
    if (rc == EErrorInvalidParameter) rc = stream->SetStreamOption(eOptionStreamLock, uint32_t{1});
    return rc == ESuccess;
}

// Locks the stream for one whole exchange, waiting at most what is left of the
// request's time-out.
class StreamExchange {
  public:
    StreamExchange(CTplxStreamInterface* stream, uint64_t start, uint32_t timeoutMs)
        : stream_(stream), held_(EnterStream(stream, Remaining(start, timeoutMs))) {}
    ~StreamExchange() {
        if (held_) stream_->SetStreamOption(eOptionStreamLock, uint32_t{0});
    }
    bool Held() const { return held_; }
    StreamExchange(const StreamExchange&) = delete;
    StreamExchange& operator=(const StreamExchange&) = delete;

  private:
    CTplxStreamInterface* stream_;
    bool held_ = false;
};

}  // namespace

void CAPI::WaitForCollectorToCatchUp() {
    if (!streamBase_) return;
    std::unique_lock lock(replyMutex_);
    // A line the collector is taking in right now counts too: it came before the
    // request's line goes out, so it cannot be the answer.
    auto caughtUp = [&] {
        if (!collectorActive_) return true;
        if (streamBase_->LineInFlight()) return false;
        return linesHandled_ >= streamBase_->LinesDelivered();
    };
    replyArrived_.wait_for(lock, std::chrono::milliseconds(kCollectorCatchUpMs), caughtUp);
}

uint64_t CAPI::CallStart() const {
    return t_callEngine == this ? t_callStart : platform::TickCount64();
}

bool CAPI::CallMaySend(uint64_t deadline) {
    return syncLines_.MaySend(platform::TickCount64(), deadline);
}

void CAPI::ExpectReply(uint32_t expectedCode, uint32_t length, bool held) {
    // The reply the call before took was kept; one the bridge held on purpose
    // tells nothing of the link's pace.
    if (tookKept_ >= 0 && !awaitedHeld_) pace_.Took(static_cast<uint64_t>(tookKept_));
    tookKept_ = -1;
    awaitedHeld_ = held;
    syncLines_.Asked(platform::TickCount64());
    droppedLine_ = ESuccess;
    holdUntilNs_ = 0;
    linkLost_ = false;  // the collector finds out again if it still is
    awaitedSentNs_ = SteadyNs();
    awaitedLine_ = ledger_.Sent(OwedLines::Line{expectedCode, length, false});
}

void CAPI::GiveUpReply() {
    std::lock_guard lock(replyMutex_);
    awaitedLine_ = OwedLines::kNoLine;
}

EError CAPI::Resynchronise(uint64_t start, uint32_t timeoutMs, uint32_t requestCode) {
    std::unique_lock lock(replyMutex_);
    if (syncLines_.Begin(ledger_, requestCode)) return ESuccess;
    syncing_ = true;
    linkLost_ = false;
    lock.unlock();
    ClearReplyQueue();
    lock.lock();
    const uint64_t deadline = timeoutMs == kInfinite ? SyncLines::kNoDeadline : start + timeoutMs;
    EError rc = ESuccess;
    std::string text;
    for (;;) {
        if (!ledger_.Ready(requestCode) && (closed_ || linkLost_)) {
            rc = closed_ ? EErrorInvalidHandle : EErrorStreamDisconnected;
            break;
        }
        if (syncLines_.SentThisCall() == 0) {
            // A refusal of an earlier call's line is not this call's to end on.
            syncRefusalCode_ = ESuccess;
            syncRefusalText_.clear();
        }
        const uint64_t now = platform::TickCount64();
        const SyncLines::Next next = syncLines_.Decide(ledger_, requestCode, now, deadline);
        if (next.step == SyncLines::Step::kReady) break;
        if (next.step == SyncLines::Step::kWait) {
            replyArrived_.wait_for(lock, std::chrono::milliseconds(next.until - std::min(next.until, now)));
            continue;
        }
        if (next.step == SyncLines::Step::kSend) {
            syncLines_.Sent(ledger_, next.element, now);
            lock.unlock();
            rc = stream_->SendPacket(next.element == kTamarindIdentify ? kSyncIdentifyLine : kSyncGpioLine,
                                     timeoutMs);
            lock.lock();
            if (rc != ESuccess) break;  // part of the line may have gone out: it stays owed
            continue;
        }
        if (next.step == SyncLines::Step::kTimedOut) {
            rc = EErrorReadTimeout;
        } else if (next.step == SyncLines::Step::kFull) {
            rc = EErrorResponsePacket;
            text = "Too many lines sent to the controller are still owed an answer";
        } else if (next.step == SyncLines::Step::kBothRefused) {
            rc = syncRefusalCode_ != ESuccess ? syncRefusalCode_ : EErrorControllerFailure;
            text = syncRefusalText_;
        } else {
            rc = syncRefusalCode_ != ESuccess ? syncRefusalCode_ : EErrorResponsePacket;
            text = syncRefusalCode_ != ESuccess ? syncRefusalText_
                                                : "The controller's answers did not bring it back in step";
        }
        break;
    }
    syncing_ = false;
    lock.unlock();
    // Lines the stream has read already are dealt with before the request's line
    // goes out.
    if (rc == ESuccess) WaitForCollectorToCatchUp();
    if (rc == EErrorReadTimeout) {
        SetLastErrorText(TimeoutText(timeoutMs));
    } else if (rc == EErrorInvalidHandle) {
        SetLastErrorText(kClosedText);
    } else if (!text.empty()) {
        SetLastErrorText(text);
    } else if (rc != ESuccess) {
        SetLastError(rc, stream_->GetLastErrorString());
    }
    return rc;
}


EError CAPI::SendCmdAndGetResponse(std::unique_ptr<MResponseTamarind>* reply, uint32_t flags,
                                   const char* command, uint32_t expectedCode, uint32_t timeoutMs) {
    if (reply) reply->reset();
    if (!stream_) return NoStream();
    RefreshTraceFlags();
    timeoutMs = ResolveTimeout(timeoutMs);
    const std::string name = TraceFlags() ? StreamNameForTrace() : std::string();
    TraceScope scope(name.c_str(), "CAPI::SendCmdAndGetResponse");
    EError result = ESuccess;
    scope.SetResult(&result);

    if (OnCollectorThread()) {
        // The thread that would read the reply is the one asking: fail now
        // instead of waiting out the time-out (or for ever).
        SetLastErrorText(kCollectorThreadText);
        return result = EErrorInvalidParameter;
    }
    if (!command) {
        SetLastErrorText("No command");
        return result = EErrorInvalidParameter;
    }

    // Within one time-out from the start of the call, a wait for the stream included.
    const uint64_t start = CallStart();
    const uint64_t deadline = timeoutMs == kInfinite ? SyncLines::kNoDeadline : start + timeoutMs;
    const LineKind kind = KindOfLine(command);
    for (;;) {
        // A repeatable line whose answer was lost goes again, after the stream
        // was let go (another thread may have its turn meanwhile).
        bool askAgain = false;
        if (!stream_->IsConnected()) {
            SetLastErrorText(kNoConnectionText);
            return result = EErrorNoUsb;
        }
        if (!(flags & kRequestFlagsNoHaltWait) && !WaitWhileHalted(start, timeoutMs)) {
            SetLastErrorText("The ASIC stayed halted by the debugger for the whole time-out of " +
                             std::to_string(timeoutMs) + " milliseconds");
            return result = EErrorDebuggerServerAsicHalted;
        }
        std::unique_ptr<MResponseTamarind> taken;
        {
            StreamExchange exchange(stream_, start, timeoutMs);
            if (!exchange.Held()) {
                // Other requests held the stream for this one's whole time-out.
                SetLastErrorText(TimeoutText(timeoutMs));
                return result = EErrorReadTimeout;
            }
            if (Closed()) {
                SetLastErrorText(kClosedText);
                return result = EErrorInvalidHandle;
            }
            stream_->SetStreamOption(eOptionFlush, uint32_t{0});
            WaitForCollectorToCatchUp();
            if (EError synced = Resynchronise(start, timeoutMs, expectedCode); synced != ESuccess) {
                TraceError(name.c_str(), synced, "Resynchronise() failed");
                return result = synced;
            }
            ClearReplyQueue();
            bool maySend;
            uint64_t answerWaitMs;
            {
                std::lock_guard lock(replyMutex_);
                // A call that cannot wait for the answer as long as the bridge's
                // answers typically take sends nothing: the answer would come
                // with nobody waiting, and put the next call out of step.
                maySend = (timeoutMs == kInfinite || platform::TickCount64() - start <= timeoutMs) &&
                          CallMaySend(deadline);
                answerWaitMs = AnswerWaitMs(kind, syncLines_.AnswerWaitMs());
                if (maySend) ExpectReply(expectedCode, RequestedBytes(expectedCode, command), kind == LineKind::kHeld);
            }
            if (!maySend) {
                SetLastErrorText(TimeoutText(timeoutMs));
                return result = EErrorReadTimeout;
            }
            Timeout stopwatch;
            if (TraceOn(kTraceDuration)) stopwatch.Start();
            const uint64_t sentMs = platform::TickCount64();
            const auto sent = std::chrono::steady_clock::now();
            EError rc = stream_->SendPacket(command, timeoutMs);
            if (rc != ESuccess) {
                {
                    // Part of the line may have gone out and be answered: it stays owed.
                    std::lock_guard lock(replyMutex_);
                    awaitedLine_ = OwedLines::kNoLine;
                }
                SetLastError(rc, stream_->GetLastErrorString());
                TraceError(name.c_str(), rc, "SendPacket() failed");
                return result = rc;
            }

            bool lost = false;
            bool closed = false;
            bool answerLost = false;
            SyncLines::AnswerWatch answerWatch(sentMs, answerWaitMs, kind == LineKind::kOnce);
            uint64_t lostAfterMs = 0;
            EError dropped = ESuccess;
            std::string droppedText;
            {
                std::unique_lock lock(replyMutex_);
                // The collector wakes the waiter through the wait word: a condition
                // variable would cost a second system call per reply. A fast bridge's
                // reply is first watched for briefly, without any system call.
                bool watch = WatchingPays() && lastReplyNs_.load(std::memory_order_relaxed) <=
                                                   std::chrono::nanoseconds(kReplyWatch).count();
                // A watch that failed means the processors are busy (the collector
                // could not run in time): watching would take processor time from
                // it, so the next requests sleep at once.
                if (watch && watchSkips_.load(std::memory_order_relaxed) != 0) {
                    watchSkips_.fetch_sub(1, std::memory_order_relaxed);
                    watch = false;
                }
                // The instant the call times out, on the grace's clock.
                const int64_t timeoutNs = timeoutMs == kInfinite
                                              ? std::numeric_limits<int64_t>::max()
                                              : static_cast<int64_t>((start + timeoutMs + 1) * 1000000);
                for (;;) {
                    uint64_t now = platform::TickCount64();
                    const bool timedOut = timeoutMs != kInfinite && now - start > timeoutMs;
                    // Which came first is when the grace and the time-out ended, not
                    // when this thread woke: a host that kept it waiting past both
                    // must not turn the time-out into the held reply.
                    if (!replies_.empty() && holdUntilNs_ != 0 && SteadyNs() >= holdUntilNs_ &&
                        holdUntilNs_ < timeoutNs) {
                        // Held its grace with no other reply it may take: its own.
                        holdUntilNs_ = 0;
                        ledger_.Keep();
                        awaitedLine_ = OwedLines::kNoLine;
                    } else if (!replies_.empty() && holdUntilNs_ != 0 && timedOut) {
                        // The time-out came first: nothing told the reply from the
                        // request before's, so it takes nothing and times out.
                        holdUntilNs_ = 0;
                        replies_.clear();
                        tookKept_ = -1;
                        ledger_.Release();
                        awaitedLine_ = OwedLines::kNoLine;
                    }
                    if (!replies_.empty() && holdUntilNs_ == 0) {
                        taken = std::move(replies_.front());
                        replies_.pop_front();
                        break;
                    }
                    if (droppedLine_ != ESuccess) {
                        // A line came that may or may not be the reply.
                        dropped = droppedLine_;
                        droppedLine_ = ESuccess;
                        droppedText = std::move(droppedText_);
                        break;
                    }
                    if (closed_) {
                        // The handle is going away: its reply may still come.
                        awaitedLine_ = OwedLines::kNoLine;
                        closed = true;
                        break;
                    }
                    if (linkLost_) {
                        // No reply can come over the closed link; but a line sent
                        // just as the link was made again went out on the new one,
                        // and its answer may still come: it stays owed.
                        awaitedLine_ = OwedLines::kNoLine;
                        lost = true;
                        break;
                    }
                    if (timedOut) break;
                    if (answerWaitMs != 0 && holdUntilNs_ == 0 && replies_.empty()) {
                        const SyncLines::Watched step =
                            WatchAnswer(lock, answerWatch, expectedCode, now, start, timeoutMs);
                        if (step == SyncLines::Watched::kLookAgain) continue;
                        if (step == SyncLines::Watched::kLost) {
                            // It may still come: the line stays owed, and the
                            // engine gets back in step before the next line goes.
                            answerLost = true;
                            lostAfterMs = now - sentMs;
                            awaitedLine_ = OwedLines::kNoLine;
                            break;
                        }
                    }
                    // Read under the lock: a change after the checks above bumps it.
                    const uint32_t seen = replyWord_.Load();
                    uint32_t waitMs =
                        timeoutMs == kInfinite ? kInfinite : static_cast<uint32_t>(start + timeoutMs + 1 - now);
                    if (answerWaitMs != 0)
                        waitMs = static_cast<uint32_t>(std::min<uint64_t>(
                            waitMs, answerWatch.lostAt - std::min(now, answerWatch.lostAt)));
                    if (holdUntilNs_ != 0) {
                        // Wakes when the grace is over.
                        const int64_t holdNs = std::max<int64_t>(holdUntilNs_ - SteadyNs(), 0);
                        waitMs = std::min<uint32_t>(waitMs, static_cast<uint32_t>(holdNs / 1000000 + 1));
                        watch = false;
                    }
                    lock.unlock();
                    if (watch) {
                        watch = false;
                        if (replyWord_.SpinWhile(seen, kReplyWatch)) {
                            lock.lock();
                            continue;
                        }
                        watchSkips_.store(kSkipsAfterFailedWatch, std::memory_order_relaxed);
                    }
                    replyWord_.Wait(seen, waitMs);
                    lock.lock();
                }
            }

            int64_t took = 0;
            if (taken) {
                took = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - sent)
                           .count();
                lastReplyNs_.store(took, std::memory_order_relaxed);
            }
            if (!taken && closed) {
                SetLastErrorText(kClosedText);
                result = EErrorInvalidHandle;
            } else if (!taken && lost) {
                SetLastErrorText(stream_->GetLastErrorString());
                result = EErrorStreamDisconnected;
            } else if (dropped != ESuccess) {
                SetLastErrorText(droppedText.empty() ? std::string("Not the correct response for ") + command
                                                     : droppedText);
                result = dropped;
            } else if (!taken && answerLost) {
                if (kind == LineKind::kRepeatable) {
                    askAgain = true;
                } else {
                    SetLastErrorText(LostText(lostAfterMs));
                    result = EErrorReadTimeout;
                }
            } else if (!taken) {
                // The reply may still come: its line stays owed.
                GiveUpReply();
                SetLastErrorText(TimeoutText(timeoutMs));
                result = EErrorReadTimeout;
            } else {
                if (TraceOn(kTraceDuration)) {
                    TraceLine(kTraceTagDuration, name.c_str(), "Duration %7lu us: %s",
                              static_cast<unsigned long>(stopwatch.ElapsedMicroseconds()), command);
                }
                if (OwedLines::Accepts(OwedLines::Line{expectedCode, OwedLines::kAnyLength, false},
                                       taken->GetCode(), taken->GetErrorCode() != 0)) {
                    result = ESuccess;
                    // The bridge's pace, for when a line goes out again and
                    // whether a call can wait for its answer; an answer held on
                    // purpose tells nothing of it.
                    std::lock_guard lock(replyMutex_);
                    if (kind != LineKind::kHeld) syncLines_.Heard(static_cast<uint64_t>(took / 1000000));
                } else {
                    result = CheckResponse(*taken, command);
                    GiveBackReply();
                }
            }
        }
        if (askAgain) continue;
        if (reply) *reply = std::move(taken);
        if (result == EErrorDebuggerServerAsicHalted) {
            TraceError(name.c_str(), result, "EErrorDebuggerServerAsicHalted: goto RetryCommand");
            continue;
        }
        return result;
    }
}

SyncLines::Watched CAPI::WatchAnswer(std::unique_lock<std::mutex>& lock, SyncLines::AnswerWatch& watch,
                                     uint32_t expectedCode, uint64_t now, uint64_t start,
                                     uint32_t timeoutMs) {
    const uint64_t deadline = timeoutMs == kInfinite ? SyncLines::kNoDeadline : start + timeoutMs;
    const SyncLines::WatchNext next = syncLines_.Watch(ledger_, watch, expectedCode, now, deadline);
    if (next.step != SyncLines::Watched::kProbe) return next.step;
    // The sync line goes while the call still waits for its own answer (a
    // bridge that became slower answers that first).
    lock.unlock();
    const EError rc =
        stream_->SendPacket(next.element == kTamarindIdentify ? kSyncIdentifyLine : kSyncGpioLine, timeoutMs);
    lock.lock();
    return rc == ESuccess ? SyncLines::Watched::kLookAgain : SyncLines::Watched::kLost;
}

bool CAPI::WaitWhileHalted(uint64_t start, uint32_t timeoutMs) {
    for (;;) {
        uint32_t wait = Remaining(start, timeoutMs);
        // Streams not shared with a debugger do not take the option: nothing to wait for.
        if (stream_->GetStreamOption(eOptionWaitWhileHalted, &wait) != ESuccess) return true;
        uint32_t halted = 0;
        if (stream_->GetStreamOption(eOptionAsicHalted, &halted) != ESuccess || halted == 0) return true;
        if (timeoutMs != kInfinite && platform::TickCount64() - start >= timeoutMs) return false;
    }
}

EError CAPI::SendEmptyCommand() {
    return SendCmdAndGetResponse(nullptr, 1, "\n", kTamarindOk, 1000);
}

EError CAPI::TransactionWaitTimedOut(uint32_t timeoutMs) {
    SetLastErrorText(TimeoutText(timeoutMs));
    return EErrorReadTimeout;
}

CAPI::StreamHold::StreamHold(CAPI& engine, uint32_t requestFlags, uint32_t timeoutMs) {
    // The request inside waits for its reply within what is left of the same
    // time-out (an outer hold of the same call keeps its own start).
    const uint64_t start = engine.CallStart();
    if (t_callEngine != &engine) {
        outerEngine_ = t_callEngine;
        outerStart_ = t_callStart;
        t_callEngine = &engine;
        t_callStart = start;
        setStart_ = true;
    }
    CTplxStreamInterface* stream = engine.stream_;
    if (!stream || engine.OnCollectorThread()) return;
    timeoutMs = ResolveTimeout(timeoutMs);
    const bool haltWait = !(requestFlags & kRequestFlagsNoHaltWait);
    for (;;) {
        // Not held, the request waits (and fails) on its own.
        if (haltWait && !engine.WaitWhileHalted(start, timeoutMs)) return;
        if (!EnterStream(stream, Remaining(start, timeoutMs))) return;
        uint32_t halted = 0;
        if (!haltWait || stream->GetStreamOption(eOptionAsicHalted, &halted) != ESuccess || halted == 0) break;
        stream->SetStreamOption(eOptionStreamLock, uint32_t{0});
    }
    stream_ = stream;
}

CAPI::StreamHold::~StreamHold() {
    if (stream_) stream_->SetStreamOption(eOptionStreamLock, uint32_t{0});
    if (setStart_) {
        t_callEngine = outerEngine_;
        t_callStart = outerStart_;
    }
}

bool CAPI::Closed() {
    std::lock_guard lock(replyMutex_);
    return closed_;
}

EError CAPI::CheckResponse(const MResponseTamarind& reply, const char* command) {
    if (reply.IsCode(kTamarindError) || reply.GetErrorCode() != 0) {
        uint32_t halted = 0;
        if (stream_ && stream_->GetStreamOption(eOptionAsicHalted, &halted) == ESuccess && halted &&
            DebuggerHaltCode(reply.GetErrorCode()))
            return EErrorDebuggerServerAsicHalted;
        SetLastErrorText("Controller Error: " + reply.GetErrorText());
        // An error element always reports a failure, even one without a code.
        uint32_t code = reply.GetErrorCode();
        return static_cast<EError>(code != 0 ? code : EErrorControllerFailure);
    }
    SetLastErrorText(std::string("Not the correct response for ") + (command ? command : ""));
    return EErrorResponsePacket;
}

EError CAPI::WriteCommandReadResponse(const char* command, char* buffer, uint32_t size, uint32_t timeoutMs) {
    if (!stream_) return NoStream();
    timeoutMs = ResolveTimeout(timeoutMs);
    if (OnCollectorThread()) {
        SetLastErrorText(kCollectorThreadText);
        return EErrorInvalidParameter;
    }
    if (!command || !buffer || size == 0) {
        SetLastErrorText("No command or no reply buffer");
        return EErrorInvalidParameter;
    }
    if (!stream_->IsConnected()) {
        SetLastErrorText(kNoConnectionText);
        return EErrorNoUsb;
    }
    const uint64_t start = CallStart();
    const uint64_t deadline = timeoutMs == kInfinite ? SyncLines::kNoDeadline : start + timeoutMs;
    EError result;
    {
        StreamExchange exchange(stream_, start, timeoutMs);
        if (!exchange.Held()) {
            SetLastErrorText(TimeoutText(timeoutMs));
            lastErrorCode_.store(EErrorReadTimeout);
            return EErrorReadTimeout;
        }
        stream_->SetStreamOption(eOptionFlush, uint32_t{0});
        WaitForCollectorToCatchUp();
        if (EError synced = Resynchronise(start, timeoutMs, OwedLines::kAnyElement); synced != ESuccess) {
            lastErrorCode_.store(synced);
            return synced;
        }
        ClearReplyQueue();
        // A raw line is never sent again: one whose answer does not come well
        // past the bridge's pace fails (unless the bridge holds it on purpose).
        const LineKind kind = KindOfLine(command) == LineKind::kHeld ? LineKind::kHeld : LineKind::kOnce;
        uint64_t answerWaitMs = 0;
        {
            std::lock_guard lock(replyMutex_);
            if (!CallMaySend(deadline)) {
                SetLastErrorText(TimeoutText(timeoutMs));
                lastErrorCode_.store(EErrorReadTimeout);
                return EErrorReadTimeout;
            }
            // No sync line can go after a raw line (any line may answer it): a
            // line that goes at most once is given four times the wait.
            answerWaitMs = 4 * AnswerWaitMs(kind, syncLines_.AnswerWaitMs());
            rawBuffer_ = buffer;
            rawSize_ = size;
            rawDone_ = false;
            rawResult_ = ESuccess;
            // Any line may answer a raw line.
            ExpectReply(OwedLines::kAnyElement, OwedLines::kAnyLength, kind == LineKind::kHeld);
        }
        const uint64_t answerDeadline =
            answerWaitMs == 0 ? UINT64_MAX : std::min(deadline, platform::TickCount64() + answerWaitMs);
        EError rc = stream_->SendPacket(command, timeoutMs);
        std::unique_lock lock(replyMutex_);
        if (rc != ESuccess) {
            awaitedLine_ = OwedLines::kNoLine;
            lock.unlock();
            SetLastErrorText(stream_->GetLastErrorString());
            result = rc;
            lock.lock();
        } else {
            bool done;
            auto ended = [&] { return rawDone_ || linkLost_ || closed_; };
            const uint64_t until = std::min(deadline, answerDeadline);
            if (until == UINT64_MAX) {
                replyArrived_.wait(lock, ended);
                done = true;
            } else {
                uint64_t now = platform::TickCount64();
                uint64_t remaining = until > now ? until - now : 0;
                done = replyArrived_.wait_for(lock, std::chrono::milliseconds(remaining), ended);
            }
            // The time-out came first, or the answer is taken as lost.
            const bool answerLost = !done && until < deadline;
            if (done && !rawDone_) {
                // The line may have gone out on a link made again since (see above).
                awaitedLine_ = OwedLines::kNoLine;
                result = closed_ ? EErrorInvalidHandle : EErrorStreamDisconnected;
                lock.unlock();
                SetLastErrorText(result == EErrorInvalidHandle ? kClosedText : stream_->GetLastErrorString());
                lock.lock();
            } else {
                result = done ? rawResult_ : EErrorReadTimeout;
            }
            if (!done) {
                awaitedLine_ = OwedLines::kNoLine;
                if (answerLost) syncLines_.Lost();
                lock.unlock();
                SetLastErrorText(answerLost ? LostText(answerWaitMs) : TimeoutText(timeoutMs));
                lock.lock();
            }
        }
        // Cleared under the lock: the collector cannot copy into the buffer after
        // this call has returned.
        rawBuffer_ = nullptr;
        rawSize_ = 0;
    }
    lastErrorCode_.store(result);
    return result;
}

EError CAPI::Identify(tIdentify* out, uint32_t size) {
    // The copy always writes the first 120 bytes; a smaller record would overflow.
    if (!out || size < TPLX_IDENTIFY_SIZE_V1) {
        SetLastErrorText("The identify record is too small");
        return EErrorInvalidParameter;
    }
    std::unique_ptr<MResponseTamarind> reply;
    EError rc = SendCmdAndGetResponse(&reply, 1, "identify", kTamarindIdentify, 2000);
    if (!reply) return rc;
    if (!reply->IsClass("CRespIdentify")) return CheckResponse(*reply, "identify");

    const tIdentify& record = static_cast<const CRespIdentify&>(*reply).GetIdentify();
    out->bridgeType = record.bridgeType;
    out->reserved = record.reserved;
    out->firmwareMajor = record.firmwareMajor;
    out->firmwareMinor = record.firmwareMinor;
    out->protocolMajor = record.protocolMajor;
    out->protocolMinor = record.protocolMinor;
    std::strncpy(out->info, record.info, sizeof(out->info));
    if (size > TPLX_IDENTIFY_SIZE_V1) {
        out->boardRevision = record.boardRevision;
        out->serialNumber = record.serialNumber;
    }
    if (size > TPLX_IDENTIFY_SIZE_V2) out->firmwareBuild = record.firmwareBuild;
    stream_->SetCachedIdentify(&record);
    return rc;
}
