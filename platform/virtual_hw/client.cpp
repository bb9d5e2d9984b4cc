/*
 * Carries requests, replies and events over one Unix-domain packet socket. Request records its id
 * in `pending`, sends, then sleeps on `cv`, while the thread in Run decodes packets and either
 * fills the slot with that id or calls the event handler. Both sides share a State held by
 * shared_ptr, so it outlives whichever of client and thread goes first. A broken connection and a
 * Stop both end in MarkLost, which wakes the requests still waiting.
 */
#include "platform/virtual_hw/client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/threads/poll_event.h"

namespace platform::vhw {

struct Client::State {
    int fd = -1;
    PollEvent stop;
    std::atomic<bool> stopping{false};
    EventHandler onEvent;
    LostHandler onLost;

    // Separate from `mutex`, so a send that blocks does not keep the receiving thread from
    // delivering replies.
    std::mutex sendMutex;
    // Guards `pending`, `nextId` and `lost`.
    std::mutex mutex;
    std::condition_variable cv;
    // A slot exists from before the send until its request takes it out; an empty one is still
    // waiting.
    std::map<uint32_t, std::optional<Message>> pending;
    uint32_t nextId = 0;
    bool lost = false;

    std::mutex threadMutex;
    std::thread thread;

    ~State() {
        // Runs when the last owner lets go, so the descriptor number cannot be reused while Run
        // still polls it.
        if (fd >= 0) ::close(fd);
    }

    void MarkLost() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (lost) return;
            lost = true;
        }
        cv.notify_all();
        // Called at most once, and without the mutex, so the handler may call Lost, which takes
        // it.
        if (onLost && !stopping.load()) onLost();
    }

    void Run() {
        std::vector<uint8_t> buffer(kMaxMessageBytes);
        while (!stopping.load()) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
            const int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                MarkLost();
                return;
            }
            if (fds[1].revents != 0 || stopping.load()) return;
            if (fds[0].revents == 0) continue;
            iovec iov{buffer.data(), buffer.size()};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            // MSG_DONTWAIT sends a false wake-up back to poll, where a stop can still be noticed,
            // instead of blocking here.
            const ssize_t n = ::recvmsg(fd, &msg, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            Message message;
            // End of stream, an oversized packet or one we cannot read: the peer is
            // not speaking the protocol any more, so the connection is over.
            if (n <= 0 || (msg.msg_flags & MSG_TRUNC) != 0 ||
                !DecodeMessage(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)), message)) {
                MarkLost();
                return;
            }
            if (message.IsReply()) {
                std::lock_guard<std::mutex> lock(mutex);
                auto it = pending.find(message.requestId);
                // No slot means the request gave up or never existed; a filled one means a
                // repeated reply, and the first stands.
                if (it != pending.end() && !it->second) {
                    it->second = std::move(message);
                    cv.notify_all();
                }
            } else if (message.IsEvent() && onEvent && !stopping.load()) {
                // Replies are not read while this runs, so a Request made from the handler cannot
                // receive its answer.
                onEvent(message);
            }
        }
    }
};

Client::Client(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Client> Client::Connect(const std::string& socketPath, EventHandler onEvent,
                                        LostHandler onLost, int* error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A zero must still fit after the path: with Linux's 108-byte array, 107 characters pass and
    // 108 do not.
    if (socketPath.empty() || socketPath.size() >= sizeof(addr.sun_path)) {
        if (error) *error = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(addr.sun_path, socketPath.data(), socketPath.size());
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = errno;
        ::close(fd);
        return nullptr;
    }
    // From here State owns the descriptor, and the error returns below close it through the
    // destructor.
    auto state = std::make_shared<State>();
    state->fd = fd;
    state->onEvent = std::move(onEvent);
    state->onLost = std::move(onLost);
    if (!state->stop.Valid()) {
        if (error) *error = EMFILE;
        return nullptr;
    }
    try {
        // The thread keeps the state alive, so a handler that destroys the client
        // leaves it nothing freed.
        state->thread = std::thread([s = state] { s->Run(); });
    } catch (const std::system_error& e) {
        if (error) *error = e.code().value();
        return nullptr;
    }
    return std::unique_ptr<Client>(new Client(std::move(state)));
}

Client::~Client() {
    Stop();
}

bool Client::Lost() const {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->lost;
}

void Client::Stop() {
    // Set before the wake-up, so the loop sees it, and before MarkLost, so `onLost` is skipped.
    state_->stopping.store(true);
    state_->stop.Set();
    {
        std::lock_guard<std::mutex> lock(state_->threadMutex);
        if (state_->thread.joinable()) {
            if (state_->thread.get_id() == std::this_thread::get_id()) {
                state_->thread.detach();
            } else {
                state_->thread.join();
            }
        }
    }
    // No reply can arrive any more: requests still waiting end as disconnected
    // instead of waiting for ever. The lost handler is not called (we are stopping).
    state_->MarkLost();
}

Status Client::Request(Kind kind, Type type, std::vector<uint8_t> payload, uint32_t timeoutMs,
                       Message& reply) {
    State& s = *state_;
    Message request;
    request.kind = kind;
    request.type = static_cast<uint16_t>(type);
    request.payload = std::move(payload);
    if (request.payload.size() + kHeaderBytes > kMaxMessageBytes) return Status::kInvalid;
    uint32_t id = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.lost) return Status::kDisconnected;
        // After 0xFFFFFFFF the counter wraps to 0, which is skipped, as are ids still in use.
        do {
            id = ++s.nextId;
        } while (id == 0 || s.pending.count(id) != 0);
        // Registered before sending, since the reply may arrive before send returns.
        s.pending.emplace(id, std::nullopt);
    }
    request.requestId = id;
    const std::vector<uint8_t> packet = EncodeMessage(request);
    ssize_t sent = -1;
    {
        std::lock_guard<std::mutex> lock(s.sendMutex);
        do {
            sent = ::send(s.fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
    }
    std::unique_lock<std::mutex> lock(s.mutex);
    if (sent != static_cast<ssize_t>(packet.size())) {
        s.pending.erase(id);
        return Status::kDisconnected;
    }
    auto ready = [&] { return s.lost || s.pending[id].has_value(); };
    if (timeoutMs == 0xFFFFFFFFu) {
        s.cv.wait(lock, ready);
    } else if (!s.cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        s.pending.erase(id);
        return Status::kTimedOut;
    }
    // A reply that came in before the loss is still used; only an empty slot counts as
    // disconnected.
    std::optional<Message> answer = std::move(s.pending[id]);
    s.pending.erase(id);
    if (!answer) return Status::kDisconnected;
    if (answer->type != (request.type | kReplyBit) || answer->kind != kind) return Status::kIoError;
    reply = std::move(*answer);
    return static_cast<Status>(reply.status);
}

}  // namespace platform::vhw
