/*
 * Carries a byte stream over one IPv4 TCP connection, with time-outs and an abort for reads.
 * Connect resolves the host and port set through the options, opens the socket, optionally reads a
 * greeting, and keeps the link only if identification succeeds. Read and Write bracket their use
 * of the descriptor with BeginIo and EndIo; Disconnect withdraws it, wakes blocked calls and
 * closes it after the last has left. ioMutex_ guards the descriptor and its user count,
 * settingsMutex_ the host, port and greeting settings.
 */
#include "tplxapi/streams/socket/stream.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/threads/clock.h"
#include "tplxapi/streams/read_abort_eventfd.h"
#include "tplxapi/streams/socket/errors.h"

namespace {

constexpr uint32_t kSocketWaitForever = 0xFFFFFFFFu;
constexpr int kWaitAborted = -2;
// A read blocked in recv sees an abort within this long.
constexpr uint32_t kAbortSliceMs = 20;
// For this long after a line went out its reply is due (and read by blocking in recv).
constexpr uint32_t kReplyDueMs = 100;

// The bridge as connected ("tcp <address>:<port>", numeric), however it was named.
std::string PeerText(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof(peer);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return {};
    char host[NI_MAXHOST] = {}, service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), service, sizeof(service),
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return {};
    return std::string("tcp ") + host + ":" + service;
}

}  // namespace

CTplxOverSocket::CTplxOverSocket(const TplxControllerDescriptor* descriptor)
    : CTplxStreamBase(nullptr, descriptor) {
    SetIStreamTimeoutForBulkEndpoint(1000);
    auto abort = std::make_unique<EventFdReadAbort>();
    abort_ = abort.get();
    SetReadAbort(std::move(abort));
}

// Must run here, while the mutexes and the condition variable still exist; the base's destructor
// comes after they are gone.
CTplxOverSocket::~CTplxOverSocket() {
    CTplxOverSocket::Disconnect();
}

// Tells only whether a descriptor is held. A peer that closed the link shows up in Read or Write,
// and socket_ stays set until Disconnect, so reconnecting needs a Disconnect first.
bool CTplxOverSocket::IsConnected() {
    std::lock_guard lock(ioMutex_);
    return socket_ >= 0;
}

// Takes the settings lock itself, and std::mutex is not recursive, so call it without that lock
// held. With the defaults it gives "localhost:10001".
std::string CTplxOverSocket::AddressText() {
    std::lock_guard lock(settingsMutex_);
    return host_ + ":" + port_;
}

// A mapped errno overrides the caller's fallback and text: ECONNREFUSED returns
// EErrorConnectionRefused. An unmapped one is appended as a number, so EACCES from connect gives
// "socket connect failed with error: 13" and the fallback.
EError CTplxOverSocket::Fail(EError fallback, const std::string& what, int error) {
    SocketErrorMapping mapping;
    if (MapSocketErrno(error, &mapping)) {
        SetLastErrorText(mapping.text);
        return mapping.code;
    }
    SetLastErrorText(what + std::to_string(error));
    return fallback;
}

// ---- options ---------------------------------------------------------------------

