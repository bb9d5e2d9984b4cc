// The USB backend over libusb-1.0 (real bridges). One process-wide libusb context, made
// on first use and ended with its last user; one event thread runs libusb's event
// handling while any device is open or any hot-plug watch exists.
#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/memory/immortal.h"
#include "platform/usb/device.h"
#include "platform/usb/libusb_status.h"

namespace platform {

namespace {

constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
constexpr char kLibusbPrefix[] = "usb:";
// 1,048,576 bytes. The bound also keeps the size within the int that libusb takes as a transfer
// length.
constexpr size_t kMaxStreamRead = 1 << 20;
// How long one round of event handling may block: the loop also looks for its own work
// (ending, deferred closes) between rounds.
constexpr int kEventRoundUs = 100000;

// Keeps libusb's own code in systemError next to the mapped status, so errors that fall together
// in kIoError can still be told apart.
UsbResult LibusbFail(int error) {
    return {UsbStatusFromLibusb(error), error, 0};
}

UsbResult Fail(UsbStatus status) {
    return {status, 0, 0};
}

bool Wanted(const std::vector<UsbDeviceId>& ids, const libusb_device_descriptor& desc) {
    // An empty list matches every device, for listings and for hot-plug watches alike.
    if (ids.empty()) return true;
    return std::any_of(ids.begin(), ids.end(),
                       [&](const UsbDeviceId& id) { return id.Matches(desc.idVendor, desc.idProduct); });
}

// "usb:<bus>-<port>[.<port>...]": the physical place, which a re-plugged device keeps.
std::string PathOf(libusb_device* device) {
    // USB allows at most seven ports in a chain, so eight entries hold any path. Bus 1 with ports
    // 2 and 4 gives "usb:1-2.4".
    uint8_t ports[8];
    const int count = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = kLibusbPrefix + std::to_string(libusb_get_bus_number(device)) + "-";
    if (count <= 0) return path + "0";  // a root hub
    for (int i = 0; i < count; ++i) {
        if (i > 0) path += '.';
        path += std::to_string(ports[i]);
    }
    return path;
}

std::optional<std::string> ReadString(libusb_device_handle* handle, uint8_t index) {
    // Index 0 in a USB descriptor means that the device has no such string. A null handle comes
    // from Describe when its own open failed.
    if (handle == nullptr || index == 0) return std::nullopt;
    // A string descriptor is at most 255 bytes long, so its ASCII form fits. The string below is
    // built from the returned count, not from a terminator.
    unsigned char text[256];
    const int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof text);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}

// The identity of a device; the strings are read through `handle`, or through a short
// open of its own when none is given (left empty when the device cannot be opened).
UsbDeviceInfo Describe(libusb_device* device, const libusb_device_descriptor& desc,
                       libusb_device_handle* handle = nullptr) {
    UsbDeviceInfo info;
    info.path = PathOf(device);
    info.vendorId = desc.idVendor;
    info.productId = desc.idProduct;
    info.bcdDevice = desc.bcdDevice;
    libusb_device_handle* own = nullptr;
    // `own` is set only by a successful open made here, so the close below cannot touch a handle
    // that belongs to the caller.
    if (handle == nullptr && libusb_open(device, &own) == LIBUSB_SUCCESS) handle = own;
    info.manufacturer = ReadString(handle, desc.iManufacturer);
    info.product = ReadString(handle, desc.iProduct);
    info.serialNumber = ReadString(handle, desc.iSerialNumber);
    if (own != nullptr) libusb_close(own);
    return info;
}

// The process-wide context and its event thread.
class LibusbContext : public std::enable_shared_from_this<LibusbContext> {
  public:
    // Null with kNoLibrary in `result` when libusb cannot be initialised.
    static std::shared_ptr<LibusbContext> Acquire(UsbResult* result) {
        static std::mutex mutex;
        // A weak reference: the table entry alone does not keep the context alive. Once the last
        // user is gone, the next Acquire finds it expired and initialises a new one.
        static std::weak_ptr<LibusbContext> current;
        // Held across libusb_init as well, so two first users at the same moment end up with one
        // context between them.
        std::lock_guard<std::mutex> lock(mutex);
        if (auto context = current.lock()) return context;
        libusb_context* ctx = nullptr;
        const int rc = libusb_init(&ctx);
        if (rc < 0) {
            if (result) *result = {UsbStatus::kNoLibrary, rc, 0};
            return nullptr;
        }
        // The constructor is private, which rules out make_shared. The shared_ptr must exist
        // before AddEventUser, which calls shared_from_this.
        std::shared_ptr<LibusbContext> context(new LibusbContext(ctx));
        current = context;
        return context;
    }

