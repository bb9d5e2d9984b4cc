/*
 * Serves one outside debugger at a time over TCP: a single thread accepts a connection, reads
 * command lines from it, has the owner run each and sends back the reply. Start opens the socket
 * and the thread; Close raises the stop flag and the wake signal, which end the waits here, then
 * joins. Write may come from other threads, so writeMutex_ guards the debugger's socket, while
 * stateMutex_ guards the listening socket, the thread and the error text. Where both are needed,
 * writeMutex_ is taken first, as Write does when it records an error.
 */
#include "tplxapi/streams/debugger_shared/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>

#include "platform/debug/output.h"
#include "platform/threads/clock.h"
#include "tplxapi/diagnostics/trace.h"
#include "tplxapi/streams/debugger_shared/peer_owner.h"
#include "tplxapi/streams/socket/errors.h"

namespace debugger_shared {

namespace {

constexpr const char* kTraceTagServer = "* ";
constexpr const char* kPortInUse = "The Tplx debug server port address already in use";
constexpr const char* kDisconnectedText = "The network stream was disconnected";

// Waits for the descriptor and the wake signal; answers the descriptor's revents,
// 0 on time-out, -1 when woken (or poll failed).
int WaitFor(int fd, short events, int wakeFd, int timeoutMs) {
    // The wake descriptor is only polled, not read, so one Set ends the waits of all threads until
    // Start resets it. It is tested before the other descriptor's events, so closing wins over
    // data that is ready.
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    for (;;) {
        int r = poll(fds, count, timeoutMs);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (count == 2 && (fds[1].revents & POLLIN)) return -1;
        return r == 0 ? 0 : fds[0].revents;
    }
}

// 0xFFFFFFFF becomes -1, poll's wait without limit, and values beyond an int are capped. Without
// the cap 3000000000 would turn negative and also wait without limit; with it the wait is
// 2147483647 ms.
int PollTimeout(uint32_t milliseconds) {
    return milliseconds == 0xFFFFFFFFu ? -1 : static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX));
}

}  // namespace

CTplxTCPServer::CTplxTCPServer(ServerOwner& owner, uint16_t target) : owner_(owner), target_(target) {}

CTplxTCPServer::~CTplxTCPServer() {
    Close();
}

void CTplxTCPServer::SetError(const std::string& text) {
    std::lock_guard lock(stateMutex_);
    error_ = text;
}

std::string CTplxTCPServer::ErrorText() const {
    std::lock_guard lock(stateMutex_);
    return error_;
}

bool CTplxTCPServer::Listening() const {
    std::lock_guard lock(stateMutex_);
    return listen_ >= 0;
}

void CTplxTCPServer::Trace(const char* text) {
    if (TraceOn(kTraceEnter)) TraceLine(kTraceTagServer, owner_.TraceName().c_str(), "%s", text);
}

// Records a text and picks the code for an errno value: a port in use first, then the shared
// socket mapping, otherwise the caller's text with the number appended and the fallback code. The
// number is an argument because a call such as close may have changed errno since.
EError CTplxTCPServer::Fail(EError fallback, const char* what, int error) {
    SocketErrorMapping mapping{};
    if (error == EADDRINUSE) {
        SetError(kPortInUse);
        return EErrorDebuggerServerPortAddressAlreadyInUse;
    }
    if (MapSocketErrno(error, &mapping)) {
        SetError(mapping.text);
        return mapping.code;
    }
    SetError(std::string(what) + std::to_string(error));
    return fallback;
}

EError CTplxTCPServer::Start(uint16_t port) {
    // Makes Start usable as a restart: the earlier thread is joined before settings_ changes,
    // since that thread reads it without a lock.
    Close();
    if (port == 0) {
        SetError("The debug server port must not be 0");
        return EErrorInvalidParameter;
    }
    std::string settingsError;
    if (EError rc = ReadServerSettings(&settings_, &settingsError); rc != ESuccess) {
        SetError(settingsError);
        return rc;
    }
    // Without a wake descriptor the accept loop would wait with no limit and the join in Close
    // would not return.
    if (!wake_.Valid()) {
        SetError("socket handle creation failed with error: " + std::to_string(EMFILE));
        return EErrorStreamUnableToConnect;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return Fail(EErrorStreamUnableToConnect, "socket handle creation failed with error: ", errno);
    // A restart must get the port back while the last debugger's connection
    // lingers in TIME_WAIT; a second listener on the port is still refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = settings_.address;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(fd, kBacklog) != 0) {
        const int error = errno;
        close(fd);
        return Fail(EErrorStreamUnableToConnect, "socket handle creation failed with error: ", error);
    }
    // Close left both signals raised, and a thread started with them would leave its loop at once.
    wake_.Reset();
    stopping_.store(false, std::memory_order_release);
    std::lock_guard lock(stateMutex_);
    listen_ = fd;
    try {
        thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        listen_ = -1;
        close(fd);
        // Assigned directly, because SetError would lock stateMutex_ a second time.
        error_ = "Failed to create the debug server thread";
        return EErrorResourceAllocationFailure;
    }
    return ESuccess;
}

