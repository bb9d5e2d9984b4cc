// A USB backend in the test process: devices with a bulk OUT, a bulk IN and an
// interrupt IN pipe whose traffic the test scripts, plus a bridge that answers
// the empty line and "identify" like a real one.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/device.h"

namespace fakeusb {

// Bit 7 of a USB endpoint address gives the direction: 0x81 and 0x83 are IN endpoints 1 and 3,
// 0x02 is OUT endpoint 2.
constexpr uint8_t kBulkIn = 0x81;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint8_t kInterrupt = 0x83;

// The state of one plugged device, shared by its opened handles.
struct DeviceState {
    platform::UsbDeviceInfo info;
    std::vector<platform::UsbEndpointInfo> endpoints{{kBulkIn, platform::UsbTransferType::kBulk, 64},
                                                     {kBulkOut, platform::UsbTransferType::kBulk, 64},
                                                     {kInterrupt, platform::UsbTransferType::kInterrupt, 64}};

    // Guards the transfer state below, while the input callback has inputMutex. Code that needs
    // both takes inputMutex first, as StartInputStream does; Close releases this one before it
    // stops the stream to keep that order.
    std::mutex mutex;
    // Readers, blocked writers and Close all wait on this one condition for different reasons, so
    // it is signalled with notify_all; notify_one could wake the wrong waiter.
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> bulkIn;  // completions; an empty one is a zero-length packet
    std::vector<uint32_t> readSizes;          // lengths the bulk reads asked for
    std::string written;                      // everything bulk OUT took
    // Cancel counts, indexed by endpoint address. A transfer remembers the count it started with
    // and ends once it differs: a read that began at 3 ends when a cancel makes it 4, and the next
    // read starts from 4 and waits normally. A cancel therefore hits waiting transfers and not
    // later ones.
    uint64_t cancels[256] = {};
    bool unplugged = false;
    bool blockWrites = false;  // writes wait for their time-out or a cancel
    bool answer = true;        // the built-in bridge answers complete lines
    std::string pendingLine;
    std::string identifyReply =
        "<identify id=\"12\" version=\"1.25.7\" tplx=\"1.15\" info=\"fake bridge\" boardRevision=\"3\" "
        "serialNumber=\"1234\"/>\n";
    // Counts bulk IN reads waiting at the device. Tests watch it to know that a read has really
    // got there, and Close waits for it to reach 0.
    int readsInFlight = 0;
    int writesBlocked = 0;  // writes waiting at the device while blockWrites holds them
    bool failInputStream = false;
    bool refuseOpen = false;
    std::atomic<int> zeroLengthDelayMs{0};  // a zero-length packet completes this late

    // The interrupt pipe's input stream while one runs.
    std::recursive_mutex inputMutex;
    platform::UsbInputCallback input;
    std::atomic<int> inputStarts{0};

    // One completion of the interrupt read, from the caller's thread; false when
    // no input stream runs.
    bool Interrupt(const std::string& bytes, platform::UsbStatus status = platform::UsbStatus::kOk) {
        // Held while the callback runs, so StopInputStream on another thread returns only after
        // the callback has ended. The mutex is recursive, so a call the callback makes on this
        // thread can lock it again.
        std::lock_guard lock(inputMutex);
        if (!input) return false;
        platform::UsbResult result{status, 0, bytes.size()};
        input(result, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        return true;
    }
    bool InputRunning() {
        std::lock_guard lock(inputMutex);
        return input != nullptr;
    }

    // An empty string still queues one completion, a zero-length packet. Read looks at whether the
    // queue is empty, not the packet, so it wakes for that too.
    void Push(const std::string& bytes) {
        {
            std::lock_guard lock(mutex);
            bulkIn.emplace_back(bytes.begin(), bytes.end());
        }
        changed.notify_all();
    }
    // The caller holds mutex and signals changed afterwards, as Write does. Text without a
    // terminator stays in pendingLine until a later write completes it.
    void TakeLines() {
        for (;;) {
            // The explicit length 2 keeps the NUL in the search set; built from the bare literal,
            // the string would end before it and lines closed by NUL would never be found.
            size_t end = pendingLine.find_first_of(std::string("\n\0", 2));
            if (end == std::string::npos) return;
            std::string line = pendingLine.substr(0, end);
            // The terminator goes with its line: for "identify\nab" end is 8, nine characters are
            // erased and "ab" stays.
            pendingLine.erase(0, end + 1);
            // The line is already consumed, so turning answer back on later does not bring a late
            // reply.
            if (!answer) continue;
            std::string reply;
            if (line.empty())
                reply = "<ok/>\n";
            else if (line == "identify")
                reply = identifyReply;
            // Lines other than the empty one and "identify" get no reply, so a read waiting for
            // one runs into its time-out.
            if (!reply.empty()) bulkIn.emplace_back(reply.begin(), reply.end());
        }
    }
};

class FakeDevice final : public platform::UsbDevice {
  public:
    explicit FakeDevice(std::shared_ptr<DeviceState> state) : state_(std::move(state)) {}
    // Close may run twice. After an explicit Close this one finds ownsInput_ false and no reads in
    // flight, and returns.
    ~FakeDevice() override { Close(); }