EError CTplxOverSocket::OnSetStreamOption(uint32_t id, uintptr_t value) {
    const char* text = reinterpret_cast<const char*>(value);
    // Only the socket's own ids take the settings lock: the base's ids include the
    // stream lock, which must never be entered under it.
    std::unique_lock lock(settingsMutex_, std::defer_lock);
    if (id == eOptionHost || id == eOptionPortNumber || id == eOptionPortText || id == eOptionAddress ||
        id == eOptionGreeting || id == eOptionGreetingNumber)
        lock.lock();
    switch (id) {
        case eOptionHost:
            host_ = text ? text : "";
            return ESuccess;
        case eOptionPortNumber:
            port_ = std::to_string(static_cast<uint32_t>(value));
            return ESuccess;
        case eOptionPortText:
            port_ = text ? text : "";
            return ESuccess;
        case eOptionAddress: {
            if (!text) return EErrorInvalidParameter;
            std::string address(text);
            // A part left out keeps its old value: "box:7000" sets both, ":7000" or "7000" only
            // the port, "box" only the host. "box:" stores an empty port, which Connect refuses
            // with EErrorInvalidParameter.
            size_t colon = address.find(':');
            if (colon != std::string::npos) {
                if (colon != 0) host_ = address.substr(0, colon);
                port_ = address.substr(colon + 1);
            } else if (!address.empty() && std::isdigit(static_cast<unsigned char>(address[0])) &&
                       address.find('.') == std::string::npos) {
                port_ = address;
            } else {
                host_ = address;
            }
            return ESuccess;
        }
        case eOptionGreeting:
            greeting_ = static_cast<uint8_t>(value & 0xFF);
            return ESuccess;
        case eOptionGreetingNumber:
            greetingNumber_ = static_cast<uint32_t>(value);
            return ESuccess;
        default:
            break;
    }
    return CTplxStreamBase::OnSetStreamOption(id, value);
}

EError CTplxOverSocket::OnGetStreamOption(uint32_t id, uintptr_t* result) {
    switch (id) {
        case eOptionHost:
        case eOptionPortNumber:
        case eOptionPortText:
        case eOptionGreeting:
        case eOptionGreetingNumber: {
            if (!result) return EErrorInvalidParameter;
            std::lock_guard lock(settingsMutex_);
            if (id == eOptionHost) *result = reinterpret_cast<uintptr_t>(host_.c_str());
            // The port is held as text and may be a service name, which getaddrinfo accepts;
            // strtoul then yields 0 here.
            if (id == eOptionPortNumber) *result = std::strtoul(port_.c_str(), nullptr, 10);
            if (id == eOptionPortText) *result = reinterpret_cast<uintptr_t>(port_.c_str());
            if (id == eOptionGreeting) *result = greeting_;
            if (id == eOptionGreetingNumber) *result = greetingNumber_;
            return ESuccess;
        }
        case eOptionNewLinkEachConnect:
            if (!result) return EErrorInvalidParameter;
            *result = 1;
            return ESuccess;
        default:
            return CTplxStreamBase::OnGetStreamOption(id, result);
    }
}

// ---- connection ------------------------------------------------------------------

