#pragma once

// A small HTTP/1.1 server on an ephemeral loopback port, serving one scripted
// reply to every request, run by its own thread and stopped by its destructor.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace imagetest {

struct HttpReply {
    enum class Kind {
        Whole,         // status line, headers and the whole body
        StallBefore,   // reads the request, then answers nothing
        StallInBody,   // headers and half the body, then nothing more
        CutShort,      // headers with the full length, half the body, then closes
        CutNoLength,   // no length header, half the body, then closes
    };
    Kind kind = Kind::Whole;
    int status = 200;
    std::string body;
};

class LoopbackHttpServer {
  public:
    explicit LoopbackHttpServer(HttpReply reply) : reply_(std::move(reply)) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener_, 8) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }

    ~LoopbackHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : held_) close(fd);
        if (listener_ >= 0) close(listener_);
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }  // 0 when the server could not start
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(port_); }

    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

  private:
    void Serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (poll(&waiting, 1, 20) <= 0) continue;
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            const std::string request = ReadRequest(client);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            Answer(client);
        }
    }

    std::string ReadRequest(int client) {
        std::string request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline && !stop_) {
            pollfd readable{client, POLLIN, 0};
            if (poll(&readable, 1, 20) <= 0) continue;
            char chunk[1024];
            const ssize_t got = recv(client, chunk, sizeof(chunk), 0);
            if (got <= 0) break;
            request.append(chunk, static_cast<size_t>(got));
        }
        return request;
    }

    static void SendAll(int client, const std::string& data) {
        size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = send(client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<size_t>(n);
        }
    }

    void Answer(int client) {
        using Kind = HttpReply::Kind;
        if (reply_.kind == Kind::StallBefore) {
            held_.push_back(client);  // kept open and silent until the server stops
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply_.status) + " Status\r\n";
        if (reply_.kind != Kind::CutNoLength) head += "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n";
        head += "Content-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
        SendAll(client, head);
        const bool half = reply_.kind != Kind::Whole;
        SendAll(client, half ? reply_.body.substr(0, reply_.body.size() / 2) : reply_.body);
        if (reply_.kind == Kind::StallInBody) {
            held_.push_back(client);
            return;
        }
        shutdown(client, SHUT_RDWR);
        close(client);
    }

    HttpReply reply_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;  // only the server thread touches it until the join
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace imagetest
