#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tplxapi/reply/parser.h"
#include "tplxapi/streams/base.h"
#include "tplxapi/streams/debugger_shared/continue_worker.h"
#include "tplxapi/streams/debugger_shared/halted_state.h"
#include "tplxapi/streams/debugger_shared/tcp_server.h"

// What the wrapper asks of the engine that drives the bridge. The engine hands it
// in, so the stream needs nothing of the engine's own.
struct DebuggerEngineLink {
    // Sends a command line and waits for its OK reply, without waiting for a
    // halted ASIC.
    std::function<EError(const char* line, uint32_t timeoutMs)> sendCommand;
    // Sends a raw command line and copies the bridge's reply line into reply.
    std::function<EError(const char* line, char* reply, uint32_t size, uint32_t timeoutMs)> rawCommand;
};

// The engine's bridge stream shared with one outside debugger on TCP. The
// debugger's command lines go to the bridge between the engine's own requests
// (the stream lock), the debugged target's unsolicited lines go to the debugger,
// and while the debugger holds the ASIC halted the engine's requests wait.
class CTplxSynchronizedStreamWithDebuggerProcess final : public CTplxStreamBase,
                                                         private debugger_shared::ServerOwner {
  public:
    // Continue commands and writes to the debugger.
    static constexpr uint32_t kTimeoutMs = 5000;
    static constexpr int kContinueAttempts = 5;
    // Windows' WAIT_TIMEOUT, shown in the wait's trace line.
    static constexpr unsigned long kWaitTimedOut = 258;

    // Neither the engine behind the link nor the inner stream is owned; both must
    // outlive the wrapper.
    CTplxSynchronizedStreamWithDebuggerProcess(DebuggerEngineLink engine, uint16_t port, uint16_t target,
                                               CTplxStreamInterface* inner);
    ~CTplxSynchronizedStreamWithDebuggerProcess() override;

    uint32_t GetStreamCapabilities() override;
    EError Connect() override;
    void Disconnect() override;
    bool IsConnected() override;
    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override;
    EError Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) override;
    EError SetStreamNotification(StreamNotificationCallback callback, void* context) override;
    // The bridge was identified through the inner stream: its record is the one.
    tIdentify* GetCachedIdentify() override;
    void SetCachedIdentify(const tIdentify* identify) override;
    using CTplxStreamBase::GetStreamOption;
    // Option 101 takes its value as the wait time, so this form passes it in.
    EError GetStreamOption(int32_t id, uint32_t* value) override;
    EError OnSetStreamOption(uint32_t id, uintptr_t value) override;
    EError OnGetStreamOption(uint32_t id, uintptr_t* result) override;

    // Slots of the debug server.
    void NotifyClientConnected() override;
    void NotifyClientDisconnected() override;

    // Ends the debugger's connection, the server and the worker, and leaves the
    // inner stream connected (the engine does this before it comes apart).
    void StopSharing();

    CTplxStreamInterface* Inner() const { return inner_; }
    uint16_t Port() const { return port_; }
    uint16_t Target() const { return target_; }
    bool DebuggerConnected() const { return server_.ClientConnected(); }
    uint32_t HaltedCount() const { return halted_.Count(); }

  protected:
    bool TakeUnsolicitedLine(const char* line) override;

  private:
    static void HandleInterruptCallback(void* context, const char* text, uint32_t length);
    // A line of the inner stream's notification: the debugged target's lines go
    // to the debugger, the others to the engine's callback.
    void HandleNotifiedLine(const char* text, uint32_t length);
    // A debug event of the debugged target: the halted state, then the debugger.
    void HandleTargetEvent(const MResponseTamarind& reply, const char* text, uint32_t length);
    void PassToEngine(const char* text, uint32_t length);
    void ForwardToDebugger(const char* text, uint32_t length);
    EError WriteContinueCommand();
    EError WaitForNotHalted(uint32_t milliseconds);
    void StopServing();
    std::unique_ptr<MResponseTamarind> ParseLine(const char* text, uint32_t length, bool* parsed);

    // Server hooks.
    void DebuggerStopped() override;
    EError RunDebuggerCommand(const char* line, char* reply, uint32_t size) override;
    std::string TraceName() override { return StreamName(); }

    CTplxStreamInterface* const inner_;
    const DebuggerEngineLink engine_;
    const uint16_t port_;
    const uint16_t target_;

    std::mutex connectMutex_;  // Connect, Disconnect, StopSharing
    bool serving_ = false;
    std::atomic<bool> routedNotification_{false};  // read by the collector's thread
    // Set while Disconnect runs: the engine's collector has stopped, so no
    // continue command could be answered.
    std::atomic<bool> closing_{false};
    std::atomic<bool> sharingEnds_{false};  // StopServing runs

    // What the engine registered through SetStreamNotification. Recursive: a
    // callback may change the registration from inside its call.
    std::recursive_mutex callbackMutex_;
    StreamNotificationCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;

    std::mutex parserMutex_;
    CTamarindParser parser_;

    debugger_shared::HaltedState halted_;
    debugger_shared::ContinueWorker worker_;
    debugger_shared::CTplxTCPServer server_;
};