    ~LibusbContext() {
        // The event thread holds the context while it runs, so the last release happens
        // either here after it ended or at its very end, on the thread itself.
        if (thread_.joinable()) {
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
        // Comes after the join because the event thread uses ctx_ throughout Run. In the detached
        // case this is that same thread, already back from Run.
        libusb_exit(ctx_);
    }

    libusb_context* Get() const { return ctx_; }

    bool OnEventThread() const {
        std::lock_guard<std::mutex> lock(mutex_);
        // The running_ test is needed because the stored id outlives its thread, and the system
        // may give the same id to a later one.
        return running_ && eventThreadId_ == std::this_thread::get_id();
    }

    // A device opened or a watch started: events must be handled.
    bool AddEventUser() {
        // The count and the running_ test share one lock with the exit test in Run: either the
        // loop sees the new user and goes on, or it has already cleared running_ and a new thread
        // is started here.
        std::lock_guard<std::mutex> lock(mutex_);
        ++users_;
        if (running_) return true;
        // Joining under mutex_ cannot deadlock: a thread that has cleared running_ does not lock
        // it again.
        if (thread_.joinable()) thread_.join();  // the previous thread, past its loop
        try {
            running_ = true;
            // The captured shared_ptr keeps the context alive for as long as the loop runs, even
            // if each device and watch has let go of it.
            thread_ = std::thread([self = shared_from_this()] { self->Run(); });
            // Set before the new thread can do any work, since its first step in Run is to take
            // mutex_, which is held here.
            eventThreadId_ = thread_.get_id();
        } catch (const std::system_error&) {
            running_ = false;
            // The failed user is taken back out of the count, so the caller must not call
            // RemoveEventUser for it.
            --users_;
            return false;
        }
        return true;
    }

    void RemoveEventUser() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --users_;
            if (users_ > 0) return;
        }
        // Cuts short a round that could otherwise block for up to 0.1 s, so the loop sees the zero
        // count soon. The thread is not joined here, which lets this run on the event thread too.
        libusb_interrupt_event_handler(ctx_);
    }

    // Work that must wait for libusb's callbacks but was asked for on the event thread
    // itself: run there after each round until it returns true.
    void Defer(std::function<bool()> task) {
        // No interrupt is needed: the caller is on the event thread inside a round, and Run
        // collects the queue when that round ends.
        std::lock_guard<std::mutex> lock(mutex_);
        deferred_.push_back(std::move(task));
    }

  private:
    explicit LibusbContext(libusb_context* ctx) : ctx_(ctx) {}

    void Run() {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Deferred work keeps the loop going even without users, because a close put off
                // to this thread still needs events handled before it can finish.
                if (users_ == 0 && deferred_.empty()) {
                    running_ = false;
                    return;
                }
            }
            timeval tv{0, kEventRoundUs};
            // Transfer and hot-plug callbacks run inside this call, with mutex_ free, so they may
            // call OnEventThread and Defer.
            libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
            std::vector<std::function<bool()>> tasks;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                tasks.swap(deferred_);
            }
            std::vector<std::function<bool()>> again;
            // Tasks run without mutex_. A close task locks its device's mutex and ends in
            // RemoveEventUser, which locks mutex_; moreover Close and StopInputStream take mutex_
            // while they hold a device mutex, so the opposite order could deadlock.
            for (auto& task : tasks) {
                if (!task()) again.push_back(std::move(task));
            }
            std::lock_guard<std::mutex> lock(mutex_);
            // Unfinished tasks go back behind those added in the meantime and are tried again
            // after the next round, at most about 0.1 s later when no event comes.
            for (auto& task : again) deferred_.push_back(std::move(task));
        }
    }

    libusb_context* ctx_;
    // Guards users_, running_, eventThreadId_ and deferred_.
    mutable std::mutex mutex_;
    // Open devices plus started watches. Each successful AddEventUser is paired with one
    // RemoveEventUser.
    int users_ = 0;
    bool running_ = false;
    std::thread thread_;
    std::thread::id eventThreadId_;
    std::vector<std::function<bool()>> deferred_;
};

struct DeviceState;

// One Read or Write, on the caller's stack until its callback has come.
struct PendingTransfer {
    // Leads the callback from the transfer's user data to the mutex and condition variable its
    // waiter sleeps on.
    DeviceState* device = nullptr;
    libusb_transfer* transfer = nullptr;
    uint8_t endpoint = 0;
    // Set under the device mutex by OnTransferDone. Until then libusb may still write to the
    // buffer and to this object, so Transfer must not return.
    bool done = false;
    // Tells a cancel made because the wait expired from one asked for by CancelEndpoint or Close;
    // libusb reports both in the same way.
    bool timedOut = false;
    // A LIBUSB_TRANSFER_* value, not a LIBUSB_ERROR_* code; UsbResultOfTransfer translates it.
    int status = 0;
    int actual = 0;
};

// One input stream, owned by DeviceState::streams through a unique_ptr. The address must stay
// fixed, because the libusb transfer points at this object and at its buffer for as long as it is
// submitted.
struct StreamState {
    DeviceState* device = nullptr;
    libusb_transfer* transfer = nullptr;
    std::vector<uint8_t> buffer;
    UsbInputCallback callback;
    // Goes from false to true once. Restarting an endpoint makes a new StreamState instead of
    // clearing the flag.
    bool stop = false;
    bool active = false;  // submitted, or its callback is running
    // While this is set the transfer is back from libusb and not submitted, so there is nothing to
    // cancel; the flags checked after the callback decide whether it goes out again.
    bool inCallback = false;

    // Must run only while `active` is false, since libusb does not allow a submitted transfer to
    // be freed.
    ~StreamState() {
        if (transfer) libusb_free_transfer(transfer);
    }
};

