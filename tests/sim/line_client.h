#pragma once

// A bridge's host reduced to a socket, for the bench's tests: write bytes, read lines or raw chunks
// with a deadline.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace orvane::test {

constexpr std::chrono::milliseconds kReplyWait{5000};
// How long a test watches for bytes that must not come.
constexpr std::chrono::milliseconds kQuietWait{150};

class LineClient {
  public:
    ~LineClient() {
        if (fd_ >= 0) close(fd_);
    }

    bool Connect(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }

    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // One chunk as recv gives it; "" on time-out; nullopt once the peer has closed.
    std::optional<std::string> ReadChunk(std::chrono::milliseconds timeout) {
        pollfd fds{fd_, POLLIN, 0};
        if (poll(&fds, 1, static_cast<int>(timeout.count())) <= 0) return std::string();
        char buffer[65536];
        ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
        if (got <= 0) return std::nullopt;
        return std::string(buffer, static_cast<size_t>(got));
    }

    // The next line without its line feed; nullopt on time-out or close.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kReplyWait) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            size_t newline = pending_.find('\n');
            if (newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            auto chunk = ReadChunk(left);
            if (!chunk) return std::nullopt;
            pending_ += *chunk;
        }
    }

    // True when nothing at all arrives within the time.
    bool Quiet(std::chrono::milliseconds timeout = kQuietWait) {
        if (!pending_.empty()) return false;
        auto chunk = ReadChunk(timeout);
        return chunk && chunk->empty();
    }

    // True when the peer closes within the time (bytes before the close are ignored).
    bool ClosedWithin(std::chrono::milliseconds timeout = kReplyWait) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto chunk = ReadChunk(std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now()));
            if (!chunk) return true;
        }
        return false;
    }

    void Close() {
        close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    std::string pending_;
};

}  // namespace orvane::test
