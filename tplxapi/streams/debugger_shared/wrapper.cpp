/*
 * Lets an engine and an outside debugger share one bridge connection, the inner stream. Lines it
 * delivers are parsed: those of this target update the halted state and go to the debugger through
 * the TCP server, the others to the engine's callback. Requests can wait out a halt through
 * eOptionWaitWhileHalted. When no debugger is there to resume the ASIC, the worker thread sends a
 * continue command; when one leaves it halted, the server's thread does. Connect starts worker,
 * server, line routing and bridge in that order, and connectMutex_ keeps it apart from Disconnect
 * and StopSharing.
 */
#include "tplxapi/streams/debugger_shared/wrapper.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "platform/debug/output.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/streams/debugger_shared/command_text.h"

namespace {

constexpr const char* kTraceTagShared = "* ";
constexpr const char* kConnectName = "CTplxSynchronizedStreamWithDebuggerProcess::Connect";
constexpr const char* kContinueName = "CTplxSynchronizedStreamWithDebuggerProcess::WriteContinueCommand";
constexpr uint32_t kStateRunning = 1;
constexpr uint32_t kStateHalted = 2;
constexpr uint32_t kStateDisconnected = 3;

// The inner stream's connection type and serial number, for the base's descriptor.
const TplxControllerDescriptor* DescriptorOf(CTplxStreamInterface* inner,
                                             TplxControllerDescriptor&& storage = {}) {
    uintptr_t value = 0;
    if (inner && inner->GetStreamOption(eOptionConnectionType, &value) == ESuccess)
        storage.ConnectionType = static_cast<int32_t>(value);
    value = 0;
    if (inner && inner->GetStreamOption(eOptionSerialNumber, &value) == ESuccess)
        storage.SerialNumber = reinterpret_cast<char*>(value);
    // The default storage is a temporary that lives until the end of the caller's full expression,
    // so the pointer may be used within the base constructor's call but not after it.
    return &storage;
}

}  // namespace

// Methods below call inner without a null check, so it must be there, and it must outlive the
// wrapper, whose destructor may still call it. The server only gets a reference here; its thread
// does not run before Connect.
CTplxSynchronizedStreamWithDebuggerProcess::CTplxSynchronizedStreamWithDebuggerProcess(
    DebuggerEngineLink engine, uint16_t port, uint16_t target, CTplxStreamInterface* inner)
    : CTplxStreamBase(nullptr, DescriptorOf(inner)),
      inner_(inner),
      engine_(std::move(engine)),
      port_(port),
      target_(target),
      server_(*this, target) {
    parser_.Initialize();
    if (auto* base = dynamic_cast<CTplxStreamBase*>(inner_)) SetStreamName(base->StreamName());
}

// The threads are joined while the object is still whole, because they call its methods. The inner
// stream stays connected.
CTplxSynchronizedStreamWithDebuggerProcess::~CTplxSynchronizedStreamWithDebuggerProcess() {
    StopSharing();
}

// ---- slots handed to the inner stream ------------------------------------------------

uint32_t CTplxSynchronizedStreamWithDebuggerProcess::GetStreamCapabilities() {
    return inner_->GetStreamCapabilities();
}

bool CTplxSynchronizedStreamWithDebuggerProcess::IsConnected() {
    return inner_->IsConnected();
}

EError CTplxSynchronizedStreamWithDebuggerProcess::Read(void* buffer, uint32_t size, uint32_t* bytesRead,
                                                        uint32_t timeoutMs) {
    return inner_->Read(buffer, size, bytesRead, timeoutMs);
}

// Nothing is held back here while the ASIC is halted; a caller that must wait asks for
// eOptionWaitWhileHalted first.
EError CTplxSynchronizedStreamWithDebuggerProcess::Write(const void* data, uint32_t count, uint32_t* bytesWritten,
                                                         uint32_t timeoutMs) {
    return inner_->Write(data, count, bytesWritten, timeoutMs);
}

tIdentify* CTplxSynchronizedStreamWithDebuggerProcess::GetCachedIdentify() {
    return inner_->GetCachedIdentify();
}