// The working half of an opened device. Callers submit under `mutex` and sleep on `cv`; libusb's
// callbacks on the event thread take the same mutex, record the outcome and wake them. It is
// shared so that a close asked for inside a callback can finish after the LibusbDevice object is
// gone.
struct DeviceState : std::enable_shared_from_this<DeviceState> {
    LibusbContext* context = nullptr;  // kept alive by the device object and the event thread
    libusb_device_handle* handle = nullptr;
    UsbDeviceInfo info;
    std::vector<UsbEndpointInfo> endpoints;

    std::mutex mutex;
    std::condition_variable cv;
    // Set once by Close and not cleared; new transfers and streams are refused from then on.
    bool closed = false;
    // Set when libusb reports the device missing, so that later requests fail at once with
    // kDisconnected without a submit.
    bool gone = false;
    // Guarded by `mutex`. An entry stays until its waiter has woken and removed it, not merely
    // until the transfer has completed.
    std::set<PendingTransfer*> inflight;
    std::map<uint8_t, std::unique_ptr<StreamState>> streams;

    // Needs no lock, because the endpoint list is filled before the device is handed out and does
    // not change afterwards. Control and isochronous endpoints are refused, as the callers prepare
    // just bulk and interrupt transfers.
    const UsbEndpointInfo* UsableEndpoint(uint8_t address, bool in) const {
        for (const auto& e : endpoints) {
            if (e.address == address && e.IsIn() == in &&
                (e.type == UsbTransferType::kBulk || e.type == UsbTransferType::kInterrupt))
                return &e;
        }
        return nullptr;
    }

    // Under the mutex: nothing of libusb's refers to this device any more.
    bool Idle() const {
        // An empty `inflight` means more than completed transfers: the waiting callers have also
        // read their results and taken their entries out.
        return inflight.empty() &&
               std::none_of(streams.begin(), streams.end(), [](const auto& s) { return s.second->active; });
    }

