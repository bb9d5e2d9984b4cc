#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "platform/threads/poll_event.h"
#include "tplx/tplx_error.h"
#include "tplxapi/streams/debugger_shared/command_text.h"
#include "tplxapi/streams/debugger_shared/server_settings.h"

namespace debugger_shared {

// What the debug server needs of the stream it serves.
class ServerOwner {
  public:
    virtual ~ServerOwner() = default;
    virtual void NotifyClientConnected() = 0;
    virtual void NotifyClientDisconnected() = 0;
    // The debugger asked to stop the debugged ASIC.
    virtual void DebuggerStopped() = 0;
    // Runs one debugger command line through the bridge; the reply line lands in
    // the buffer, NUL-terminated.
    virtual EError RunDebuggerCommand(const char* line, char* reply, uint32_t size) = 0;
    // The name trace lines show.
    virtual std::string TraceName() = 0;
};

// Listens for one outside debugger at a time and serves its command lines. The
// accept loop and every wait on a debugger also wait on a wake signal, so Close
// ends the thread promptly and joins it without a limit: no thread outlives the
// server.
class CTplxTCPServer {
  public:
    static constexpr int kBacklog = 5;
    static constexpr uint32_t kReadSliceMs = 1000;
    static constexpr uint32_t kCommandTimeoutMs = 2000;
    static constexpr uint32_t kWriteTimeoutMs = 5000;

    CTplxTCPServer(ServerOwner& owner, uint16_t target);
    ~CTplxTCPServer();
    CTplxTCPServer(const CTplxTCPServer&) = delete;
    CTplxTCPServer& operator=(const CTplxTCPServer&) = delete;

    // Reads the address settings, listens on the port and starts the thread. On
    // failure the server is closed and ErrorText() says why.
    EError Start(uint16_t port);
    // Ends a debugger's connection and the thread; the port is free on return.
    void Close();

    // Writes to the connected debugger (any thread; writes never interleave).
    EError Write(const char* text, uint32_t length, uint32_t* sent, uint32_t timeoutMs);
    bool ClientConnected() const { return clientConnected_.load(std::memory_order_acquire); }
    bool Listening() const;
    std::string ErrorText() const;

  private:
    void Loop();
    void Accept();
    void Serve(int client);
    // Whether the debugger's socket belongs to the user this library runs as.
    static bool OwnPeer(int client, const sockaddr_in& peer);
    // 0 with the next whole line; 51 when the debugger left, the line can never
    // be completed or the server is closing.
    EError ReadCommand(int client, CommandLineBuffer& buffer, std::string* line);
    EError Fail(EError fallback, const char* what, int error);
    void SetError(const std::string& text);
    void Trace(const char* text);
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

    ServerOwner& owner_;
    const uint16_t target_;
    ServerSettings settings_;

    mutable std::mutex stateMutex_;  // listening socket, thread, error text
    int listen_ = -1;
    std::thread thread_;
    std::string error_;

    // The debugger's socket: written under writeMutex_, closed only by the server
    // thread (under the same lock); Close only shuts it down.
    std::mutex writeMutex_;
    int client_ = -1;
    std::atomic<bool> clientConnected_{false};

    std::atomic<bool> stopping_{false};
    platform::PollEvent wake_;
};

}  // namespace debugger_shared