void CTplxSynchronizedStreamWithDebuggerProcess::SetCachedIdentify(const tIdentify* identify) {
    inner_->SetCachedIdentify(identify);
}

// The engine's callback is kept here, not handed on, because Connect puts HandleInterruptCallback
// on the inner stream. With a null callback PassToEngine drops its lines.
EError CTplxSynchronizedStreamWithDebuggerProcess::SetStreamNotification(StreamNotificationCallback callback,
                                                                          void* context) {
    // Waits for a delivery under way on another thread, so the old callback is
    // never called once this returns.
    std::lock_guard lock(callbackMutex_);
    callback_ = callback;
    callbackContext_ = context;
    return ESuccess;
}

// ---- options ----------------------------------------------------------------------------

EError CTplxSynchronizedStreamWithDebuggerProcess::GetStreamOption(int32_t id, uint32_t* value) {
    // For this option the value is an input, so it is widened first: null or 0xFFFFFFFF becomes
    // UINTPTR_MAX, a wait without limit, and 500 stays 500 ms.
    if (id == eOptionWaitWhileHalted) {
        uintptr_t wait = !value || *value == 0xFFFFFFFFu ? UINTPTR_MAX : *value;
        return OnGetStreamOption(static_cast<uint32_t>(id), &wait);
    }
    return CTplxStreamBase::GetStreamOption(id, value);
}

EError CTplxSynchronizedStreamWithDebuggerProcess::OnSetStreamOption(uint32_t id, uintptr_t value) {
    switch (static_cast<int32_t>(id)) {
        case eOptionStreamLock:
            if (platform::DebugOutputEnabled())
                TraceLine(kTraceTagShared, StreamName().c_str(), "eOptionStreamLock %s",
                          value == 1 ? "[Lock]" : "[Unlock]");
            return CTplxStreamBase::OnSetStreamOption(id, value);
        case eOptionReadAbort:
            // The engine's collector waits inside the inner stream's Read.
            inner_->SetStreamOption(eOptionReadAbort, value);
            return CTplxStreamBase::OnSetStreamOption(id, value);
        default:
            return CTplxStreamBase::OnSetStreamOption(id, value);
    }
}

EError CTplxSynchronizedStreamWithDebuggerProcess::OnGetStreamOption(uint32_t id, uintptr_t* result) {
    switch (static_cast<int32_t>(id)) {
        case eOptionAsicHalted:
            if (!result) return EErrorInvalidParameter;
            *result = halted_.IsHalted() ? 1 : 0;
            return ESuccess;
        case eOptionWaitWhileHalted: {
            // The value is the wait time in milliseconds, not an output.
            const uintptr_t wait = result ? *result : UINTPTR_MAX;
            // Clamped rather than cut to 32 bits: where uintptr_t has 64, 5000000000 waits without
            // limit instead of 705032704 ms.
            return WaitForNotHalted(wait >= 0xFFFFFFFFu ? debugger_shared::HaltedState::kWaitInfinite
                                                        : static_cast<uint32_t>(wait));
        }
        default:
            return CTplxStreamBase::OnGetStreamOption(id, result);
    }
}

// Answers ESuccess even when the wait timed out, which shows only in the trace. With 2000 ms and
// an ASIC halted for 10 s, the caller gets success after 2 s and can ask eOptionAsicHalted for the
// state.
EError CTplxSynchronizedStreamWithDebuggerProcess::WaitForNotHalted(uint32_t milliseconds) {
    const bool trace = platform::DebugOutputEnabled();
    const std::string name = trace ? StreamName() : std::string();
    if (trace)
        TraceLine(kTraceTagShared, name.c_str(), "eOptionWaitForNotHalted Enter: dwReturn=%lu, m_uHalted=%u, ", 0ul,
                  halted_.Count());
    // A finite wait bounds the whole wait, so a request's own time-out holds even
    // while a debugger keeps the ASIC halted.
    unsigned long result = halted_.WaitNotHalted(milliseconds) ? 0 : kWaitTimedOut;
    if (trace)
        TraceLine(kTraceTagShared, name.c_str(), "eOptionWaitForNotHalted Exit:  dwReturn=%lu, m_uHalted=%u, ",
                  result, halted_.Count());
    return ESuccess;
}

