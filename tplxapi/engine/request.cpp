#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/threads/clock.h"
#include "tplxapi/engine/capi.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/engine/timeout.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/engine/request_constants.h"

namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr const char* kCollectorThreadText =
    "A request cannot be sent from the engine's own reply collector thread";
constexpr const char* kClosedText = "The controller handle was destroyed";

std::string TimeoutText(uint32_t timeoutMs) {
    return "timeout of after " + std::to_string(static_cast<int32_t>(timeoutMs)) + " milliseconds";
}

// Replies whose element carries what the request asked for: a bare ok cannot
// answer such a request, so it is someone else's (a stray or an earlier reply).
bool AsksForData(uint32_t expectedCode) {
    return expectedCode == kTamarindRmi || expectedCode == kTamarindMem || expectedCode == kTamarindIdentify ||
           expectedCode == kTamarindMeasure;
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

// Lines whose answers never came (lost replies) are forgotten past this many.
constexpr size_t kMaxOwedLines = 1024;
constexpr uint32_t kAnyReply = 0xFFFFFFFFu;
constexpr uint32_t kSyncRefusalsInStep = 3;
constexpr uint64_t kMinSettleMs = 50;
// A sync line unanswered this long has lost its answer (or it comes so late that
// another sync line costs nothing): the next round goes out, and a call with an
// infinite time-out never waits for ever on a lost answer.
constexpr uint64_t kSyncRoundMs = 1000;

bool IsSyncCode(uint32_t code) {
    return code == kTamarindIdentify || code == kTamarindGpio;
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

void CAPI::ExpectReply(uint32_t expectedCode) {
    std::lock_guard lock(replyMutex_);
    awaiting_ = true;
    droppedLine_ = ESuccess;
    linkLost_ = false;  // the collector finds out again if it still is
    awaitedSerial_ = NoteLineSent(expectedCode, false);
}

uint64_t CAPI::NoteLineSent(uint32_t expectedCode, bool sync) {
    if (owed_.size() >= kMaxOwedLines) owed_.pop_front();
    uint64_t previous = UINT64_MAX;
    if (expectedCode == kTamarindIdentify || expectedCode == kTamarindGpio) {
        uint64_t& last = expectedCode == kTamarindIdentify ? lastIdentifyLine_ : lastGpioLine_;
        previous = last;
        last = nextSerial_;
    }
    owed_.push_back(OwedLine{nextSerial_, expectedCode, sync, previous, platform::TickCount64(), false});
    return nextSerial_++;
}

namespace {

// A bare refusal: an error element, or an ok with an error code. A stray line
// can be one, so it may stand in front of the refused line's own answer.
bool BareRefusal(uint32_t code, bool refusal) {
    return refusal && (code == kTamarindError || code == kTamarindOk);
}

}  // namespace

CAPI::Answer CAPI::NoteAnswer(uint32_t code, bool refusal) {
    Answer answer{kNoLine, true};
    bool matched = false;
    bool passedRequest = false;
    uint64_t matchedSentMs = 0;
    // An element of a sync line answers the oldest sync line of that element: no
    // stray line is one, so every line before it has had its answer (or lost it).
    if (IsSyncCode(code)) {
        auto it = std::find_if(owed_.begin(), owed_.end(),
                               [&](const OwedLine& line) { return line.sync && line.code == code; });
        if (it != owed_.end()) {
            matched = true;
            answer = Answer{it->serial, it->passed};
            matchedSentMs = it->sentMs;
            // It may be a copy of the answer of a line of its element sent before
            // a request line still owed (whose reply may then still come).
            for (auto line = owed_.begin(); line != it; ++line) {
                if (!line->sync && it->previousOfCode != UINT64_MAX && it->previousOfCode < line->serial)
                    passedRequest = true;
            }
            owed_.erase(owed_.begin(), it + 1);
        }
    }
    if (!matched) {
        // Otherwise it answers the oldest line it can be the answer of, or none.
        // Lines whose turn is over take their own element first (in order, theirs
        // would come first), and are passed over by everything else.
        for (auto it = owed_.begin(); it != owed_.end(); ++it) {
            if (it->passed) {
                if (refusal || code != it->code) continue;  // passed by
                answer = Answer{it->serial, true};
                owed_.erase(it);
                break;
            }
            const bool fits = it->code == kAnyReply || code == it->code || BareRefusal(code, refusal) ||
                              (code == kTamarindOk && !refusal && !it->sync && !AsksForData(it->code));
            if (!fits) break;  // the oldest line cannot take it: it answers nothing
            answer = Answer{it->serial, false};
            if (refusal && it->sync) lastRefusedCode_ = it->code;
            if (BareRefusal(code, refusal) && it->code != kAnyReply) {
                it->passed = true;
            } else {
                owed_.erase(it);
            }
            break;
        }
    }
    if (syncing_) NoteSyncProgress(answer, matched, passedRequest, refusal, matchedSentMs);
    return answer;
}

void CAPI::StartSettling(uint64_t until) {
    if (syncSettling_) return;
    syncSettling_ = true;
    settleUntilMs_ = until;
}

void CAPI::NoteSyncProgress(const Answer& answer, bool matched, bool passedRequest, bool refusal,
                            uint64_t matchedSentMs) {
    const uint64_t now = platform::TickCount64();
    if (matched) {
        // A sync line answered by its element. When a request line came between
        // an earlier line of that element and this answer, the answer may be a
        // copy of that earlier one's: the request's own reply may still come, so
        // never end on it. Sync lines still owed may have lost their answers
        // (which then never come): only request lines must all be answered.
        syncRefusals_ = 0;
        if (!passedRequest && !RequestLineOwed()) {
            if (owed_.empty()) {
                syncDone_ = true;
            } else {
                // Later sync lines are still owed: their answers would be taken
                // for the request's. Wait for them about as long after they went
                // out as this one took (twice that), then take them as lost.
                uint64_t latest = 0;
                for (const OwedLine& line : owed_) latest = std::max(latest, line.sentMs);
                const uint64_t took = now - std::min(now, matchedSentMs);
                StartSettling(std::max(now + kMinSettleMs, latest + 2 * took));
            }
        }
    } else if (answer.serial != kNoLine && refusal) {
        // The bridge refuses the sync lines: once some in a row were answered so
        // with no request line owed, the request's own line may go out. A request
        // line a bare refusal took may still get its element (the refusal may
        // have been a stray line): wait twice as long again as it has been out,
        // then take it as answered.
        ++syncRefusals_;
        if (syncRefusals_ >= kSyncRefusalsInStep && !LiveRequestLineOwed()) {
            if (!RequestLineOwed()) {
                syncDone_ = true;
            } else {
                uint64_t oldest = now;
                for (const OwedLine& line : owed_)
                    if (!line.sync) oldest = std::min(oldest, line.sentMs);
                StartSettling(now + std::max<uint64_t>(kMinSettleMs, 2 * (now - oldest)));
            }
        }
    } else if (answer.serial != kNoLine) {
        syncRefusals_ = 0;  // an answer of its own element
    }
    if (syncSettling_ && owed_.empty()) syncDone_ = true;
    // The latest sync line has had an answer that did not end it, or a refusal
    // came (which may have been its answer, with an earlier line's lost): a
    // further sync line may settle it.
    const bool latestOwed = std::any_of(owed_.begin(), owed_.end(), [&](const OwedLine& line) {
        return line.serial == syncSerial_ && !line.passed;
    });
    const bool refused = answer.serial != kNoLine && refusal;
    // An older sync line's element that did not end it is taken before the latest
    // line's own; when that older line's answer was in fact lost (a bridge that
    // dropped lines), this was the latest line's answer and no other comes for it:
    // a further line goes out now instead of after a whole round.
    if (!syncDone_ && !syncSettling_ && (!latestOwed || refused || matched)) syncRoundOver_ = true;
}

bool CAPI::RequestLineOwed() const {
    return std::any_of(owed_.begin(), owed_.end(), [](const OwedLine& line) { return !line.sync; });
}

uint64_t CAPI::OldestLiveLine() const {
    auto it = std::find_if(owed_.begin(), owed_.end(), [](const OwedLine& line) { return !line.passed; });
    return it == owed_.end() ? kNoLine : it->serial;
}

bool CAPI::LiveRequestLineOwed() const {
    return std::any_of(owed_.begin(), owed_.end(),
                       [](const OwedLine& line) { return !line.sync && !line.passed; });
}

uint32_t CAPI::ChooseSyncCode(uint32_t requestCode) const {
    // Never the element of the request that follows: a doubled answer of the
    // sync line, read after the request's line went out, would fit that line and
    // hand the request another target's answer. Unless a request line of the
    // other element is still owed: its late answer would come first and be
    // taken for the sync line's. Else, since a line of the same element still
    // owed could answer first and be taken for this one's answer, the element no
    // owed line has. After a refusal, the other one (a bridge busy with a
    // firmware update refuses the pin read but not identify).
    bool owedIdentify = false;
    bool owedGpio = false;
    bool requestIdentify = false;
    bool requestGpio = false;
    for (const OwedLine& line : owed_) {
        owedIdentify |= line.code == kTamarindIdentify;
        owedGpio |= line.code == kTamarindGpio;
        requestIdentify |= !line.sync && line.code == kTamarindIdentify;
        requestGpio |= !line.sync && line.code == kTamarindGpio;
    }
    if (requestCode == kTamarindGpio && !requestIdentify) return kTamarindIdentify;
    if (requestCode == kTamarindIdentify && !requestGpio) return kTamarindGpio;
    if (owedIdentify != owedGpio) return owedIdentify ? kTamarindGpio : kTamarindIdentify;
    if (requestCode == kTamarindIdentify) return kTamarindGpio;
    if (requestCode == kTamarindGpio) return kTamarindIdentify;
    if (syncRefusals_ > 0) return lastRefusedCode_ == kTamarindIdentify ? kTamarindGpio : kTamarindIdentify;
    return kTamarindIdentify;
}

void CAPI::GiveUpReply() {
    std::lock_guard lock(replyMutex_);
    if (awaiting_) LoseAwaitedReply();
    awaiting_ = false;
}

EError CAPI::Resynchronise(uint64_t start, uint32_t timeoutMs, uint32_t requestCode) {
    {
        std::lock_guard lock(replyMutex_);
        if (!outOfStep_) return ESuccess;
        syncing_ = true;
        syncDone_ = false;
        syncSettling_ = false;
        linkLost_ = false;
    }
    ClearReplyQueue();
    EError rc = ESuccess;
    std::unique_lock lock(replyMutex_);
    auto settled = [&] { return syncSettling_ && platform::TickCount64() >= settleUntilMs_; };
    auto ended = [&] { return syncDone_ || syncRoundOver_ || linkLost_ || closed_ || settled(); };
    // Sync lines go out until one settles it, within the request's own time-out:
    // the answer must be one that no stray line (ok, error, an empty rmi, an
    // unknown element) and no late reply of an earlier line can be. Every wait
    // ends by the time-out, the settle deadline or the round's end, whichever
    // comes first, an infinite time-out included.
    while (!syncDone_) {
        if (settled()) {
            syncDone_ = true;
            break;
        }
        if (closed_ || linkLost_) {
            rc = closed_ ? EErrorInvalidHandle : EErrorStreamDisconnected;
            break;
        }
        if (timeoutMs != kInfinite && platform::TickCount64() - start > timeoutMs) {
            // No time left to wait for an answer: send nothing that could come late.
            rc = EErrorReadTimeout;
            break;
        }
        if (!syncSettling_) {
            const uint32_t code = ChooseSyncCode(requestCode);
            syncSerial_ = nextSerial_;
            syncRoundOver_ = false;
            syncSentMs_ = platform::TickCount64();
            NoteLineSent(code, true);
            lock.unlock();
            rc = stream_->SendPacket(code == kTamarindIdentify ? kSyncIdentifyLine : kSyncGpioLine, timeoutMs);
            lock.lock();
            if (rc != ESuccess) break;  // part of the line may have gone out: it stays owed
        } else {
            syncRoundOver_ = false;  // no further round while settling
        }
        for (;;) {
            if (ended()) break;
            const uint64_t now = platform::TickCount64();
            uint64_t until = syncSettling_ ? settleUntilMs_ : syncSentMs_ + kSyncRoundMs;
            if (timeoutMs != kInfinite) until = std::min(until, start + timeoutMs + 1);
            if (now >= until) {
                if (!syncSettling_) syncRoundOver_ = true;
                break;
            }
            replyArrived_.wait_for(lock, std::chrono::milliseconds(until - now));
        }
    }
    if (syncDone_) {
        // Request lines a bare refusal took are taken as answered now: their
        // elements would be taken for the next request's.
        std::erase_if(owed_, [](const OwedLine& line) { return !line.sync && line.passed; });
        // Sync lines still owed are taken as lost: the request's answer passes
        // them by, and their own elements, should they come, answer only them.
        for (OwedLine& line : owed_) line.passed = true;
        outOfStep_ = false;
        syncRefusals_ = 0;
        syncSettling_ = false;
        rc = ESuccess;
    }
    syncing_ = false;
    lock.unlock();
    // Lines the stream has read already (a doubled answer of the last sync line)
    // are dealt with before the request's line goes out.
    if (rc == ESuccess) WaitForCollectorToCatchUp();
    if (rc == EErrorReadTimeout) {
        SetLastErrorText(TimeoutText(timeoutMs));
    } else if (rc == EErrorInvalidHandle) {
        SetLastErrorText(kClosedText);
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
    for (;;) {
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
            if (timeoutMs != kInfinite && platform::TickCount64() - start > timeoutMs) {
                // The wait for the stream used the time-out up: send nothing that
                // would be answered after the call has given up.
                SetLastErrorText(TimeoutText(timeoutMs));
                return result = EErrorReadTimeout;
            }
            Timeout stopwatch;
            if (TraceOn(kTraceDuration)) stopwatch.Start();

            ExpectReply(expectedCode);
            const auto sent = std::chrono::steady_clock::now();
            EError rc = stream_->SendPacket(command, timeoutMs);
            if (rc != ESuccess) {
                {
                    // Part of the line may have gone out and be answered.
                    std::lock_guard lock(replyMutex_);
                    if (awaiting_) LoseAwaitedReply();
                    awaiting_ = false;
                }
                SetLastError(rc, stream_->GetLastErrorString());
                TraceError(name.c_str(), rc, "SendPacket() failed");
                return result = rc;
            }

            bool lost = false;
            bool closed = false;
            EError dropped = ESuccess;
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
                for (;;) {
                    if (!replies_.empty()) {
                        taken = std::move(replies_.front());
                        replies_.pop_front();
                        break;
                    }
                    if (droppedLine_ != ESuccess) {
                        // The reply line came but could not be read: no other is coming.
                        dropped = droppedLine_;
                        droppedLine_ = ESuccess;
                        break;
                    }
                    if (closed_) {
                        // The handle is going away: its reply may still come.
                        if (awaiting_) LoseAwaitedReply();
                        awaiting_ = false;
                        closed = true;
                        break;
                    }
                    if (linkLost_) {
                        // No reply can come over the closed link; but a line sent
                        // just as the link was made again went out on the new one,
                        // and its answer may still come: the next request
                        // resynchronises first.
                        awaiting_ = false;
                        LoseAwaitedReply();
                        lost = true;
                        break;
                    }
                    uint64_t now = platform::TickCount64();
                    if (timeoutMs != kInfinite && now - start > timeoutMs) break;
                    // Read under the lock: a change after the checks above bumps it.
                    const uint32_t seen = replyWord_.Load();
                    lock.unlock();
                    if (watch) {
                        watch = false;
                        if (replyWord_.SpinWhile(seen, kReplyWatch)) {
                            lock.lock();
                            continue;
                        }
                        watchSkips_.store(kSkipsAfterFailedWatch, std::memory_order_relaxed);
                    }
                    replyWord_.Wait(seen, timeoutMs == kInfinite
                                              ? kInfinite
                                              : static_cast<uint32_t>(start + timeoutMs + 1 - now));
                    lock.lock();
                }
            }

            if (taken) {
                lastReplyNs_.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now() - sent)
                                       .count(),
                                   std::memory_order_relaxed);
            }
            if (!taken && closed) {
                SetLastErrorText(kClosedText);
                result = EErrorInvalidHandle;
            } else if (!taken && lost) {
                SetLastErrorText(stream_->GetLastErrorString());
                result = EErrorStreamDisconnected;
            } else if (dropped != ESuccess) {
                SetLastErrorText(dropped == EErrorResponseCorruption
                                     ? "The reply line was longer than a line may be"
                                     : "The reply line could not be parsed");
                result = dropped;
            } else if (!taken) {
                // The reply may still come: the next request resynchronises first.
                GiveUpReply();
                SetLastErrorText(TimeoutText(timeoutMs));
                result = EErrorReadTimeout;
            } else {
                if (TraceOn(kTraceDuration)) {
                    TraceLine(kTraceTagDuration, name.c_str(), "Duration %7lu us: %s",
                              static_cast<unsigned long>(stopwatch.ElapsedMicroseconds()), command);
                }
                const bool okAnswers = taken->IsCode(kTamarindOk) && !AsksForData(expectedCode);
                if ((taken->IsCode(expectedCode) || okAnswers) && taken->GetErrorCode() == 0)
                    result = ESuccess;
                else
                    result = CheckResponse(*taken, command);
            }
        }
        if (reply) *reply = std::move(taken);
        if (result == EErrorDebuggerServerAsicHalted) {
            TraceError(name.c_str(), result, "EErrorDebuggerServerAsicHalted: goto RetryCommand");
            continue;
        }
        return result;
    }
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