EError CTplxOverSocket::Connect() {
    if (IsConnected()) return ESuccess;
    if (!abort_ || !abort_->Valid()) {
        SetLastErrorText("socket stream could not create its read-abort event");
        return EErrorResourceAllocationFailure;
    }
    std::string host, port;
    {
        std::lock_guard lock(settingsMutex_);
        host = host_;
        port = port_;
    }
    if (host.empty() || port.empty()) return EErrorInvalidParameter;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses);
    if (rc != 0) {
        SocketErrorMapping mapping;
        if (MapAddressInfoError(rc, &mapping)) {
            SetLastErrorText(mapping.text);
            return mapping.code;
        }
        SetLastErrorText("socket getaddrinfo failed with error: " + std::to_string(rc));
        return EErrorStreamUnableToConnect;
    }

    int fd = -1;
    int lastError = ECONNREFUSED;
    for (addrinfo* address = addresses; address; address = address->ai_next) {
        int candidate = socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (candidate < 0) {
            // Saved first, since freeaddrinfo may change errno. Failing to create a socket ends
            // the attempt, while a failed connect goes on to the next address.
            int error = errno;
            freeaddrinfo(addresses);
            return Fail(EErrorStreamUnableToConnect, "socket handle creation failed with error: ", error);
        }
        if (connect(candidate, address->ai_addr, address->ai_addrlen) == 0) {
            fd = candidate;
            break;
        }
        lastError = errno;
        close(candidate);
    }
    freeaddrinfo(addresses);
    if (fd < 0) return Fail(EErrorStreamUnableToConnect, "socket connect failed with error: ", lastError);

    SetModuleLocation(PeerText(fd));
    // One command line per packet: do not hold small writes back.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    {
        std::lock_guard lock(ioMutex_);
        socket_ = fd;
        // The remembered value belongs to the old descriptor. Left at 20, it would make Read skip
        // the setsockopt and block in recv without limit.
        receiveTimeoutMs_.store(0, std::memory_order_relaxed);  // a new socket waits without limit
    }
    // Read tests this flag before anything is received, so an abort left set would fail the
    // greeting read at once.
    abort_->Reset();

    bool greeting;
    {
        std::lock_guard lock(settingsMutex_);
        greeting = greeting_ != 0;
    }
    if (greeting) {
        char text[kGreetingBufferSize];
        uint32_t count = 0;
        // A failed or timed-out greeting is not fatal: greetingNumber_ keeps its old value and
        // identification decides.
        if (Read(text, sizeof(text), &count, kGreetingTimeoutMs) == ESuccess) {
            uint64_t number = 0;
            uint32_t i = 0;
            while (i < count && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
            // The first run of digits is the number: "ab12c7" gives 12, and no digits give 0.
            // Clamping at each step holds a longer run at 4294967295 instead of letting it wrap.
            for (; i < count && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
                number = std::min<uint64_t>(number * 10 + static_cast<uint64_t>(text[i] - '0'), UINT32_MAX);
            std::lock_guard lock(settingsMutex_);
            greetingNumber_ = static_cast<uint32_t>(number);
        }
    }

    EError result = IdentifyThroughEngine();
    if (result == ESuccess) return ESuccess;
    // The TCP connection was accepted, but no answer came or the peer hung up; both are reported
    // as a refusal.
    if (result == EErrorReadTimeout || result == EErrorStreamDisconnected) {
        SetLastErrorText("connection is refused by server at " + AddressText());
        result = EErrorConnectionRefused;
    } else {
        SetLastErrorText("unable to connect to server at " + AddressText());
        result = EErrorStreamUnableToConnect;
    }
    // Without this, IsConnected would stay true and the next Connect would return ESuccess for a
    // link that failed identification.
    Disconnect();
    return result;
}

// A second call finds socket_ negative and does nothing. A thread must not call this between its
// own BeginIo and EndIo, since the wait below would never end.
void CTplxOverSocket::Disconnect() {
    int fd;
    {
        std::unique_lock lock(ioMutex_);
        if (socket_ < 0) return;
        fd = socket_;
        // Cleared before the wait, so BeginIo turns new callers away and the user count can only
        // fall.
        socket_ = -1;
        // Wakes a Read or Write blocked on the socket; the descriptor is closed only
        // once none is inside, so its number cannot be reused under them.
        if (shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN)
            SetLastErrorText("socket shutdown failed with error: " + std::to_string(errno));
        // Waiting releases ioMutex_, which EndIo needs to count down.
        ioIdle_.wait(lock, [this] { return ioUsers_ == 0; });
    }
    if (close(fd) != 0) SetLastErrorText("socket close failed with error: " + std::to_string(errno));
}

// Returns -1 without counting when there is no socket, so only a call that got a descriptor owes
// an EndIo; a missed one would block Disconnect for good.
int CTplxOverSocket::BeginIo() {
    std::lock_guard lock(ioMutex_);
    if (socket_ < 0) return -1;
    ++ioUsers_;
    return socket_;
}

void CTplxOverSocket::EndIo() {
    std::lock_guard lock(ioMutex_);
    if (--ioUsers_ == 0) ioIdle_.notify_all();
}

// ---- raw reads and writes -----------------------------------------------------------

int CTplxOverSocket::WaitSocket(int fd, short events, uint32_t timeoutMs, bool abortable) {
    const uint64_t deadline = platform::TickCount64() + timeoutMs;  // 64-bit: no overflow
    // Poll may end early, by a signal or because its int time-out was clipped, so each round works
    // out what is left. A time-out of 3000000000 ms polls for 2147483647 first, then for about
    // 852516353.
    for (;;) {
        int wait = -1;
        if (timeoutMs != kSocketWaitForever) {
            uint64_t now = platform::TickCount64();
            uint64_t left = deadline > now ? deadline - now : 0;
            wait = static_cast<int>(left > INT_MAX ? INT_MAX : left);
        }
        // Poll skips an entry with a negative descriptor, so a wait that is not abortable never
        // sees the abort.
        pollfd entries[2] = {{fd, events, 0}, {abortable ? abort_->Fd() : -1, POLLIN, 0}};
        int ready = poll(entries, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (entries[1].revents & POLLIN) return kWaitAborted;
        if (entries[0].revents) return entries[0].revents;
        if (timeoutMs != kSocketWaitForever && platform::TickCount64() >= deadline) return 0;
    }
}

// Returns after the first recv that brings data, so it may deliver fewer bytes than size. After
// BeginIo, each exit must leave the loop by break to reach EndIo.
EError CTplxOverSocket::Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesRead) bytesRead = &local;
    *bytesRead = 0;
    if (!buffer && size != 0) return EErrorInvalidParameter;
    int fd = BeginIo();
    if (fd < 0) {
        SetLastErrorText("The network stream was disconnected");
        return EErrorStreamDisconnected;
    }
    EError result = ESuccess;
    // A fine clock: the waits below come in slices, and whole milliseconds summed
    // over them would end the read before its time-out.
    const auto start = std::chrono::steady_clock::now();
    bool first = true;
    for (;;) {
        if (abort_->IsSet()) {
            SetLastErrorText("socket stream read aborted");
            result = EErrorUsbReadAborted;
            break;
        }
        uint32_t left = timeoutMs;
        if (timeoutMs != kSocketWaitForever && !first) {
            const auto elapsed = std::chrono::steady_clock::now() - start;
            const auto limit = std::chrono::milliseconds(timeoutMs);
            // Rounded up, so a remainder never becomes 0, which would mean the time is spent: with
            // 50 ms allowed and 49.6 gone, left is 1.
            left = elapsed >= limit ? 0
                                    : static_cast<uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(limit - elapsed).count());
        }
        if (size == 0) {
            // Only readiness is asked for: wait for it beside the abort.
            int ready = WaitSocket(fd, POLLIN, left, true);
            // A positive result is success with no bytes taken. A closed link counts as ready too;
            // a later Read that asks for bytes reports it.
            if (ready == 0) {
                SetLastErrorText("socket stream read timeout");
                result = EErrorReadTimeout;
            } else if (ready == kWaitAborted) {
                SetLastErrorText("socket stream read aborted");
                result = EErrorUsbReadAborted;
            } else if (ready < 0) {
                result = Fail(EErrorStreamReadFailed, "socket stream read failed with error: ", errno);
            }
            break;
        }
        // The first pass is exempt, so a time-out of 0 still gets one recv that does not wait.
        if (left == 0 && !first) {
            SetLastErrorText("socket stream read timeout");
            result = EErrorReadTimeout;
            break;
        }
        // While a line went out a moment ago its reply is due: block in recv itself
        // (one system call per reply line instead of a poll and a recv), for at
        // most a slice, so an abort is seen within it. A quiet link waits in poll
        // beside the abort, which then ends the wait at once.
        const bool replyDue = platform::TickCount64() - lastWriteMs_.load(std::memory_order_relaxed) < kReplyDueMs;
        int flags = 0;
        bool lastTry = false;  // a time-out spent: what is there now, or the time-out
        if (!replyDue && left != 0) {
            int ready = WaitSocket(fd, POLLIN, left, true);
            if (ready == kWaitAborted) {
                SetLastErrorText("socket stream read aborted");
                result = EErrorUsbReadAborted;
                break;
            }
            if (ready < 0) {
                result = Fail(EErrorStreamReadFailed, "socket stream read failed with error: ", errno);
                break;
            }
            // Set before the continue, so the next pass subtracts the time already spent instead
            // of starting the full time-out again.
            first = false;
            if (ready == 0) continue;  // the loop decides between time-out and a due reply
            // Another reader may have taken the data since poll reported it; a blocking recv could
            // then outlast the time-out.
            flags = MSG_DONTWAIT;
        } else {
            // A 50 ms time-out becomes slices of about 20, 20 and 10 ms. A slice of 0 must not
            // reach SO_RCVTIMEO, where 0 means no limit, so it becomes a single non-blocking try.
            const uint32_t slice = std::min<uint32_t>(left, kAbortSliceMs);
            if (slice == 0) {
                flags = MSG_DONTWAIT;
                lastTry = true;
            } else if (slice != receiveTimeoutMs_.load(std::memory_order_relaxed)) {
                timeval limit{static_cast<time_t>(slice / 1000), static_cast<suseconds_t>(slice % 1000) * 1000};
                setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
                receiveTimeoutMs_.store(slice, std::memory_order_relaxed);
            }
        }
        first = false;
        ssize_t got = recv(fd, buffer, size, flags);
        if (got > 0) {
            *bytesRead = static_cast<uint32_t>(got);
            break;
        }
        if (got == 0) {
            // An orderly close: the bridge is gone, not merely quiet.
            SetLastErrorText("The network stream was disconnected");
            result = EErrorStreamDisconnected;
            break;
        }
        // EAGAIN is also how an expired slice ends. Unless this was the last try, the loop checks
        // the abort and the remaining time again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (lastTry) {
                SetLastErrorText("socket stream read timeout");
                result = EErrorReadTimeout;
                break;
            }
            continue;
        }
        result = Fail(EErrorStreamReadFailed, "socket stream read failed with error: ", errno);
        break;
    }
    EndIo();
    return result;
}

