#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "tplx/tplx_error.h"

// The one thread of the process that hands the USB streams' unsolicited data to
// their notification callbacks. The USB backend's completions (on its own event
// thread) and PushEventPacket only queue and wake; every callback runs here, so a
// slow callback never stalls the backend. Any number of streams can register.
class WinUsbEventDispatcher {
  public:
    // What the dispatcher delivers to; a stream implements it.
    class Client {
      public:
        // One chunk the interrupt pipe brought, in arrival order.
        virtual void OnUnsolicitedChunk(std::span<const uint8_t> bytes) = 0;
        // PushEventPacket queued records on the stream.
        virtual void OnPushedPackets() = 0;

      protected:
        ~Client() = default;
    };

    static WinUsbEventDispatcher& Instance();

    WinUsbEventDispatcher() = default;
    ~WinUsbEventDispatcher();
    WinUsbEventDispatcher(const WinUsbEventDispatcher&) = delete;
    WinUsbEventDispatcher& operator=(const WinUsbEventDispatcher&) = delete;

    // Starts the thread with the first registration: 31 when it cannot start. A
    // client registered twice stays registered once.
    EError Register(Client* client);
    // After it returns the client gets no call any more: it waits for a delivery
    // in flight, except on the dispatcher thread itself (a callback withdrawing its
    // own stream), where the delivery under way is the caller's. The last
    // registration stops the thread (from the dispatcher thread: once its current
    // delivery ends).
    void Unregister(Client* client);
    // Waits until no delivery to the client is under way (returns at once on the
    // dispatcher thread).
    void WaitIdle(Client* client);

    // From any thread; ignored for a client that is not registered.
    void QueueChunk(Client* client, std::span<const uint8_t> bytes);
    void SignalPushed(Client* client);

    bool OnDispatcherThread() const { return threadId_.load() == std::this_thread::get_id(); }
    size_t RegisteredCount();
    bool ThreadRunning();

  private:
    struct Entry {
        Client* client = nullptr;
        std::deque<std::vector<uint8_t>> chunks;
        bool pushed = false;
        bool ready = false;  // listed in ready_
        bool active = true;  // cleared (under mutex_) by Unregister
    };

    std::shared_ptr<Entry> FindLocked(Client* client);
    void Run();
    // Joins a thread that has left its loop (or stops and joins a running one when
    // `stop`). Called without mutex_ and never on the thread itself.
    void JoinThread(bool stop);

    std::mutex lifecycleMutex_;  // Register/Unregister and the thread object

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::deque<std::shared_ptr<Entry>> ready_;
    Client* delivering_ = nullptr;
    bool stop_ = false;
    bool running_ = false;  // the thread is inside its loop

    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};