// ---- connection -------------------------------------------------------------------------

EError CTplxSynchronizedStreamWithDebuggerProcess::Connect() {
    std::lock_guard serial(connectMutex_);
    EError rc = ESuccess;
    if (serving_) {
        if (inner_->IsConnected()) return ESuccess;
        StopServing();  // the bridge went away under us: start over
    }
    halted_.Clear();
    // The worker comes first because a halt event may signal it as soon as lines are routed. The
    // server comes before the bridge, so a port in use fails before this call connects the inner
    // stream. Each later failure stops what was started before it.
    if (!worker_.Start([this] { WriteContinueCommand(); })) {
        SetLastErrorText("Failed to create the debugger's continue thread");
        rc = EErrorResourceAllocationFailure;
        TraceError(StreamName().c_str(), rc, kConnectName);
        return rc;
    }
    rc = server_.Start(port_);
    if (rc != ESuccess) {
        SetLastErrorText(server_.ErrorText());
        worker_.Stop();
        TraceError(StreamName().c_str(), rc, kConnectName);
        return rc;
    }
    {
        std::lock_guard lock(parserMutex_);
        parser_.Initialize();
    }
    // Routed before the bridge is connected, so no event of the target is missed.
    const bool notify = (inner_->GetStreamCapabilities() & kStreamCapabilityNotification) != 0;
    // Without this capability debug events arrive among the replies, and TakeUnsolicitedLine picks
    // them out.
    if (notify) {
        rc = inner_->SetStreamNotification(&HandleInterruptCallback, this);
        if (rc != ESuccess) {
            SetLastErrorText(inner_->GetLastErrorString());
            server_.Close();
            worker_.Stop();
            TraceError(StreamName().c_str(), rc, kConnectName);
            return rc;
        }
    }
    if (!inner_->IsConnected()) {
        rc = inner_->Connect();
        if (rc != ESuccess) {
            // Undo what this call started.
            SetLastErrorText(inner_->GetLastErrorString());
            if (notify) inner_->SetStreamNotification(nullptr, nullptr);
            server_.Close();
            worker_.Stop();
            TraceError(StreamName().c_str(), rc, kConnectName);
            return rc;
        }
    }
    if (auto* base = dynamic_cast<CTplxStreamBase*>(inner_)) SetStreamName(base->StreamName());
    // The ASIC counts as running until an event of the target says otherwise.
    halted_.Clear();
    // Set only once everything works: it tells StopServing and Disconnect that a callback must be
    // withdrawn, and TakeUnsolicitedLine that events come by notification.
    routedNotification_.store(notify, std::memory_order_release);
    serving_ = true;
    return ESuccess;
}

// The caller must hold connectMutex_. Unlike in Disconnect, closing_ stays false, so cutting off a
// debugger while the ASIC is halted still sends a continue command.
void CTplxSynchronizedStreamWithDebuggerProcess::StopServing() {
    // Raised before the join in Close, since the server's thread may be inside
    // WriteContinueCommand and would otherwise use up all its attempts.
    sharingEnds_.store(true);
    server_.Close();
    // No notification reaches the wrapper once this returns.
    if (routedNotification_.exchange(false)) inner_->SetStreamNotification(nullptr, nullptr);
    worker_.Stop();
    serving_ = false;
    sharingEnds_.store(false);
}

void CTplxSynchronizedStreamWithDebuggerProcess::Disconnect() {
    std::lock_guard serial(connectMutex_);
    // Tells NotifyClientDisconnected, which the server's thread runs while Close waits for it, to
    // send no continue command: the bridge is about to be disconnected.
    closing_.store(true);
    server_.Close();
    if (routedNotification_.exchange(false)) inner_->SetStreamNotification(nullptr, nullptr);
    inner_->Disconnect();
    worker_.Stop();
    serving_ = false;
    halted_.Clear();
    closing_.store(false);
    std::lock_guard lock(parserMutex_);
    parser_.Uninitialize();
}