    static void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
        auto* p = static_cast<PendingTransfer*>(transfer->user_data);
        DeviceState* d = p->device;
        // Transfer holds this mutex from before the submit until it sleeps, so even an instant
        // completion is recorded after the entry has been added to `inflight`.
        std::lock_guard<std::mutex> lock(d->mutex);
        p->done = true;
        p->status = transfer->status;
        p->actual = transfer->actual_length;
        if (transfer->status == LIBUSB_TRANSFER_NO_DEVICE) d->gone = true;
        // Under the lock: the waiter may free everything once it sees `done`.
        d->cv.notify_all();
    }

    static void LIBUSB_CALL OnStreamData(libusb_transfer* transfer) {
        auto* s = static_cast<StreamState*>(transfer->user_data);
        DeviceState* d = s->device;
        std::unique_lock<std::mutex> lock(d->mutex);
        const UsbResult r = UsbResultOfTransfer(transfer->status, transfer->actual_length);
        if (r.status == UsbStatus::kDisconnected) d->gone = true;
        // The stream was stopped or the device closed while the read was out, so its outcome is
        // dropped without a callback.
        if (s->stop || d->closed) {
            // From here a waiter in StopInputStream or Close may free the stream as soon as the
            // lock is released, so `s` must not be used after that.
            s->active = false;
            d->cv.notify_all();
            return;
        }
        s->inCallback = true;
        // The callback runs unlocked so that it can call StopInputStream, CancelEndpoint or Close,
        // each of which takes this mutex. `active` stays true meanwhile, which keeps the stream
        // from being freed under it.
        lock.unlock();
        // On failure the span is empty even if some bytes arrived; their count is still in the
        // result's length.
        s->callback(r, std::span<const uint8_t>(s->buffer.data(), r.Ok() ? r.length : 0));
        lock.lock();
        s->inCallback = false;
        // Stop and close are tested again because either may have been asked for while the
        // callback ran unlocked. Other failures, such as kIoError, re-arm the read.
        bool rearm = !s->stop && !d->closed && r.status != UsbStatus::kCancelled &&
                     r.status != UsbStatus::kDisconnected;
        if (rearm) {
            const int rc = libusb_submit_transfer(transfer);
            if (rc == LIBUSB_ERROR_NO_DEVICE) d->gone = true;
            rearm = rc == LIBUSB_SUCCESS;
        }
        // The entry stays in the map but is inactive, so a later StartInputStream on the endpoint
        // may replace it.
        if (!rearm) s->active = false;
        d->cv.notify_all();
    }

    // Makes a blocking call out of libusb's asynchronous one: submit, sleep until OnTransferDone
    // sets `done`, then translate the status. Both `p` and `data` belong to the caller's stack or
    // buffer, so each path after a successful submit waits for the completion, even after a
    // time-out.
    UsbResult Transfer(uint8_t endpoint, bool in, uint8_t* data, size_t length, uint32_t timeoutMs) {
        const UsbEndpointInfo* e = UsableEndpoint(endpoint, in);
        // libusb takes the length as an int, hence the upper bound.
        if (e == nullptr || length == 0 || length > INT_MAX) return Fail(UsbStatus::kInvalidArgument);
        // Waiting here on the event thread would keep the completion from ever coming.
        if (context->OnEventThread()) return Fail(UsbStatus::kNotSupported);
        PendingTransfer p;
        p.device = this;
        p.endpoint = endpoint;
        p.transfer = libusb_alloc_transfer(0);
        if (p.transfer == nullptr) return LibusbFail(LIBUSB_ERROR_NO_MEM);
        // No libusb time-out: the wait below keeps the time, so that an expiry cancels
        // the transfer and waits for libusb to give it back.
        if (e->type == UsbTransferType::kInterrupt) {
            libusb_fill_interrupt_transfer(p.transfer, handle, endpoint, data, static_cast<int>(length),
                                           OnTransferDone, &p, 0);
        } else {
            libusb_fill_bulk_transfer(p.transfer, handle, endpoint, data, static_cast<int>(length),
                                      OnTransferDone, &p, 0);
        }
        UsbResult result;
        {
            // Taken before the state check and kept through the submit, so Close cannot slip in
            // between and miss a transfer that is not yet in `inflight`.
            std::unique_lock<std::mutex> lock(mutex);
            if (closed || gone) {
                libusb_free_transfer(p.transfer);
                // After Close the answer is kInvalidArgument, even if the device had also gone
                // away.
                return Fail(closed ? UsbStatus::kInvalidArgument : UsbStatus::kDisconnected);
            }
            const int rc = libusb_submit_transfer(p.transfer);
            if (rc != LIBUSB_SUCCESS) {
                if (rc == LIBUSB_ERROR_NO_DEVICE) gone = true;
                libusb_free_transfer(p.transfer);
                return LibusbFail(rc);
            }
            inflight.insert(&p);
            auto finished = [&] { return p.done; };
            if (timeoutMs == kNoLimit) {
                cv.wait(lock, finished);
            } else if (!cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), finished)) {
                p.timedOut = true;
                // The outcome of the cancel is not needed: if the transfer completed first, its
                // callback sets `done` all the same, and the wait below ends either way.
                libusb_cancel_transfer(p.transfer);
                // Never free a transfer libusb still holds.
                cv.wait(lock, finished);
            }
            inflight.erase(&p);
            // Close may be waiting for the last entry to leave, which happens here and not in the
            // callback.
            cv.notify_all();
            result = UsbResultOfTransfer(p.status, p.actual);
        }
        libusb_free_transfer(p.transfer);
        // Only a cancelled transfer is renamed, so one that completed just as the time ran out
        // stays kOk. If 20 of 64 bytes had come in by the expiry and libusb reports 20, the result
        // is kTimedOut with length 20.
        if (p.timedOut && result.status == UsbStatus::kCancelled) {
            result.status = UsbStatus::kTimedOut;
            result.systemError = LIBUSB_ERROR_TIMEOUT;
        }
        return result;
    }

    void CancelEndpoint(uint8_t endpoint) {
        // While the lock is held no waiter can take its entry out and free the transfer, so the
        // pointers in the loop stay valid.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        for (PendingTransfer* p : inflight) {
            // A completed transfer can still be listed while its waiter has yet to wake; there is
            // nothing left to cancel in it.
            if (p->endpoint == endpoint && !p->done) libusb_cancel_transfer(p->transfer);
        }
        // A pending stream read is cancelled as well. OnStreamData then hands kCancelled to the
        // callback and does not re-arm, so the stream ends until it is started again.
        auto it = streams.find(endpoint);
        if (it != streams.end() && it->second->active && !it->second->inCallback)
            libusb_cancel_transfer(it->second->transfer);
    }

    UsbResult StartInputStream(uint8_t endpoint, size_t size, UsbInputCallback callback) {
        const UsbEndpointInfo* e = UsableEndpoint(endpoint, true);
        if (e == nullptr || !callback || size == 0 || size > kMaxStreamRead)
            return Fail(UsbStatus::kInvalidArgument);
        // Built and filled before the lock is taken. On any early return the unique_ptr frees the
        // transfer, which has not been submitted at that point.
        auto s = std::make_unique<StreamState>();
        s->device = this;
        s->buffer.resize(size);
        s->callback = std::move(callback);
        s->transfer = libusb_alloc_transfer(0);
        if (s->transfer == nullptr) return LibusbFail(LIBUSB_ERROR_NO_MEM);
        if (e->type == UsbTransferType::kInterrupt) {
            libusb_fill_interrupt_transfer(s->transfer, handle, endpoint, s->buffer.data(),
                                           static_cast<int>(size), OnStreamData, s.get(), 0);
        } else {
            libusb_fill_bulk_transfer(s->transfer, handle, endpoint, s->buffer.data(), static_cast<int>(size),
                                      OnStreamData, s.get(), 0);
        }
        // Held until the stream is marked active and stored, so a read that completes at once
        // waits in OnStreamData until both are done.
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return Fail(UsbStatus::kInvalidArgument);
        if (gone) return Fail(UsbStatus::kDisconnected);
        auto it = streams.find(endpoint);
        // An inactive entry, left by a failure or by a stop from inside a callback, does not count
        // as busy and is replaced below.
        if (it != streams.end() && it->second->active) return Fail(UsbStatus::kBusy);
        const int rc = libusb_submit_transfer(s->transfer);
        if (rc != LIBUSB_SUCCESS) {
            if (rc == LIBUSB_ERROR_NO_DEVICE) gone = true;
            return LibusbFail(rc);
        }
        s->active = true;
        // Moving the unique_ptr leaves the StreamState where it is, so the pointer given to libusb
        // as user data stays valid.
        streams[endpoint] = std::move(s);
        return {};
    }

    void StopInputStream(uint8_t endpoint) {
        std::unique_lock<std::mutex> lock(mutex);
        auto it = streams.find(endpoint);
        if (it == streams.end()) return;
        StreamState* s = it->second.get();
        // Set before the cancel, so a callback that is running now will not re-arm when it
        // returns.
        s->stop = true;
        // The cancelled read comes back through OnStreamData, which sees `stop` and ends the
        // stream without calling the callback.
        if (s->active && !s->inCallback) libusb_cancel_transfer(s->transfer);
        // On the event thread (inside a callback) the cancel cannot be waited for: the
        // stream only stops re-arming, and Close frees it.
        if (context->OnEventThread()) return;
        // Covers both cases: a submitted read that must come back from libusb, and a callback
        // still running.
        cv.wait(lock, [&] { return !s->active; });
        streams.erase(endpoint);
    }

    // After Close, once Idle.
    void Release() {
        // The interface is given back while the handle is still open. The handle was kept until
        // now because pending transfers refer to it.
        libusb_release_interface(handle, 0);
        libusb_close(handle);
        handle = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex);
            streams.clear();
        }
        // Comes last, since it may let the event thread end and the completions before this point
        // depended on that thread. It balances the AddEventUser in OpenDevice.
        context->RemoveEventUser();
    }

    void Close() {
        std::unique_lock<std::mutex> lock(mutex);
        if (closed) return;
        closed = true;
        // Marks each stream so that none re-arms, then cancels what is out. A stream inside its
        // callback sees the flag when the callback returns.
        for (auto& [endpoint, s] : streams) {
            s->stop = true;
            if (s->active && !s->inCallback) libusb_cancel_transfer(s->transfer);
        }
        for (PendingTransfer* p : inflight) {
            if (!p->done) libusb_cancel_transfer(p->transfer);
        }
        if (context->OnEventThread()) {
            // Closed from inside a callback: the callbacks still due come on this very
            // thread, so the event loop finishes the close once they have.
            context->Defer([self = shared_from_this()] {
                {
                    std::lock_guard<std::mutex> guard(self->mutex);
                    if (!self->Idle()) return false;
                }
                self->Release();
                return true;
            });
            return;
        }
        cv.wait(lock, [&] { return Idle(); });
        // Release locks the same mutex to clear the streams, so it has to be free here.
        lock.unlock();
        Release();
    }
};

