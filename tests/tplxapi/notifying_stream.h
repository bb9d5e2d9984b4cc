#pragma once

// A socketpair stream that also delivers unsolicited text the way the USB
// transports do: capability 0x17, and a notification thread of its own that
// calls the registered callback. Withdrawing the callback waits for a delivery
// under way, as a transport must.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tests/tplxapi/socketpair_stream.h"

class NotifyingStream : public SocketPairStream {
  public:
    explicit NotifyingStream(int fd) : SocketPairStream(fd) {
        thread_ = std::thread([this] { Loop(); });
    }
    ~NotifyingStream() override {
        {
            std::lock_guard lock(queueMutex_);
            stop_ = true;
        }
        queued_.notify_all();
        thread_.join();
    }

    // Set to make SetStreamNotification fail with 20 and a text.
    std::atomic<bool> refuseNotification{false};
    std::atomic<int> registrations{0};
    std::atomic<int> withdrawals{0};

    uint32_t GetStreamCapabilities() override { return 0x17; }
    EError SetStreamNotification(StreamNotificationCallback callback, void* context) override {
        if (callback && refuseNotification) {
            SetLastErrorText("interrupt pipe refused");
            return EErrorUsbFailure;
        }
        std::lock_guard lock(callbackMutex_);
        callback_ = callback;
        context_ = context;
        ++(callback ? registrations : withdrawals);
        return ESuccess;
    }
    bool HasCallback() {
        std::lock_guard lock(callbackMutex_);
        return callback_ != nullptr;
    }

    // Queues a text (nullopt: a null text) for the notification thread.
    void Notify(std::optional<std::string> text) {
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(text));
        }
        queued_.notify_all();
    }
    // Waits until the thread has handed out everything queued.
    void Drain() {
        std::unique_lock lock(queueMutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

  private:
    void Loop() {
        std::unique_lock lock(queueMutex_);
        for (;;) {
            queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::optional<std::string> text = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            {
                std::lock_guard deliver(callbackMutex_);
                if (callback_)
                    callback_(context_, text ? text->c_str() : nullptr,
                              text ? static_cast<uint32_t>(text->size()) : 0);
            }
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }

    std::mutex callbackMutex_;
    StreamNotificationCallback callback_ = nullptr;
    void* context_ = nullptr;
    std::mutex queueMutex_;
    std::condition_variable queued_;
    std::condition_variable idle_;
    std::deque<std::optional<std::string>> queue_;
    bool busy_ = false;
    bool stop_ = false;
    std::thread thread_;
};