void CTplxTCPServer::Close() {
    // The flag and the wake signal go first: a Write waiting in WaitFor holds writeMutex_, and the
    // wake makes it let go. Asking for the lock first could mean sitting out its whole time-out.
    stopping_.store(true, std::memory_order_release);
    wake_.Set();
    {
        std::lock_guard lock(writeMutex_);
        // Wakes a read or write on the debugger's socket; the thread closes it.
        if (client_ >= 0) shutdown(client_, SHUT_RDWR);
    }
    // The thread is moved out under the lock but joined without it, because it may itself need
    // stateMutex_ on its way out. On the server thread Close does not join itself: thread_ stays
    // joinable and the listening socket open until a later Close from another thread.
    std::thread thread;
    {
        std::lock_guard lock(stateMutex_);
        if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread = std::move(thread_);
    }
    if (thread.joinable()) thread.join();
    std::lock_guard lock(stateMutex_);
    if (listen_ >= 0 && !thread_.joinable()) {
        close(listen_);
        listen_ = -1;
    }
}

void CTplxTCPServer::Loop() {
    // An exception that left the thread's function would terminate the process.
    try {
        Accept();
    } catch (...) {
        // Out of memory inside the loop: the server ends quietly, the debugger with it.
        std::lock_guard lock(writeMutex_);
        if (client_ >= 0) close(client_);
        client_ = -1;
        clientConnected_.store(false, std::memory_order_release);
    }
}