// The caller's side of an open device: it passes each call to the shared DeviceState and closes it
// on destruction. The state may live on for a while after that if the close was deferred.
class LibusbDevice final : public UsbDevice {
  public:
    LibusbDevice(std::shared_ptr<LibusbContext> context, std::shared_ptr<DeviceState> state)
        : context_(std::move(context)), state_(std::move(state)) {}
    ~LibusbDevice() override { state_->Close(); }

    const UsbDeviceInfo& Info() const override { return state_->info; }
    const std::vector<UsbEndpointInfo>& Endpoints() const override { return state_->endpoints; }

    UsbResult Write(uint8_t endpoint, std::span<const uint8_t> buffer, uint32_t timeoutMs) override {
        // libusb takes a writable buffer for either direction.
        std::vector<uint8_t> copy(buffer.begin(), buffer.end());
        // The copy may live on this stack frame because Transfer does not return while libusb
        // still holds the buffer.
        return state_->Transfer(endpoint, false, copy.data(), copy.size(), timeoutMs);
    }
    UsbResult Read(uint8_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        return state_->Transfer(endpoint, true, buffer.data(), buffer.size(), timeoutMs);
    }
    void CancelEndpoint(uint8_t endpoint) override { state_->CancelEndpoint(endpoint); }
    UsbResult StartInputStream(uint8_t endpoint, size_t size, UsbInputCallback callback) override {
        return state_->StartInputStream(endpoint, size, std::move(callback));
    }
    void StopInputStream(uint8_t endpoint) override { state_->StopInputStream(endpoint); }
    void Close() override { state_->Close(); }

  private:
    // Declared before state_ and therefore released after it: the state holds just a plain pointer
    // to the context.
    std::shared_ptr<LibusbContext> context_;
    std::shared_ptr<DeviceState> state_;
};

// One watch's state, shared by its thread, so that a watch stopped from inside its own
// callback finishes on state that is still there.
struct LibusbWatchState {
    std::vector<UsbDeviceId> ids;
    UsbHotplugCallback callback;
    std::map<std::string, UsbDeviceInfo> known;  // the watch thread's own after the start

    // Filled by libusb's callback on the event thread, emptied by the watch thread.
    std::mutex mutex;
    std::condition_variable cv;
    // Each entry owns one reference on its device, taken in OnHotplug and dropped by Run after
    // handling, or by the destructor for entries never handled.
    std::deque<std::pair<libusb_hotplug_event, libusb_device*>> events;
    bool stop = false;

    ~LibusbWatchState() {
        for (auto& e : events) libusb_unref_device(e.second);
    }

