/*
 * Serves a text protocol on a Unix stream socket: one line in, one reply line out. Start opens the
 * socket and launches a single thread, which polls the listener and the clients and calls the
 * handler itself. Requests are thus handled one at a time, and a slow handler holds up the other
 * clients. The wake-up pipe is how Stop gets the thread out of its wait.
 */
#include "control/channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace vbench {
namespace {

constexpr size_t kMaxControlLine = 16384;  // room for a 4 KiB reg-write
constexpr size_t kMaxClients = 32;

}  // namespace

ControlChannel::ControlChannel(Handler handler) : handler_(std::move(handler)) {}

ControlChannel::~ControlChannel() {
    Stop();
}

bool ControlChannel::Start(const std::string& path, std::string* error) {
    sockaddr_un address{};
    // The path must be shorter than sun_path so that the zeroed structure still supplies the
    // closing NUL.
    if (path.empty() || path.size() >= sizeof address.sun_path) {
        *error = "control socket path must be 1-" + std::to_string(sizeof address.sun_path - 1) + " bytes";
        return false;
    }
    if (!wake_.ok()) {
        *error = "cannot create a wake-up pipe";
        return false;
    }
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) {
        *error = ErrnoText("socket");
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    // A socket file left by an earlier run that was killed would make bind fail.
    unlink(path.c_str());
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 8) != 0) {
        *error = ErrnoText(("control socket " + path).c_str());
        close(listen_fd_);
        // With -1 here, a later Stop neither closes the descriptor again nor unlinks a path.
        listen_fd_ = -1;
        return false;
    }
    path_ = path;
    thread_ = std::thread(&ControlChannel::Loop, this);
    return true;
}

// The order matters: the thread must have ended before the listener it polls is closed. A second
// call finds nothing to join or close, so the destructor may follow an explicit Stop. The handler
// must not call this, since it runs on the thread being joined.
void ControlChannel::Stop() {
    wake_.Signal();
    if (thread_.joinable()) thread_.join();
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        listen_fd_ = -1;
        unlink(path_.c_str());
    }
}

void ControlChannel::Loop() {
    std::map<int, std::string> clients;  // descriptor -> bytes of an unfinished line
    for (;;) {
        // Rebuilt each round: index 0 is the wake-up pipe, 1 the listener, 2 and up the clients. A
        // client accepted below is first polled in the next round.
        std::vector<pollfd> fds = {{wake_.read_fd(), POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        for (const auto& client : clients) fds.push_back({client.first, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if ((fds[1].revents & POLLIN) && clients.size() < kMaxClients) {
            int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients.emplace(fd, std::string());
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            // Hang-ups and errors count too, not just POLLIN; recv then reports the end and the
            // client is dropped.
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            std::string& pending = clients[fd];
            char buffer[1024];
            ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            // End of stream or an error other than EINTR ends the client, and an unfinished line
            // is discarded without reaching the handler.
            bool keep = got > 0 || (got < 0 && errno == EINTR);
            if (got > 0) pending.append(buffer, static_cast<size_t>(got));
            size_t newline;
            // One read may hold several lines or part of one: "a\nb\nc" gives two replies and
            // keeps "c" for later.
            while (keep && (newline = pending.find('\n')) != std::string::npos) {
                std::string reply = handler_(pending.substr(0, newline)) + "\n";
                pending.erase(0, newline + 1);
                keep = WriteAll(fd, reply, wake_.read_fd());
            }
            // Complete lines are gone by now, so the limit applies to the unfinished remainder.
            if (pending.size() > kMaxControlLine) keep = false;
            if (!keep) {
                close(fd);
                // This ends the life of `pending`, which refers into the map, so it has to come
                // last.
                clients.erase(fd);
            }
        }
    }
    for (const auto& client : clients) close(client.first);
}

}  // namespace vbench