    const platform::UsbDeviceInfo& Info() const override { return state_->info; }
    const std::vector<platform::UsbEndpointInfo>& Endpoints() const override { return state_->endpoints; }

    platform::UsbResult Write(uint8_t endpoint, std::span<const uint8_t> buffer,
                              uint32_t timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        if (closed_ || endpoint != kBulkOut) return {platform::UsbStatus::kInvalidArgument};
        if (state_->unplugged) return {platform::UsbStatus::kDisconnected};
        if (state_->blockWrites) {
            const uint64_t cancels = state_->cancels[endpoint];
            // The condition does not look at blockWrites, so clearing the flag does not release a
            // write that already waits. However such a write ends, none of its bytes reach written
            // or pendingLine.
            auto done = [&] { return closed_ || state_->unplugged || state_->cancels[endpoint] != cancels; };
            ++state_->writesBlocked;
            state_->changed.notify_all();
            const bool ended = Wait(lock, timeoutMs, done);
            --state_->writesBlocked;
            if (!ended) return {platform::UsbStatus::kTimedOut};
            return {state_->unplugged ? platform::UsbStatus::kDisconnected : platform::UsbStatus::kCancelled};
        }
        state_->written.append(buffer.begin(), buffer.end());
        state_->pendingLine.append(buffer.begin(), buffer.end());
        // The reply is queued before Write returns, so a read that follows finds it without
        // waiting.
        state_->TakeLines();
        state_->changed.notify_all();
        return {platform::UsbStatus::kOk, 0, buffer.size()};
    }

    platform::UsbResult Read(uint8_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        std::unique_lock lock(state_->mutex);
        if (closed_) return {platform::UsbStatus::kInvalidArgument};
        if (endpoint == kInterrupt) {
            // Nothing waits on the interrupt pipe unless a test pushes to it.
            Wait(lock, timeoutMs, [&] { return closed_; });
            return {platform::UsbStatus::kTimedOut};
        }
        if (endpoint != kBulkIn) return {platform::UsbStatus::kInvalidArgument};
        // Recorded before the wait, so the length is known even for a read that times out or is
        // cancelled.
        state_->readSizes.push_back(static_cast<uint32_t>(buffer.size()));
        ++state_->readsInFlight;
        state_->changed.notify_all();
        const uint64_t cancels = state_->cancels[endpoint];
        auto done = [&] {
            return closed_ || state_->unplugged || state_->cancels[endpoint] != cancels ||
                   !state_->bulkIn.empty();
        };
        const bool ready = Wait(lock, timeoutMs, done);
        --state_->readsInFlight;
        state_->changed.notify_all();
        if (!ready) return {platform::UsbStatus::kTimedOut};
        // A cancel or a close wins over queued data, and the packet stays in the queue for the
        // next read. An unplugged device, checked next, also wins over data.
        if (closed_ || state_->cancels[endpoint] != cancels) return {platform::UsbStatus::kCancelled};
        if (state_->unplugged) return {platform::UsbStatus::kDisconnected};
        std::vector<uint8_t> next = std::move(state_->bulkIn.front());
        state_->bulkIn.pop_front();
        // The packet is already off the queue. The lock is released for the sleep so that pushes
        // and cancels go on, and the read then completes with 0 bytes even if its time limit has
        // passed meanwhile.
        if (next.empty() && state_->zeroLengthDelayMs > 0) {
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(state_->zeroLengthDelayMs.load()));
            lock.lock();
        }
        // What does not fit goes back to the front of the queue, ahead of later packets: 16 bytes
        // read into a buffer of 10 return 10, and the next read gets the other 6.
        const size_t n = std::min(next.size(), buffer.size());
        std::copy(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(n), buffer.begin());
        if (n < next.size())
            state_->bulkIn.emplace_front(next.begin() + static_cast<std::ptrdiff_t>(n), next.end());
        return {platform::UsbStatus::kOk, 0, n};
    }

    void CancelEndpoint(uint8_t endpoint) override {
        {
            std::lock_guard lock(state_->mutex);
            // Changed under the lock so that no wake-up is lost: a transfer either starts with the
            // new count or is already waiting when the notification comes.
            ++state_->cancels[endpoint];
        }
        state_->changed.notify_all();
    }