    void Run() {
        for (;;) {
            std::pair<libusb_hotplug_event, libusb_device*> event;
            {
                std::unique_lock<std::mutex> lock(mutex);
                cv.wait(lock, [&] { return stop || !events.empty(); });
                // Checked before the queue, so a stop drops events still waiting; the destructor
                // gives their references back.
                if (stop) return;
                event = events.front();
                events.pop_front();
            }
            // Runs without the mutex, because describing a device opens it and may take time, and
            // OnHotplug must be able to queue meanwhile on the event thread.
            Handle(event.first, event.second);
            libusb_unref_device(event.second);
        }
    }

    void Handle(libusb_hotplug_event event, libusb_device* device) {
        // Works for a device that has left too, since the queued reference keeps the libusb_device
        // object valid.
        const std::string path = PathOf(device);
        UsbDeviceInfo info;
        UsbHotplugEvent kind;
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(device, &desc) != LIBUSB_SUCCESS || !Wanted(ids, desc)) return;
            info = Describe(device, desc);
            // Overwrites an entry from the first listing. A device that arrives between the
            // registration and that listing is thus still announced once, by its event.
            known[path] = info;
            kind = UsbHotplugEvent::kArrival;
        } else {
            // A device that has left can no longer be opened for its strings, so the path leads
            // back to what was stored on arrival or by the first listing.
            auto it = known.find(path);
            if (it == known.end()) return;  // not one we watch
            info = std::move(it->second);
            known.erase(it);
            kind = UsbHotplugEvent::kRemoval;
        }
        {
            // Looked at again because a stop may have come in while the device was being
            // described. The lock is dropped before the callback, which may itself call Stop.
            std::lock_guard<std::mutex> lock(mutex);
            if (stop) return;
        }
        callback(kind, info);
    }
};

// Watches by number, so that libusb's callback never holds a pointer to a watch that is gone.
struct WatchTable {
    std::mutex mutex;
    std::map<uintptr_t, std::shared_ptr<LibusbWatchState>> watches;
    // Raised before use, so the first watch gets 1 and the number 0 stands for a watch that was
    // not entered in the table.
    uintptr_t next = 0;
};

// Never destroyed: a watch left running at exit (a controller listener still
// registered) is stopped by its owner's destructor, which may run after this
// file's static objects would have gone.
WatchTable& Watches() {
    static Immortal<WatchTable> table;
    return table.get();
}

// Runs inside libusb's event handling, where opening the device is not allowed: only
// take a reference and hand the device to the watch's thread.
int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event, void* data) {
    WatchTable& table = Watches();
    std::lock_guard<std::mutex> lock(table.mutex);
    // `data` carries the watch's number, not an address. A late call for a stopped watch finds no
    // entry and does nothing.
    auto it = table.watches.find(reinterpret_cast<uintptr_t>(data));
    // Zero keeps the callback registered; libusb removes one that returns another value.
    if (it == table.watches.end()) return 0;
    LibusbWatchState& w = *it->second;
    // Locked inside the table's mutex. Stop takes the two one after the other and not nested, so
    // the order cannot clash.
    std::lock_guard<std::mutex> guard(w.mutex);
    // The extra reference lets the pointer outlive this call, until the watch's thread has handled
    // it.
    w.events.emplace_back(event, libusb_ref_device(device));
    w.cv.notify_all();
    return 0;
}

// Joins three parts: libusb's registration, the table entry that leads from it to the state, and
// the thread that calls the user back. Start sets them up in that order and Stop takes them down
// in the same order, so no new event can reach a state being stopped.
class LibusbHotplugWatch final : public UsbHotplugWatch {
  public:
    LibusbHotplugWatch(std::shared_ptr<LibusbContext> context, std::vector<UsbDeviceId> ids,
                       UsbHotplugCallback callback)
        : context_(std::move(context)), state_(std::make_shared<LibusbWatchState>()) {
        state_->ids = std::move(ids);
        state_->callback = std::move(callback);
    }

    ~LibusbHotplugWatch() override { Stop(); }

