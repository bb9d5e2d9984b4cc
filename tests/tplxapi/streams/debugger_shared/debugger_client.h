/*
 * Gives tests a blocking TCP client with time limits, plus a way to pick a port for the server
 * under test. Received bytes gather in one pending buffer, from which lines are cut as their line
 * feeds arrive, so a line may span several reads and one read may bring several lines. The reading
 * calls turn their time-out into a fixed deadline and share one receive step, which also notes the
 * end of the connection. Connect must succeed before anything is sent or read.
 */
#pragma once

// A debugger's side of the debug server on loopback: connects (optionally from a
// chosen local address), sends bytes as given, and reads whole lines.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace debugger_client {

using Millis = std::chrono::milliseconds;

// A loopback port nothing listens on right now.
inline uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the kernel picks a free one, which getsockname then reads back.
    // Closing the socket gives the port up again: it is free on return, not reserved.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

class Debugger {
  public:
    Debugger() = default;
    ~Debugger() { Close(); }
    Debugger(const Debugger&) = delete;
    Debugger& operator=(const Debugger&) = delete;

    // Closes any earlier connection first, so one object can be used again. After a failure the
    // socket stays held until Close or the next Connect. With `from`, the local port is left at 0
    // for the kernel to choose.
    bool Connect(uint16_t port, const char* host = "127.0.0.1", const char* from = nullptr) {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        inet_pton(AF_INET, host, &address.sin_addr);
        return connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        pending_.clear();
        closed_ = false;
    }
    bool Send(std::string_view bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            // A send may take just part of the bytes, hence the loop. MSG_NOSIGNAL makes a
            // connection closed by the server an error return instead of a SIGPIPE that would end
            // the test process.
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // The next line without its line feed; nullopt on time-out or when the server closed.
    std::optional<std::string> ReadLine(Millis timeout = Millis(5000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before closed_ is looked at, so lines that came before the
            // server closed are still handed out.
            size_t end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return line;
            }
            if (closed_ || !Receive(until)) return std::nullopt;
        }
    }
    // Reads lines until one equals `line`; every line read goes to `seen`.
    bool WaitForLine(const std::string& line, std::vector<std::string>* seen = nullptr,
                     Millis timeout = Millis(5000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // Passes on the time that is left, not the full time-out, so a stream of other lines
            // cannot stretch the wait.
            auto next = ReadLine(left);
            if (!next) return false;
            if (seen) seen->push_back(*next);
            if (*next == line) return true;
        }
    }
    // True when the server ends the connection within the time (lines before it are dropped).
    bool ClosedByServer(Millis timeout = Millis(5000)) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!closed_)
            if (!Receive(until)) break;
        return closed_;
    }

  private:
    // False means a time-out, a failed poll or the end of the connection; just the last sets
    // closed_, which is how callers tell them apart. Less than a whole millisecond left counts as
    // expired.
    bool Receive(std::chrono::steady_clock::time_point until) {
        auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char chunk[4096];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            closed_ = true;
            return false;
        }
        pending_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

}  // namespace debugger_client