    platform::UsbResult StartInputStream(uint8_t endpoint, size_t,
                                         platform::UsbInputCallback callback) override {
        std::lock_guard lock(state_->inputMutex);
        {
            std::lock_guard state(state_->mutex);
            if (closed_ || state_->failInputStream || endpoint != kInterrupt)
                return {platform::UsbStatus::kIoError};
        }
        // The device has one callback slot, so a stream started through a second handle replaces
        // the one before it.
        state_->input = std::move(callback);
        ++state_->inputStarts;
        ownsInput_ = true;
        return {};
    }
    void StopInputStream(uint8_t) override {
        std::lock_guard lock(state_->inputMutex);
        // Only a handle that started a stream may clear the slot. Without this check, closing a
        // second handle to the same device would silence the first one's stream.
        if (!ownsInput_) return;
        ownsInput_ = false;
        state_->input = nullptr;
    }

    void Close() override {
        {
            std::lock_guard lock(state_->mutex);
            // Set first, since it makes waiting reads and writes give up; the wait at the end
            // would otherwise not finish for a read without a time limit.
            closed_ = true;
        }
        state_->changed.notify_all();
        StopInputStream(kInterrupt);
        // Returns once no transfer is inside any more.
        std::unique_lock lock(state_->mutex);
        state_->changed.wait(lock, [&] { return state_->readsInFlight == 0; });
    }
    bool closed() {
        std::lock_guard lock(state_->mutex);
        return closed_;
    }

  private:
    template <typename Done>
    bool Wait(std::unique_lock<std::mutex>& lock, uint32_t timeoutMs, Done done) {
        // The largest value means no time limit, so this branch returns only when done holds. The
        // timed branch returns what done gives at the end, so data that comes just in time still
        // counts.
        if (timeoutMs == 0xFFFFFFFFu) {
            state_->changed.wait(lock, done);
            return true;
        }
        return state_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }

    // Shared ownership keeps the state alive for an open handle after the test has taken the
    // device off the backend's list.
    std::shared_ptr<DeviceState> state_;
    bool closed_ = false;     // under state_->mutex
    bool ownsInput_ = false;  // under state_->inputMutex
};

class FakeBackend final : public platform::UsbBackend {
  public:
    // Lives apart from the backend because the code under test makes and drops backends itself;
    // the test, each backend and each watch hold it together.
    struct Shared {
        std::mutex mutex;
        std::vector<std::shared_ptr<DeviceState>> devices;
        bool watching = false;
        platform::UsbHotplugCallback watcher;
        bool noLibrary = false;
        int opens = 0;
    };

    class Watch final : public platform::UsbHotplugWatch {
      public:
        explicit Watch(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        ~Watch() override { Stop(); }
        // May be called more than once; the destructor calls it again after an explicit Stop.
        void Stop() override {
            std::lock_guard lock(shared_->mutex);
            shared_->watcher = nullptr;
        }

      private:
        std::shared_ptr<Shared> shared_;
    };

    explicit FakeBackend(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    platform::UsbResult Enumerate(const std::vector<platform::UsbDeviceId>&,
                                  std::vector<platform::UsbDeviceInfo>& out) override {
        // The ID list is ignored, so every plugged device is reported whatever its vendor. When
        // the library is missing, out keeps its old content.
        std::lock_guard lock(shared_->mutex);
        if (shared_->noLibrary) return {platform::UsbStatus::kNoLibrary};
        out.clear();
        for (const auto& device : shared_->devices)
            if (!device->unplugged) out.push_back(device->info);
        return {};
    }
    platform::UsbResult Open(const std::string& path, std::unique_ptr<platform::UsbDevice>& out) override {
        std::lock_guard lock(shared_->mutex);
        for (const auto& device : shared_->devices) {
            // An unplugged entry is passed over instead of ending the search, so a device plugged
            // in again under the same path is still found behind it.
            if (device->info.path != path || device->unplugged) continue;
            if (device->refuseOpen) return {platform::UsbStatus::kBusy};
            auto opened = std::make_unique<FakeDevice>(device);
            // Counts successful opens; busy and unknown paths leave it alone.
            ++shared_->opens;
            out = std::move(opened);
            return {};
        }
        return {platform::UsbStatus::kNotFound};
    }
    // Watching works only when the test asks for it (shared->watching); the test
    // then plays the events through shared->watcher.
    std::unique_ptr<platform::UsbHotplugWatch> WatchHotplug(const std::vector<platform::UsbDeviceId>&,
                                                            platform::UsbHotplugCallback callback,
                                                            platform::UsbResult* result) override {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->watching) {
            if (result) result->status = platform::UsbStatus::kNotSupported;
            return nullptr;
        }
        // There is one watcher slot, so a second watch takes the place of the first.
        shared_->watcher = std::move(callback);
        return std::make_unique<Watch>(shared_);
    }

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace fakeusb