    // On failure nothing is undone here. WatchHotplug destroys the object, and its destructor runs
    // Stop, which uses the flags and the thread's joinable state to undo just the steps that were
    // done.
    UsbResult Start() {
        if (!context_->AddEventUser()) return Fail(UsbStatus::kIoError);
        eventUser_ = true;
        {
            WatchTable& table = Watches();
            std::lock_guard<std::mutex> lock(table.mutex);
            id_ = ++table.next;
            // Entered before the registration, so the first event already finds its watch.
            table.watches[id_] = state_;
        }
        // Register first, then list: a device arriving in between is known either way.
        const int rc = libusb_hotplug_register_callback(
            context_->Get(),
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, OnHotplug, reinterpret_cast<void*>(id_), &handle_);
        if (rc != LIBUSB_SUCCESS) return LibusbFail(rc);
        registered_ = true;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context_->Get(), &list);
        if (n >= 0) {
            for (ssize_t i = 0; i < n; ++i) {
                libusb_device_descriptor desc;
                // `known` is filled without a lock because the watch's thread does not exist yet.
                // These devices are recorded so their removal can be reported; the listing itself
                // announces no arrival.
                if (libusb_get_device_descriptor(list[i], &desc) == LIBUSB_SUCCESS &&
                    Wanted(state_->ids, desc))
                    state_->known[PathOf(list[i])] = Describe(list[i], desc);
            }
            libusb_free_device_list(list, 1);
        }
        try {
            // Started last, as `known` belongs to this thread from now on; events that came in
            // earlier wait in the queue. It captures the state and not this object, which may be
            // destroyed from inside the callback.
            thread_ = std::thread([state = state_] { state->Run(); });
        } catch (const std::system_error& e) {
            return {UsbStatus::kIoError, e.code().value(), 0};
        }
        return {};
    }

    void Stop() override {
        // Makes calls from several threads take turns. Each step below is skipped or has no effect
        // when it was already done, so Stop can be repeated.
        std::lock_guard<std::mutex> stopLock(stopMutex_);
        if (registered_) {
            libusb_hotplug_deregister_callback(context_->Get(), handle_);
            registered_ = false;
        }
        {
            WatchTable& table = Watches();
            std::lock_guard<std::mutex> lock(table.mutex);
            // OnHotplug holds the table's mutex for its whole run, so after this no call of it is
            // still adding to the queue. Number 0 matches no entry.
            table.watches.erase(id_);
        }
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // Set under the mutex so that Run cannot test the flag, find it false and then miss
            // the wake-up below.
            state_->stop = true;
        }
        state_->cv.notify_all();
        if (thread_.joinable()) {
            // From inside the callback: the thread holds the state and ends by itself.
            if (thread_.get_id() == std::this_thread::get_id()) {
                thread_.detach();
            } else {
                thread_.join();
            }
        }
        if (eventUser_) {
            // Cleared so that the destructor, which calls Stop again, does not take the same user
            // off the count twice.
            eventUser_ = false;
            context_->RemoveEventUser();
        }
    }

  private:
    std::shared_ptr<LibusbContext> context_;
    std::shared_ptr<LibusbWatchState> state_;
    std::mutex stopMutex_;
    uintptr_t id_ = 0;
    libusb_hotplug_callback_handle handle_ = 0;
    bool registered_ = false;
    bool eventUser_ = false;
    std::thread thread_;
};

class LibusbBackend final : public UsbBackend {
  public:
    UsbResult Enumerate(const std::vector<UsbDeviceId>& ids, std::vector<UsbDeviceInfo>& out) override {
        out.clear();
        UsbResult r;
        auto context = LibusbContext::Acquire(&r);
        if (!context) return r;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context->Get(), &list);
        // libusb returns the count or a negative error code in the same value.
        if (n < 0) return LibusbFail(static_cast<int>(n));
        for (ssize_t i = 0; i < n; ++i) {
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(list[i], &desc) != LIBUSB_SUCCESS || !Wanted(ids, desc))
                continue;
            out.push_back(Describe(list[i], desc));
        }
        // The 1 also drops the list's reference on each device, so the pointers must not be used
        // afterwards.
        libusb_free_device_list(list, 1);
        // For a listing, length holds the number of devices found and not a count of bytes.
        return {UsbStatus::kOk, 0, out.size()};
    }

    UsbResult Open(const std::string& path, std::unique_ptr<UsbDevice>& out) override {
        out.reset();
        // Matches at position 0 only. A path of another kind, such as "vhw-usb:...", is refused
        // before libusb is initialised.
        if (path.rfind(kLibusbPrefix, 0) != 0) return Fail(UsbStatus::kNotFound);
        UsbResult r;
        auto context = LibusbContext::Acquire(&r);
        if (!context) return r;
        libusb_device* device = nullptr;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(context->Get(), &list);
        if (n < 0) return LibusbFail(static_cast<int>(n));
        for (ssize_t i = 0; i < n && device == nullptr; ++i) {
            // The reference keeps the device valid past the freeing of the list; it is given back
            // once the open has been tried, as an open handle holds its own.
            if (PathOf(list[i]) == path) device = libusb_ref_device(list[i]);
        }
        libusb_free_device_list(list, 1);
        if (device == nullptr) return Fail(UsbStatus::kNotFound);
        r = OpenDevice(context, device, out);
        libusb_unref_device(device);
        return r;
    }

    std::unique_ptr<UsbHotplugWatch> WatchHotplug(const std::vector<UsbDeviceId>& ids,
                                                  UsbHotplugCallback callback, UsbResult* result) override {
        UsbResult r;
        auto context = LibusbContext::Acquire(&r);
        if (context && !libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) r = Fail(UsbStatus::kNotSupported);
        if (!context || !r.Ok()) {
            if (result) *result = r;
            return nullptr;
        }
        auto watch = std::make_unique<LibusbHotplugWatch>(context, ids, std::move(callback));
        r = watch->Start();
        if (result) *result = r;
        // Destroying the watch here also takes back whatever part of Start had succeeded.
        if (!r.Ok()) return nullptr;
        return watch;
    }

  private:
    static UsbResult OpenDevice(const std::shared_ptr<LibusbContext>& context, libusb_device* device,
                                std::unique_ptr<UsbDevice>& out) {
        libusb_device_descriptor desc;
        int rc = libusb_get_device_descriptor(device, &desc);
        if (rc != LIBUSB_SUCCESS) return LibusbFail(rc);
        auto state = std::make_shared<DeviceState>();
        // A plain pointer, so the state does not keep the context alive; the LibusbDevice does
        // that, and the event thread does for a deferred close.
        state->context = context.get();
        rc = libusb_open(device, &state->handle);
        if (rc != LIBUSB_SUCCESS) return LibusbFail(rc);
        // A kernel driver bound to the interface is set aside while we hold it.
        libusb_set_auto_detach_kernel_driver(state->handle, 1);
        rc = libusb_claim_interface(state->handle, 0);
        if (rc == LIBUSB_SUCCESS) rc = ReadEndpoints(device, state->endpoints);
        // The last step that can fail, so the clean-up below has no event user to remove. A
        // failure is reported as LIBUSB_ERROR_NO_MEM, which maps to kIoError.
        if (rc == LIBUSB_SUCCESS && !context->AddEventUser()) rc = LIBUSB_ERROR_NO_MEM;
        if (rc != LIBUSB_SUCCESS) {
            libusb_release_interface(state->handle, 0);
            libusb_close(state->handle);
            return LibusbFail(rc);
        }
        // Passes the open handle, so the strings are read through it without opening the device a
        // second time.
        state->info = Describe(device, desc, state->handle);
        out = std::make_unique<LibusbDevice>(context, std::move(state));
        return {};
    }

    // The endpoints of interface 0, alternate setting 0, of the active configuration.
    static int ReadEndpoints(libusb_device* device, std::vector<UsbEndpointInfo>& out) {
        libusb_config_descriptor* config = nullptr;
        const int rc = libusb_get_active_config_descriptor(device, &config);
        if (rc != LIBUSB_SUCCESS) return rc;
        bool found = false;
        for (uint8_t i = 0; i < config->bNumInterfaces && !found; ++i) {
            const libusb_interface& interface = config->interface[i];
            for (int a = 0; a < interface.num_altsetting && !found; ++a) {
                const libusb_interface_descriptor& alt = interface.altsetting[a];
                // Goes by the numbers in the descriptor and not by the array positions, which need
                // not agree with them.
                if (alt.bInterfaceNumber != 0 || alt.bAlternateSetting != 0) continue;
                found = true;
                for (uint8_t e = 0; e < alt.bNumEndpoints; ++e) {
                    UsbEndpointInfo info;
                    info.address = alt.endpoint[e].bEndpointAddress;
                    // The low two bits of bmAttributes hold the transfer type and match the enum's
                    // values: 0x02 gives kBulk, 0x03 gives kInterrupt.
                    info.type = static_cast<UsbTransferType>(alt.endpoint[e].bmAttributes & 3);
                    info.maxPacketSize = alt.endpoint[e].wMaxPacketSize;
                    out.push_back(info);
                }
            }
        }
        libusb_free_config_descriptor(config);
        // Without such a setting the open fails with kNotFound. A setting that has no endpoints is
        // still accepted and leaves the list empty.
        return found ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
    }
};

}  // namespace