void CAPI::MarkOutOfStep() {
    std::lock_guard lock(replyMutex_);
    LoseAwaitedReply();
}

EError CAPI::CheckResponse(const MResponseTamarind& reply, const char* command) {
    // A reply the request cannot use may be a stray line, with the request's own
    // reply still to come: never let that one answer the next request.
    MarkOutOfStep();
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
    const uint64_t deadline = timeoutMs == kInfinite ? UINT64_MAX : start + timeoutMs;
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
        if (EError synced = Resynchronise(start, timeoutMs, kAnyReply); synced != ESuccess) {
            lastErrorCode_.store(synced);
            return synced;
        }
        ClearReplyQueue();
        {
            std::lock_guard lock(replyMutex_);
            rawBuffer_ = buffer;
            rawSize_ = size;
            rawDone_ = false;
            rawResult_ = ESuccess;
            awaiting_ = true;
            linkLost_ = false;
            // Any reply may answer a raw line.
            awaitedSerial_ = NoteLineSent(kAnyReply, false);
        }
        EError rc = stream_->SendPacket(command, timeoutMs);
        std::unique_lock lock(replyMutex_);
        if (rc != ESuccess) {
            if (awaiting_) LoseAwaitedReply();
            awaiting_ = false;
            lock.unlock();
            SetLastErrorText(stream_->GetLastErrorString());
            result = rc;
            lock.lock();
        } else {
            bool done;
            auto ended = [&] { return rawDone_ || linkLost_ || closed_; };
            if (timeoutMs == kInfinite) {
                replyArrived_.wait(lock, ended);
                done = true;
            } else {
                uint64_t now = platform::TickCount64();
                uint64_t remaining = deadline > now ? deadline - now : 0;
                done = replyArrived_.wait_for(lock, std::chrono::milliseconds(remaining), ended);
            }
            if (done && !rawDone_) {
                // The line may have gone out on a link made again since (see above).
                if (awaiting_) LoseAwaitedReply();
                awaiting_ = false;
                result = closed_ ? EErrorInvalidHandle : EErrorStreamDisconnected;
                lock.unlock();
                SetLastErrorText(result == EErrorInvalidHandle ? kClosedText : stream_->GetLastErrorString());
                lock.lock();
            } else {
                result = done ? rawResult_ : EErrorReadTimeout;
            }
            if (!done) {
                if (awaiting_) LoseAwaitedReply();
                awaiting_ = false;
                lock.unlock();
                SetLastErrorText(TimeoutText(timeoutMs));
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