// Leaves the inner stream connected and the parser initialised, where Disconnect ends both.
void CTplxSynchronizedStreamWithDebuggerProcess::StopSharing() {
    std::lock_guard serial(connectMutex_);
    StopServing();
    // Requests waiting for the debugger are let go.
    halted_.Clear();
}

// ---- unsolicited lines ------------------------------------------------------------------

std::unique_ptr<MResponseTamarind> CTplxSynchronizedStreamWithDebuggerProcess::ParseLine(const char* text,
                                                                                          uint32_t length,
                                                                                          bool* parsed) {
    // Parsing and detaching share one lock, because the response sits in the parser in between and
    // another thread may bring a line. If parsed is false the text was not understood; if it is
    // true with a null result, no response came of it; otherwise the caller owns the response.
    std::lock_guard lock(parserMutex_);
    *parsed = parser_.Parse(text, length);
    return *parsed ? parser_.DetachResponse() : nullptr;
}

void CTplxSynchronizedStreamWithDebuggerProcess::HandleInterruptCallback(void* context, const char* text,
                                                                         uint32_t length) {
    if (context) static_cast<CTplxSynchronizedStreamWithDebuggerProcess*>(context)->HandleNotifiedLine(text, length);
}

void CTplxSynchronizedStreamWithDebuggerProcess::HandleNotifiedLine(const char* text, uint32_t length) {
    if (!text) {
        PassToEngine(text, length);
        return;
    }
    // length is an upper bound: with 64 given and a NUL at 20, 20 bytes are parsed. The engine
    // still gets the text with the length it came with.
    const uint32_t size = static_cast<uint32_t>(strnlen(text, length));
    bool parsed = false;
    std::unique_ptr<MResponseTamarind> reply = ParseLine(text, size, &parsed);
    if (!parsed) {
        PassToEngine(text, length);
        return;
    }
    if (!reply) return;
    if (reply->GetTarget() != target_) {
        PassToEngine(text, length);
        return;
    }
    HandleTargetEvent(*reply, text, size);
}

// True means the line was taken and must not be read as a reply. The text search is a cheap test
// ahead of the lock and the parse; code and target are checked afterwards, so an event of another
// target is left to the engine.
bool CTplxSynchronizedStreamWithDebuggerProcess::TakeUnsolicitedLine(const char* line) {
    // Streams that deliver no notifications bring the debug events with the
    // replies: take the target's out of the engine's way here.
    if (routedNotification_.load(std::memory_order_acquire) || !line || !std::strstr(line, "<debug")) return false;
    const uint32_t size = static_cast<uint32_t>(std::strlen(line));
    bool parsed = false;
    std::unique_ptr<MResponseTamarind> reply = ParseLine(line, size, &parsed);
    if (!reply || !reply->IsCode(kTamarindDebug) || reply->GetTarget() != target_) return false;
    HandleTargetEvent(*reply, line, size);
    return true;
}

void CTplxSynchronizedStreamWithDebuggerProcess::HandleTargetEvent(const MResponseTamarind& reply, const char* text,
                                                                   uint32_t length) {
    // The state changes before the line is forwarded, so a debugger reacting to it finds the
    // halted state up to date. A response that is no debug event is forwarded without touching the
    // state.
    if (const auto* event = dynamic_cast<const CRespDebugEvent*>(&reply)) {
        switch (event->GetState()) {
            case kStateHalted:
                halted_.Raise();
                // With no debugger connected, nobody else would resume the ASIC. The worker sends
                // the command, because this call runs inside the delivery of a line and sending
                // may take as long as its time-out.
                if (!server_.ClientConnected()) worker_.Signal();
                break;
            case kStateRunning:
            case kStateDisconnected:
                halted_.Clear();
                break;
            default:
                // Register values and printf output come from a halted ASIC too:
                // they say nothing about whether it runs.
                break;
        }
    }
    ForwardToDebugger(text, length);
}