void CTplxTCPServer::Accept() {
    int listening;
    {
        std::lock_guard lock(stateMutex_);
        listening = listen_;
    }
    Trace("TplxDebugServer Startup");
    while (!Stopping()) {
        int ready = WaitFor(listening, POLLIN, wake_.Fd(), -1);
        if (ready < 0 || Stopping()) break;
        if (!(ready & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int client = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (client < 0) {
            const int error = errno;
            // A peer that gave up before it was taken is no reason to stop serving.
            if (error == EINTR || error == EAGAIN || error == ECONNABORTED || error == EPROTO) continue;
            SetError("socket connect failed with error: " + std::to_string(error));
            break;
        }
        if (peer.sin_family == AF_INET && PeerAllowed(settings_, peer.sin_addr) && !settings_.otherUsers &&
            !OwnPeer(client, peer)) {
            // Whoever drives the debugger drives the bridge: by default only the
            // library's own user may.
            if (platform::DebugOutputEnabled())
                TraceLine(kTraceTagServer, owner_.TraceName().c_str(),
                          "TplxDebugServer refused a debugger of another user");
            close(client);
            continue;
        }
        if (peer.sin_family != AF_INET || !PeerAllowed(settings_, peer.sin_addr)) {
            char text[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            if (platform::DebugOutputEnabled())
                TraceLine(kTraceTagServer, owner_.TraceName().c_str(), "TplxDebugServer refused peer %s", text);
            close(client);
            continue;
        }
        {
            // Set before the owner is told, because its greeting goes out through Write, which
            // needs client_; the lock is released by then, because Write takes it too.
            std::lock_guard lock(writeMutex_);
            client_ = client;
            clientConnected_.store(true, std::memory_order_release);
        }
        Trace("TplxDebugServer Connected");
        owner_.NotifyClientConnected();
        Serve(client);
        {
            // client_ is cleared under the lock that Write holds while sending, so no writer uses
            // the number after close, when a new descriptor may get it.
            std::lock_guard lock(writeMutex_);
            clientConnected_.store(false, std::memory_order_release);
            client_ = -1;
            close(client);
        }
        owner_.NotifyClientDisconnected();
        Trace("TplxDebugServer Disconnected");
    }
    Trace("TplxDebugServer Shutdown");
}

// Finds the owner of the socket at the other end from the connection's two addresses. A lookup
// that fails or has no answer counts as another user, so the debugger is refused.
bool CTplxTCPServer::OwnPeer(int client, const sockaddr_in& peer) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (getsockname(client, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return false;
    const std::optional<uid_t> owner = LocalPeerOwner(local, peer);
    return owner && *owner == geteuid();
}

// EErrorStreamDisconnected from reading, running or writing ends the conversation; another
// failure, such as a command the bridge timed out on, costs the reply but not the connection. The
// buffer is local, so half a line left by one debugger is not joined to the next one's.
void CTplxTCPServer::Serve(int client) {
    CommandLineBuffer buffer;
    char reply[CommandLineBuffer::kCapacity];
    EError last = ESuccess;
    while (last != EErrorStreamDisconnected && ClientConnected() && !Stopping()) {
        std::string line;
        last = ReadCommand(client, buffer, &line);
        if (last != ESuccess) break;
        // Told before the command goes out, so the owner counts the ASIC as halted before it can
        // stop.
        if (IsStopCommand(line, target_)) owner_.DebuggerStopped();
        reply[0] = '\0';
        last = owner_.RunDebuggerCommand(line.c_str(), reply, sizeof reply);
        // A command the bridge did not answer gives the debugger no line.
        if (last == ESuccess) {
            uint32_t sent = 0;
            last = Write(reply, static_cast<uint32_t>(std::strlen(reply)), &sent, kWriteTimeoutMs);
        }
    }
}

// Hands out buffered lines before it reads again, so several commands that arrive together are
// answered one by one. Received bytes, even half a line, restart the idle count.
EError CTplxTCPServer::ReadCommand(int client, CommandLineBuffer& buffer, std::string* line) {
    // The debugger's silence counts from here: a command the bridge took long
    // over is not the debugger's.
    const uint64_t idleMs = static_cast<uint64_t>(settings_.idleSeconds) * 1000;
    uint64_t quietSince = platform::TickCount64();
    for (;;) {
        if (auto whole = buffer.TakeLine()) {
            *line = std::move(*whole);
            return ESuccess;
        }
        if (buffer.Space() == 0) {
            // Nothing can complete this line: the debugger is out of step with us.
            if (platform::DebugOutputEnabled())
                TraceLine(kTraceTagServer, owner_.TraceName().c_str(), "TplxDebugServer command line too long");
            SetError("command line too long");
            return EErrorStreamDisconnected;
        }
        uint32_t slice = kReadSliceMs;
        if (idleMs != 0) {
            const uint64_t quiet = platform::TickCount64() - quietSince;
            if (quiet >= idleMs) {
                // A debugger that says nothing holds the only place: let the next one in.
                if (platform::DebugOutputEnabled())
                    TraceLine(kTraceTagServer, owner_.TraceName().c_str(), "TplxDebugServer idle debugger dropped");
                return EErrorStreamDisconnected;
            }
            // Shortens the last wait to what is left of the idle time: with 300 s allowed and
            // 299400 ms quiet, 600 ms instead of 1000. It cannot be 0, as quiet is below idleMs
            // here.
            slice = static_cast<uint32_t>(std::min<uint64_t>(slice, idleMs - quiet));
        }
        int ready = WaitFor(client, POLLIN, wake_.Fd(), static_cast<int>(slice));
        if (ready < 0 || Stopping()) return EErrorStreamDisconnected;
        if (ready == 0) continue;  // a quiet debugger: keep waiting while it is connected
        // Space is above 0 here; asking for 0 bytes would return 0 and look like a debugger that
        // left. MSG_DONTWAIT keeps a false readiness from blocking where the wake signal is not
        // heard.
        ssize_t n = recv(client, buffer.Tail(), buffer.Space(), MSG_DONTWAIT);
        if (n == 0) return EErrorStreamDisconnected;
        if (n < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
            // A failing socket would fail every retry: end this connection.
            EError rc = Fail(EErrorStreamReadFailed, "socket stream read failed with error: ", error);
            TraceError(owner_.TraceName().c_str(), rc, "CTplxTCPServer::ReadCommand");
            return EErrorStreamDisconnected;
        }
        buffer.Commit(static_cast<size_t>(n));
        quietSince = platform::TickCount64();
    }
}

// Sends the whole text under writeMutex_. Once the lock is held, timeoutMs is the budget for the
// whole text, not for each send; after a failure sent tells how much went out before it. With a
// debugger connected, a length of 0 succeeds without sending.
EError CTplxTCPServer::Write(const char* text, uint32_t length, uint32_t* sent, uint32_t timeoutMs) {
    if (sent) *sent = 0;
    if (!text) return EErrorInvalidParameter;
    std::lock_guard lock(writeMutex_);
    if (client_ < 0) {
        SetError(kDisconnectedText);
        return EErrorStreamDisconnected;
    }
    const auto start = std::chrono::steady_clock::now();
    uint32_t done = 0;
    while (done < length) {
        uint32_t left = timeoutMs;
        if (timeoutMs != 0xFFFFFFFFu) {
            auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               start)
                             .count();
            // With 5000 ms allowed and 1200 spent, 3800 remain. At 0 the poll still looks once, so
            // a socket that is ready goes on sending.
            left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
        }
        int ready = WaitFor(client_, POLLOUT, wake_.Fd(), PollTimeout(left));
        if (ready < 0) {
            SetError(kDisconnectedText);
            return EErrorStreamDisconnected;
        }
        if (ready == 0) {
            SetError("socket stream write timeout");
            return EErrorWriteTimeout;
        }
        // MSG_NOSIGNAL turns a closed connection into an error code instead of a SIGPIPE, which by
        // default ends the process. A short count is made up by the next round.
        ssize_t n = send(client_, text + done, length - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            const int error = errno;
            if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
            return Fail(EErrorStreamWriteFailed, "socket stream write failed with error: ", error);
        }
        done += static_cast<uint32_t>(n);
        if (sent) *sent = done;
    }
    return ESuccess;
}

}  // namespace debugger_shared