// Takes LIBUSB_ERROR_* codes; transfer statuses go through UsbResultOfTransfer. Codes without a
// status of their own, such as LIBUSB_ERROR_NO_MEM or LIBUSB_ERROR_PIPE, become kIoError.
UsbStatus UsbStatusFromLibusb(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return UsbStatus::kOk;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::kTimedOut;
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbStatus::kNotFound;
        case LIBUSB_ERROR_ACCESS:
            return UsbStatus::kAccessDenied;
        case LIBUSB_ERROR_BUSY:
            return UsbStatus::kBusy;
        case LIBUSB_ERROR_NO_DEVICE:
            return UsbStatus::kDisconnected;
        case LIBUSB_ERROR_INVALID_PARAM:
            return UsbStatus::kInvalidArgument;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return UsbStatus::kNotSupported;
        default:
            return UsbStatus::kIoError;
    }
}

// Translates the final status of a transfer and picks the matching LIBUSB_ERROR_* code, so
// systemError uses the same set of codes as a failed libusb call. The length is kept on failure
// too, which lets a time-out report the bytes already moved.
UsbResult UsbResultOfTransfer(int status, int actual) {
    UsbResult r;
    r.length = actual > 0 ? static_cast<size_t>(actual) : 0;
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            break;
        case LIBUSB_TRANSFER_TIMED_OUT:
            r.status = UsbStatus::kTimedOut;
            r.systemError = LIBUSB_ERROR_TIMEOUT;
            break;
        case LIBUSB_TRANSFER_CANCELLED:
            r.status = UsbStatus::kCancelled;
            r.systemError = LIBUSB_ERROR_INTERRUPTED;
            break;
        case LIBUSB_TRANSFER_NO_DEVICE:
            r.status = UsbStatus::kDisconnected;
            r.systemError = LIBUSB_ERROR_NO_DEVICE;
            break;
        case LIBUSB_TRANSFER_STALL:
            r.status = UsbStatus::kIoError;
            r.systemError = LIBUSB_ERROR_PIPE;
            break;
        case LIBUSB_TRANSFER_OVERFLOW:
            r.status = UsbStatus::kIoError;
            r.systemError = LIBUSB_ERROR_OVERFLOW;
            break;
        default:
            r.status = UsbStatus::kIoError;
            r.systemError = LIBUSB_ERROR_IO;
            break;
    }
    return r;
}

// Does not touch libusb yet. The library is initialised by the first Enumerate, Open or
// WatchHotplug, and a failure shows up there as kNoLibrary.
std::unique_ptr<UsbBackend> MakeLibusbBackend() {
    return std::make_unique<LibusbBackend>();
}

}  // namespace platform