void CTplxSynchronizedStreamWithDebuggerProcess::ForwardToDebugger(const char* text, uint32_t length) {
    // The length test also guards text[length - 1] below. The debugger may still leave after this
    // check; Write then answers EErrorStreamDisconnected and the line is dropped.
    if (!server_.ClientConnected() || length == 0) return;
    uint32_t sent = 0;
    if (text[length - 1] == '\n') {
        server_.Write(text, length, &sent, kTimeoutMs);
    } else {
        // The debugger reads lines: a notification without its line feed gets one.
        std::string line(text, length);
        line += '\n';
        server_.Write(line.data(), static_cast<uint32_t>(line.size()), &sent, kTimeoutMs);
    }
}

void CTplxSynchronizedStreamWithDebuggerProcess::PassToEngine(const char* text, uint32_t length) {
    std::lock_guard lock(callbackMutex_);
    if (callback_) callback_(callbackContext_, text, length);
}

// ---- the ASIC's halted state -------------------------------------------------------------

EError CTplxSynchronizedStreamWithDebuggerProcess::WriteContinueCommand() {
    const std::string name = StreamName();
    EError result = ESuccess;
    TraceScope scope(name.c_str(), kContinueName);
    scope.SetResult(&result);
    char line[32];
    // The longest line, with target 65535, is 21 characters and the NUL, within the 32 bytes.
    std::snprintf(line, sizeof line, "target=%u continue", static_cast<unsigned>(target_));
    for (int attempt = 0; attempt < kContinueAttempts; ++attempt) {
        result = engine_.sendCommand(line, kTimeoutMs);
        // Success leaves the halted state up: the target's running event clears it, or
        // NotifyClientDisconnected does when the debugger has left.
        if (result == ESuccess) return result;
        TraceError(name.c_str(), result, kContinueName);
        if (TraceOn(kTraceSent)) TraceLine(kTraceTagLine, name.c_str(), "%s", line);
        // Sharing ends: one try, not a wait of five time-outs on a silent bridge.
        if (worker_.Stopping() || sharingEnds_.load()) break;
    }
    // Nothing will resume the ASIC for us now: holding the engine's requests
    // back would hang them for good.
    if (halted_.Clear() && platform::DebugOutputEnabled())
        TraceLine(kTraceTagShared, name.c_str(), "%s() the continue command failed; the halted state is cleared",
                  kContinueName);
    return result;
}

// Raised at the debugger's request, ahead of the target's own halt event, so requests that ask in
// between already wait.
void CTplxSynchronizedStreamWithDebuggerProcess::DebuggerStopped() {
    halted_.Raise();
}

void CTplxSynchronizedStreamWithDebuggerProcess::NotifyClientConnected() {
    const std::string greeting = debugger_shared::Greeting(target_, halted_.IsHalted());
    uint32_t sent = 0;
    server_.Write(greeting.data(), static_cast<uint32_t>(greeting.size()), &sent, 20 * kTimeoutMs);
}

void CTplxSynchronizedStreamWithDebuggerProcess::NotifyClientDisconnected() {
    // The debugger let go of a halted ASIC: resume it, then let requests go on.
    if (halted_.IsHalted() && !closing_.load()) WriteContinueCommand();
    // Cleared whether or not a continue command went out, so no request waits on a debugger that
    // has gone.
    halted_.Clear();
}

// Brackets the command and its reply with eOptionStreamLock; a return added between the two calls
// would leave the lock set. The result goes back to the server, which sends a reply only for
// ESuccess.
EError CTplxSynchronizedStreamWithDebuggerProcess::RunDebuggerCommand(const char* line, char* reply,
                                                                       uint32_t size) {
    SetStreamOption(eOptionStreamLock, uint32_t{1});
    EError rc = engine_.rawCommand(line, reply, size, debugger_shared::CTplxTCPServer::kCommandTimeoutMs);
    SetStreamOption(eOptionStreamLock, uint32_t{0});
    return rc;
}
