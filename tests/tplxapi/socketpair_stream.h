/*
 * Carries engine traffic over a local socketpair instead of a device. FakeBridge creates both ends
 * and hands one to SocketPairStream through TakeStreamFd. What the stream writes reaches the
 * bridge thread, which cuts it into lines, records each and runs the handler; what the handler
 * sends comes back through Read. Take the descriptor before Stop, which closes an end nobody took,
 * and keep whatever the handler uses alive until Stop has joined the thread.
 */
#pragma once

// An in-process stream and a scripted bridge on the two ends of a socketpair,
// for engine and framing tests that need no separate process.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tplxapi/streams/base.h"
#include "tplxapi/streams/read_abort_eventfd.h"

// A transport over one end of a socketpair.
class SocketPairStream : public CTplxStreamBase {
  public:
    explicit SocketPairStream(int fd) : CTplxStreamBase(nullptr, nullptr), fd_(fd) {
        auto abort = std::make_unique<EventFdReadAbort>();
        abort_ = abort.get();
        SetReadAbort(std::move(abort));
    }
    ~SocketPairStream() override {
        if (fd_ >= 0) close(fd_);
    }

    // A transport that does not honour the read abort (for the stop tests).
    std::atomic<bool> ignoreAbort{false};
    std::atomic<int> reads{0};

    uint32_t GetStreamCapabilities() override { return 0; }
    EError Connect() override {
        connected_ = true;
        return ESuccess;
    }
    void Disconnect() override { connected_ = false; }
    bool IsConnected() override { return connected_; }
    EError SetStreamNotification(StreamNotificationCallback, void*) override {
        return EErrorApiNotImplemented;
    }

    EError Read(void* buffer, uint32_t size, uint32_t* bytesRead, uint32_t timeoutMs) override {
        ++reads;
        *bytesRead = 0;
        if (!connected_) return EErrorStreamDisconnected;
        // poll skips a negative descriptor, so with ignoreAbort set the second entry reports
        // nothing and only the socket or the time-out ends the wait.
        pollfd entries[2] = {{fd_, POLLIN, 0}, {ignoreAbort ? -1 : abort_->Fd(), POLLIN, 0}};
        int wait = timeoutMs == 0xFFFFFFFFu ? -1 : static_cast<int>(timeoutMs);
        int ready = poll(entries, 2, wait);
        if (ready == 0) return EErrorReadTimeout;
        if (ready < 0) return EErrorStreamReadFailed;
        // The abort is looked at before the data: when both are ready, the read reports the abort
        // and the bytes stay in the socket for the next call.
        if (entries[1].revents) return EErrorUsbReadAborted;
        ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
        if (n == 0) return EErrorStreamDisconnected;
        if (n < 0) return EErrorStreamReadFailed;
        *bytesRead = static_cast<uint32_t>(n);
        return ESuccess;
    }
    EError Write(const void* data, uint32_t count, uint32_t* written, uint32_t) override {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test process. A partial send is a success with a smaller count.
        ssize_t n = send(fd_, data, count, MSG_NOSIGNAL);
        *written = n < 0 ? 0 : static_cast<uint32_t>(n);
        return n < 0 ? EErrorStreamWriteFailed : ESuccess;
    }

  private:
    int fd_;
    EventFdReadAbort* abort_;
    std::atomic<bool> connected_{true};
};

// The bridge end: a thread that reads command lines and answers them through a handler.
class FakeBridge {
  public:
    using Handler = std::function<void(FakeBridge&, const std::string& line)>;

    FakeBridge() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
        streamFd_ = fds[0];
        fd_ = fds[1];
    }
    ~FakeBridge() { Stop(); }

    // The stream end; the stream owns the descriptor from then on.
    int TakeStreamFd() {
        int fd = streamFd_;
        streamFd_ = -1;
        return fd;
    }

    void Start(Handler handler) {
        handler_ = std::move(handler);
        thread_ = std::thread([this] { Loop(); });
    }
    void Stop() {
        stop_ = true;
        // Joining comes first so that Loop never polls a closed descriptor; the -1 values let the
        // destructor call Stop again without closing anything twice.
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (streamFd_ >= 0) close(streamFd_);
        streamFd_ = -1;
    }
    // Writes from the bridge thread or a test thread.
    void Send(const std::string& bytes) {
        // Held for the whole message, so that partial sends from two threads cannot mix their
        // bytes.
        std::lock_guard lock(sendMutex_);
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // Sends after a delay, without holding up the bridge thread.
    void SendLater(const std::string& bytes, int milliseconds) {
        // Loop joins these threads as it ends, so call this while the bridge thread is running.
        std::lock_guard lock(laterMutex_);
        later_.emplace_back([this, bytes, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            if (!stop_) Send(bytes);
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

  private:
    void Loop() {
        std::string pending;
        char buffer[4096];
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            // The 10 ms limit is what lets the loop notice stop_ on a quiet socket.
            if (poll(&entry, 1, 10) <= 0) continue;
            ssize_t n = recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0) {
                if (n == 0) break;
                continue;
            }
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            // A read of two lines and a fragment runs the handler twice and leaves the fragment in
            // pending for the next read.
            while ((end = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                {
                    // The lock ends before the handler runs, so a handler may call Lines() without
                    // blocking on a mutex its own thread holds.
                    std::lock_guard lock(linesMutex_);
                    lines_.push_back(line);
                }
                handler_(*this, line);
            }
        }
        std::lock_guard lock(laterMutex_);
        for (auto& t : later_) t.join();
        later_.clear();
    }

    int fd_ = -1;
    int streamFd_ = -1;
    std::atomic<bool> stop_{false};
    Handler handler_;
    std::thread thread_;
    std::mutex sendMutex_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
    std::mutex laterMutex_;
    std::vector<std::thread> later_;
};

// The answers of a well-behaved bridge.
inline void AnswerLikeABridge(FakeBridge& bridge, const std::string& line) {
    // Lines that match none of these get no answer, so a caller waiting for a reply runs into its
    // own time-out.
    if (line.empty()) {
        bridge.Send("<ok/>\n");
    } else if (line == "identify") {
        bridge.Send(
            "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"fake bridge\" boardRevision=\"3\" "
            "serialNumber=\"1234\"/>\n");
    } else if (line == "target=0 gpio") {
        bridge.Send("<gpio input=\"0\"/>\n");
    }
}