// The time-out applies to each wait for room, not to the whole call, so a slow peer can make it
// last longer. On failure bytesWritten still tells how much was sent. A read abort does not end a
// write.
EError CTplxOverSocket::Write(const void* data, uint32_t count, uint32_t* bytesWritten, uint32_t timeoutMs) {
    uint32_t local = 0;
    if (!bytesWritten) bytesWritten = &local;
    *bytesWritten = 0;
    if (!data && count != 0) return EErrorInvalidParameter;
    int fd = BeginIo();
    if (fd < 0) {
        SetLastErrorText("The network stream was disconnected");
        return EErrorStreamDisconnected;
    }
    EError result = ESuccess;
    const char* bytes = static_cast<const char*>(data);
    uint32_t sent = 0;
    // Send first and wait for room only when the socket has none: a command line
    // nearly always fits, and the wait would cost a system call per line.
    bool wait = false;
    while (sent < count) {
        if (wait) {
            int ready = WaitSocket(fd, POLLOUT, timeoutMs, false);
            if (ready == 0) {
                SetLastErrorText("socket stream write timeout");
                result = EErrorWriteTimeout;
                break;
            }
            if (ready < 0) {
                result = Fail(EErrorStreamWriteFailed, "socket stream write failed with error: ", errno);
                break;
            }
        }
        // MSG_NOSIGNAL: a peer that has gone away is an error code, not SIGPIPE.
        // MSG_DONTWAIT: a full send buffer is waited for by poll, within the time-out.
        ssize_t n = send(fd, bytes + sent, count - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait = true;
                continue;
            }
            result = Fail(EErrorStreamWriteFailed, "socket stream write failed with error: ", errno);
            break;
        }
        sent += static_cast<uint32_t>(n);
        // A short send means the buffer is full: if 6000 of 10000 bytes went, poll waits for room,
        // then the other 4000 go from offset 6000.
        wait = sent < count;
        // Starts the kReplyDueMs window in which Read blocks in recv instead of poll.
        lastWriteMs_.store(platform::TickCount64(), std::memory_order_relaxed);
    }
    *bytesWritten = sent;
    EndIo();
    return result;
}
