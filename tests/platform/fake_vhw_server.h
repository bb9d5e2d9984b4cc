#pragma once

// The listening half of the tests' fake benches: the bench's socket and its threads, so
// that each fake holds only its own answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/poll_event.h"
#include "platform/virtual_hw/protocol.h"

namespace platform::vhw_test {

inline void SendMessage(int fd, const vhw::Message& m) {
    const auto packet = vhw::EncodeMessage(m);
    ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
}

inline void SendEvent(int fd, vhw::Kind kind, vhw::Type type, const std::vector<uint8_t>& payload) {
    vhw::Message m;
    m.kind = kind;
    m.type = static_cast<uint16_t>(type);
    m.payload = payload;
    SendMessage(fd, m);
}

// A SOCK_SEQPACKET socket in a directory of its own, with one thread per accepted
// connection running `serve` until it returns or StopFd() turns readable. `accepted` runs
// on the accepting thread before the connection's thread starts. Destruction stops and
// joins every thread before it closes the connections: a fake holds the server as its
// last member, so that the threads end before what they serve goes.
class FakeVhwServer {
  public:
    using Handler = std::function<void(int fd)>;

    FakeVhwServer(Handler accepted, Handler serve)
        : accepted_(std::move(accepted)), serve_(std::move(serve)) {
        char tmpl[] = "/tmp/vhwtest-XXXXXX";
        dir_ = mkdtemp(tmpl);
        path_ = dir_ + "/bench.sock";
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listenFd_, 16), 0);
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    }

    ~FakeVhwServer() {
        stop_.Set();
        acceptThread_.join();
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            threads.swap(threads_);
        }
        for (auto& t : threads) t.join();
        for (int fd : fds_) ::close(fd);
        ::close(listenFd_);
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    FakeVhwServer(const FakeVhwServer&) = delete;
    FakeVhwServer& operator=(const FakeVhwServer&) = delete;

    const std::string& Path() const { return path_; }
    int StopFd() const { return stop_.Fd(); }

  private:
    void AcceptLoop() {
        for (;;) {
            pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stop_.Fd(), POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            accepted_(fd);
            std::lock_guard<std::mutex> lock(mutex_);
            fds_.push_back(fd);
            threads_.emplace_back([this, fd] { serve_(fd); });
        }
    }

    Handler accepted_;
    Handler serve_;
    std::string dir_, path_;
    int listenFd_ = -1;
    PollEvent stop_;
    std::thread acceptThread_;
    std::mutex mutex_;
    std::vector<int> fds_;
    std::vector<std::thread> threads_;
};

}  // namespace platform::vhw_test
