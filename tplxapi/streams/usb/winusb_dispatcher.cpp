/*
 * Queues unsolicited data per client and delivers it on one thread. QueueChunk and SignalPushed
 * mark a client's entry and list it in ready_; Run takes entries from the front and calls the
 * client without holding mutex_. Register starts the thread when needed and Unregister stops it
 * after the last client. Where both locks are needed, lifecycleMutex_ is taken before mutex_.
 */
#include "tplxapi/streams/usb/winusb_dispatcher.h"

#include <algorithm>
#include <system_error>

#include "platform/threads/thread.h"

WinUsbEventDispatcher& WinUsbEventDispatcher::Instance() {
    static WinUsbEventDispatcher dispatcher;
    return dispatcher;
}

WinUsbEventDispatcher::~WinUsbEventDispatcher() {
    std::lock_guard lifecycle(lifecycleMutex_);
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
        return;
    }
    JoinThread(true);
}

// The caller holds mutex_. The shared pointer keeps the entry alive after it leaves entries_.
std::shared_ptr<WinUsbEventDispatcher::Entry> WinUsbEventDispatcher::FindLocked(Client* client) {
    for (const auto& entry : entries_)
        if (entry->client == client) return entry;
    return nullptr;
}

void WinUsbEventDispatcher::JoinThread(bool stop) {
    if (stop) {
        {
            std::lock_guard lock(mutex_);
            // Set under mutex_, so Run cannot miss it between testing its condition and going to
            // sleep.
            stop_ = true;
        }
        wake_.notify_all();
    }
    // Joined without mutex_, which Run needs in order to leave its loop.
    thread_.join();
    std::lock_guard lock(mutex_);
    stop_ = false;
    running_ = false;
    threadId_ = std::thread::id();
}

EError WinUsbEventDispatcher::Register(Client* client) {
    if (!client) return EErrorInvalidParameter;
    std::shared_ptr<Entry> entry;
    try {
        entry = std::make_shared<Entry>();
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    entry->client = client;
    // On the dispatcher thread (a callback registering a stream) the thread runs:
    // no start, and no wait for a lifecycle call that may be waiting for us.
    std::unique_lock lifecycle(lifecycleMutex_, std::defer_lock);
    if (!OnDispatcherThread()) lifecycle.lock();
    bool start = false;
    {
        std::lock_guard lock(mutex_);
        if (FindLocked(client)) return ESuccess;
        if (running_) {
            // A thread about to leave after a callback withdrew the last stream
            // keeps running instead.
            stop_ = false;
        } else {
            start = true;
        }
    }
    if (start) {
        // A thread that ended by itself is still joinable, and assigning over a joinable
        // std::thread terminates the process.
        if (thread_.joinable()) JoinThread(false);  // it has left its loop already
        {
            std::lock_guard lock(mutex_);
            stop_ = false;
            running_ = true;
        }
        try {
            thread_ = std::thread(&WinUsbEventDispatcher::Run, this);
        } catch (const std::system_error&) {
            std::lock_guard lock(mutex_);
            running_ = false;
            return EErrorResourceAllocationFailure;
        }
        // Set before the client enters entries_, so by the first delivery OnDispatcherThread
        // already knows the thread.
        threadId_ = thread_.get_id();
    }
    try {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    } catch (const std::bad_alloc&) {
        return EErrorNotEnoughMem;
    }
    return ESuccess;
}

void WinUsbEventDispatcher::Unregister(Client* client) {
    const bool self = OnDispatcherThread();
    {
        std::unique_lock lock(mutex_);
        auto entry = FindLocked(client);
        if (!entry) return;
        // ready_ may still list this entry; Run then skips it because active is false.
        entry->active = false;
        entry->chunks.clear();
        entries_.erase(std::find(entries_.begin(), entries_.end(), entry));
        if (self) {
            if (entries_.empty()) stop_ = true;  // leaves once this delivery ends
            return;
        }
        // Waits only while this client is being served, not for deliveries to others.
        idle_.wait(lock, [&] { return delivering_ != client; });
    }
    // Taken only after mutex_ is released, to keep the lock order. Another stream may register in
    // between, hence the second look at entries_.
    std::lock_guard lifecycle(lifecycleMutex_);
    {
        std::lock_guard lock(mutex_);
        if (!entries_.empty() || !thread_.joinable()) return;
    }
    JoinThread(true);
}

void WinUsbEventDispatcher::WaitIdle(Client* client) {
    if (OnDispatcherThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return delivering_ != client; });
}

void WinUsbEventDispatcher::QueueChunk(Client* client, std::span<const uint8_t> bytes) {
    {
        std::lock_guard lock(mutex_);
        auto entry = FindLocked(client);
        if (!entry) return;
        try {
            entry->chunks.emplace_back(bytes.begin(), bytes.end());
            // Lists the entry once however many chunks wait: three chunks queued before the thread
            // wakes give one listing and one batch of three. The flag follows the push, so a
            // failed push is tried again with the next chunk.
            if (!entry->ready) {
                ready_.push_back(entry);
                entry->ready = true;
            }
        } catch (const std::bad_alloc&) {
            return;  // the chunk is lost, as a missed interrupt read would be
        }
    }
    wake_.notify_all();
}

void WinUsbEventDispatcher::SignalPushed(Client* client) {
    {
        std::lock_guard lock(mutex_);
        auto entry = FindLocked(client);
        if (!entry) return;
        // Set before the listing, so if that fails the next listing of this entry still carries
        // the signal.
        entry->pushed = true;
        if (!entry->ready) {
            try {
                ready_.push_back(entry);
            } catch (const std::bad_alloc&) {
                return;
            }
            entry->ready = true;
        }
    }
    wake_.notify_all();
}

size_t WinUsbEventDispatcher::RegisteredCount() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool WinUsbEventDispatcher::ThreadRunning() {
    std::lock_guard lock(mutex_);
    // A thread told to stop counts as not running, even before it has left its loop.
    return running_ && !stop_;
}

void WinUsbEventDispatcher::Run() {
    platform::SetThreadPriority(platform::CurrentThreadId(), platform::ThreadPriority::kHighest);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !ready_.empty(); });
        // Stopping wins over entries still listed in ready_; they are not delivered.
        if (stop_) break;
        std::shared_ptr<Entry> entry = std::move(ready_.front());
        ready_.pop_front();
        // Cleared before the delivery, so data arriving meanwhile lists the entry again at the
        // back, behind other waiting clients.
        entry->ready = false;
        if (!entry->active) continue;
        std::deque<std::vector<uint8_t>> chunks;
        chunks.swap(entry->chunks);
        const bool pushed = entry->pushed;
        entry->pushed = false;
        // Set under the same lock as the active check: Unregister either sees this delivery and
        // waits for it, or has already cleared active.
        delivering_ = entry->client;
        lock.unlock();
        for (const auto& chunk : chunks) {
            // A callback may withdraw its own stream; what is left is then dropped.
            {
                std::lock_guard check(mutex_);
                if (!entry->active) break;
            }
            entry->client->OnUnsolicitedChunk(chunk);
        }
        bool active;
        {
            std::lock_guard check(mutex_);
            active = entry->active;
        }
        // Pushed records follow the chunks of the same batch, and are skipped if a chunk callback
        // withdrew the stream.
        if (pushed && active) entry->client->OnPushedPackets();
        lock.lock();
        delivering_ = nullptr;
        idle_.notify_all();
    }
    running_ = false;
}
