// The kernel-driver backend over the virtual bench (ORVANE_VIRTUAL_HW, kind 4): one
// connection to list devices, one per opened device (its pipes and requests), one per
// hot-plug watch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/kernel_driver/device.h"
#include "platform/virtual_hw/client.h"
#include "platform/virtual_hw/listing.h"

namespace platform {

namespace {

// Control requests also get the reply grace on top, so one waits up to 5000 + 10000 = 15000 ms
// before the connection is given up.
constexpr uint32_t kControlTimeoutMs = 5000;
constexpr uint32_t kDriverNoLimit = 0xFFFFFFFFu;
// The bench answers every transfer; past the caller's time-out plus this much it is
// taken for broken.
constexpr uint32_t kReplyGraceMs = 10000;
// Pause between repeated cancel requests, and between checks once the device is gone.
constexpr auto kDriverCancelRetry = std::chrono::milliseconds(20);
constexpr char kPathPrefix[] = "vhw-kd:";
constexpr uint8_t kPipeOutAddress = 0x01;
constexpr uint8_t kPipeInAddress = 0x81;
// The 5 bytes are what Write puts before the data: a u8 pipe address and a u32 time-out. The room
// left is rounded down to a multiple of 64, so 1000 free bytes would give pieces of 960.
constexpr size_t kMaxWritePiece = (vhw::kMaxMessageBytes - vhw::kHeaderBytes - 5) / 64 * 64;
constexpr size_t kMaxIoctlOutput = 4096;

// Several bench statuses fold into one: a denied access reads as kBusy, and a status without a
// case of its own becomes kIoError.
DriverStatus ToStatus(vhw::Status status) {
    switch (status) {
        case vhw::Status::kOk: return DriverStatus::kOk;
        case vhw::Status::kNotFound: return DriverStatus::kNotFound;
        case vhw::Status::kBusy:
        case vhw::Status::kAccessDenied: return DriverStatus::kBusy;
        case vhw::Status::kDisconnected: return DriverStatus::kDisconnected;
        case vhw::Status::kInvalid: return DriverStatus::kRefused;
        case vhw::Status::kNotSupported: return DriverStatus::kNotSupported;
        case vhw::Status::kTimedOut: return DriverStatus::kTimedOut;
        case vhw::Status::kCancelled: return DriverStatus::kCancelled;
        default: return DriverStatus::kIoError;
    }
}

// A result that moved no bytes. Request also passes kOk through here, and its callers then fill in
// the length themselves.
DriverResult Fail(DriverStatus status) {
    return {status, 0};
}

// Pairs the public description with the bench's numeric id, which the open request and the removal
// events use instead of the path.
struct Record {
    uint32_t deviceId = 0;
    DriverDeviceInfo info;
};

// Fields must be read in wire order; bcd is read only to step past it. The location is required
// because the path is built from it ("1-2" gives "vhw-kd:1-2"), while a device without a serial
// number is accepted.
bool DecodeRecord(std::span<const uint8_t> payload, Record& out) {
    vhw::Reader r(payload);
    uint16_t bcd = 0;
    std::optional<std::string> location;
    if (!r.U32(out.deviceId) || !r.U16(out.info.vendorId) || !r.U16(out.info.productId) || !r.U16(bcd) ||
        !r.String(location) || !r.String(out.info.serialNumber))
        return false;
    if (!location || location->empty()) return false;
    out.info.path = kPathPrefix + *location;
    return true;
}

vhw::Status ListDevices(vhw::Client& client, std::vector<Record>& out) {
    return vhw::ListRecords<Record>(client, vhw::Kind::kKernelDriver, kControlTimeoutMs, DecodeRecord, out);
}

// A custom event: the GUID, a u32 count and exactly that many bytes.
bool DecodeCustomEvent(std::span<const uint8_t> payload, DriverEvent& out) {
    // 16 GUID bytes plus the 4 of the count: anything shorter has no complete header.
    if (payload.size() < 20) return false;
    std::copy(payload.begin(), payload.begin() + 16, out.guid);
    vhw::Reader r(payload.subspan(16));
    uint32_t count = 0;
    // The count must match exactly: a payload of 23 bytes is accepted only with a count of 3.
    if (!r.U32(count) || r.Rest().size() != count) return false;
    out.data.assign(r.Rest().begin(), r.Rest().end());
    return true;
}

// The handler of an open device, called on the connection's receiving thread. Held
// across the call so that replacing it waits for a call under way.
struct EventRelay {
    // Not recursive, so a handler that replaces itself through SetEventHandler would deadlock
    // here.
    std::mutex mutex;
    DriverEventHandler handler;
    // Stored by Open before it sends the open request, so that removal events can be matched to
    // this device.
    std::atomic<uint32_t> deviceId{0};
    // Goes from false to true once and is never reset. From then on Request refuses new work,
    // CancelUntil stops sending and Close skips the close request.
    std::atomic<bool> gone{false};

    void Fire(const DriverEvent& event) {
        std::lock_guard<std::mutex> lock(mutex);
        if (handler) handler(event);
    }
    void OnMessage(const vhw::Message& message) {
        if (message.kind != vhw::Kind::kKernelDriver) return;
        DriverEvent event;
        if (message.type == static_cast<uint16_t>(vhw::Type::kInterruptEvent)) {
            event.kind = DriverEvent::Kind::kInterrupt;
        } else if (message.type == static_cast<uint16_t>(vhw::Type::kCustomEvent)) {
            // A malformed custom event is dropped without reaching the handler.
            if (!DecodeCustomEvent(message.payload, event)) return;
            event.kind = DriverEvent::Kind::kCustom;
        } else if (message.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
            uint32_t id = 0;
            // Removals of other devices are ignored; only this device's id marks it gone.
            if (!vhw::DecodeRemovedDevice(message.payload, id) || id != deviceId.load()) return;
            OnLost();
            return;
        } else {
            return;
        }
        Fire(event);
    }
    // Reached from a removal event, from the loss of the connection and from Request on the
    // calling thread. The exchange lets only the first caller through, so a removal followed by a
    // lost connection raises kRemoved once.
    void OnLost() {
        if (gone.exchange(true)) return;
        DriverEvent event;
        event.kind = DriverEvent::Kind::kRemoved;
        Fire(event);
    }
};

// Requests on one connection may overlap. mutex_ guards the bookkeeping (closed_, users_,
// inflight_, cancelGeneration_) and is released while a request waits for its reply, so that
// cancels and other transfers can proceed. The relay is shared with the connection's callbacks and
// has its own lock.
class VirtualDriverDevice final : public DriverDevice {
  public:
    VirtualDriverDevice(std::shared_ptr<EventRelay> relay, std::unique_ptr<vhw::Client> client, DriverDeviceInfo info)
        : relay_(std::move(relay)), client_(std::move(client)), info_(std::move(info)) {}
    ~VirtualDriverDevice() override { Close(); }

    const DriverDeviceInfo& Info() const override { return info_; }

    DriverResult Ioctl(uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output) override {
        vhw::Writer w;
        w.U32(code);
        // The request is code, output size, then the raw input. A 5000-byte output buffer
        // therefore asks for only 4096 bytes.
        w.U32(static_cast<uint32_t>(std::min(output.size(), kMaxIoctlOutput)));
        w.Raw(input);
        vhw::Message reply;
        // Pipe key 0 marks a request that belongs to no pipe: CancelPipe looks only at 0x01 and
        // 0x81, but Close still finds and ends it.
        DriverResult r = Request(0, vhw::Type::kIoctl, std::move(w.Bytes()), kControlTimeoutMs, reply);
        if (!r.Ok()) return r;
        // More than was asked for is a broken peer: refuse it rather than cut it.
        if (reply.payload.size() > output.size()) return Fail(DriverStatus::kIoError);
        std::copy(reply.payload.begin(), reply.payload.end(), output.begin());
        r.length = reply.payload.size();
        return r;
    }

    DriverResult ConnectInterrupt() override {
        const uint8_t token[4] = {1, 0, 0, 0};
        // The output span is empty, so a reply that carries bytes ends as kIoError.
        return Ioctl(kDriverIoctlInterruptConnect, token, {});
    }

    DriverResult OpenPipe(const std::string& name) override {
        uint8_t address;
        if (name == kDriverPipeOut)
            address = kPipeOutAddress;
        else if (name == kDriverPipeIn)
            address = kPipeInAddress;
        else
            return Fail(DriverStatus::kNotFound);
        vhw::Writer w;
        w.U8(address);
        vhw::Message reply;
        return Request(0, vhw::Type::kOpenPipe, std::move(w.Bytes()), kControlTimeoutMs, reply);
    }

    DriverResult Write(std::span<const uint8_t> data, uint32_t timeoutMs) override {
        // Without this check the loop would be skipped and an empty write would report success
        // without reaching the bench.
        if (data.empty()) return Fail(DriverStatus::kRefused);
        DriverResult total;
        // One deadline covers the whole call, not each piece. With kDriverNoLimit it is computed
        // but never consulted.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (total.length < data.size()) {
            uint32_t left = timeoutMs;
            // The first piece gets the full time-out and later ones what remains: with 1000 ms
            // given and 300 ms used, the second piece gets 700.
            if (timeoutMs != kDriverNoLimit && total.length > 0) {
                const auto now = std::chrono::steady_clock::now();
                // A passed deadline must become 0 here; a negative difference cast to unsigned
                // would turn into a huge time-out.
                left = now >= deadline ? 0
                                       : static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                   deadline - now)
                                                                   .count());
            }
            const auto piece = data.subspan(total.length, std::min(data.size() - total.length, kMaxWritePiece));
            vhw::Writer w;
            w.U8(kPipeOutAddress);
            w.U32(left);
            w.Raw(piece);
            vhw::Message reply;
            DriverResult r = Request(kPipeOutAddress, vhw::Type::kTransferOut, std::move(w.Bytes()), left, reply);
            if (!r.Ok()) {
                // Earlier pieces were already taken, so a failure still reports their bytes.
                r.length = total.length;
                return r;
            }
            vhw::Reader reader(reply.payload);
            uint32_t taken = 0;
            if (!reader.U32(taken)) return {DriverStatus::kIoError, total.length};
            // Capped at the piece size so that an oversized count cannot push the total past the
            // data.
            total.length += std::min<size_t>(taken, piece.size());
            // A short piece ends the write with kOk and a partial length; the caller has to
            // compare the length with what it passed.
            if (taken < piece.size()) break;
        }
        return total;
    }

    // Sends a single request, so a buffer larger than kMaxUsbTransferIn is filled at most up to
    // that limit. A shorter reply is a success with its own length.
    DriverResult Read(std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        if (buffer.empty()) return Fail(DriverStatus::kRefused);
        const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(buffer.size(), vhw::kMaxUsbTransferIn));
        vhw::Writer w;
        w.U8(kPipeInAddress);
        w.U32(ask);
        w.U32(timeoutMs);
        vhw::Message reply;
        DriverResult r = Request(kPipeInAddress, vhw::Type::kTransferIn, std::move(w.Bytes()), timeoutMs, reply);
        if (!r.Ok()) return r;
        if (reply.payload.size() > ask) return Fail(DriverStatus::kIoError);
        std::copy(reply.payload.begin(), reply.payload.end(), buffer.begin());
        r.length = reply.payload.size();
        return r;
    }

    // Waits until the transfers that were in flight at the call have ended. Any name other than
    // "PIPE00" selects the in pipe.
    void CancelPipe(const std::string& name) override {
        const uint8_t address = name == kDriverPipeOut ? kPipeOutAddress : kPipeInAddress;
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            // Each transfer records the generation current when it started. If two reads hold 0,
            // this call raises it to 1 and waits until no entry below 1 is left; a read started
            // afterwards holds 1 and does not prolong the wait.
            generation = ++cancelGeneration_[address];
        }
        CancelUntil(address, [&] {
            auto [first, last] = inflight_.equal_range(address);
            return std::none_of(first, last, [&](const auto& e) { return e.second < generation; });
        });
    }

    void SetEventHandler(DriverEventHandler handler) override {
        // Fire holds this mutex during the handler call, so taking it waits for a running handler
        // to return.
        std::lock_guard<std::mutex> lock(relay_->mutex);
        relay_->handler = std::move(handler);
    }

    void Close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            // Set before anything is cancelled: Request checks it under the same mutex, so from
            // here on inflight_ can only shrink.
            closed_ = true;
        }
        // Done without holding mutex_, since it may wait for a running handler. Events raised
        // during the rest of the shutdown find no handler.
        SetEventHandler(nullptr);
        std::vector<uint8_t> busy;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& entry : inflight_) busy.push_back(entry.first);
        }
        // The multimap iterates in key order, so equal addresses are neighbours and unique needs
        // no sort: 0x01, 0x81, 0x81 becomes 0x01, 0x81.
        busy.erase(std::unique(busy.begin(), busy.end()), busy.end());
        for (uint8_t address : busy) CancelUntil(address, [&] { return inflight_.count(address) == 0; });
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // An empty inflight_ is not enough: a CancelPipe on another thread may still be using
            // client_, and users_ counts it too.
            cv_.wait(lock, [&] { return users_ == 0; });
        }
        if (!relay_->gone.load() && !client_->Lost()) {
            vhw::Message reply;
            // Goes straight to the client because Request refuses everything once closed_ is set.
            // The result is ignored, as the connection is stopped next either way.
            client_->Request(vhw::Kind::kKernelDriver, vhw::Type::kClose, {}, kControlTimeoutMs, reply);
        }
        client_->Stop();
    }

  private:
    // The common path for all requests except cancel and close. It registers the request, waits
    // for the reply without the lock, unregisters it and turns the outcome into a DriverResult of
    // length 0.
    DriverResult Request(uint8_t pipe, vhw::Type type, std::vector<uint8_t> payload, uint32_t timeoutMs,
                         vhw::Message& reply) {
        std::multimap<uint8_t, uint64_t>::iterator entry;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return Fail(DriverStatus::kRefused);
            if (relay_->gone.load()) return Fail(DriverStatus::kDisconnected);
            // Registered in the same locked section as the closed_ check, so Close either sees
            // this entry or the request is refused. The iterator stays valid while other entries
            // come and go.
            entry = inflight_.emplace(pipe, cancelGeneration_[pipe]);
            ++users_;
        }
        // Adding the grace near the top of the range would wrap around, so such time-outs count as
        // no limit. A time-out of 1000 ms waits 11000.
        const uint32_t wait = timeoutMs >= kDriverNoLimit - kReplyGraceMs ? kDriverNoLimit : timeoutMs + kReplyGraceMs;
        // Cleared so that a type left over from earlier use cannot pass for a reply below.
        reply = vhw::Message{};
        const vhw::Status st = client_->Request(vhw::Kind::kKernelDriver, type, std::move(payload), wait, reply);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            inflight_.erase(entry);
            --users_;
        }
        // Wakes both CancelUntil, which watches inflight_, and Close, which waits for users_ to
        // reach 0.
        cv_.notify_all();
        // No matching reply means the bench did not answer in time or the connection failed, so
        // the device is treated as lost. A time-out the bench itself reports does arrive in a
        // reply and stays kTimedOut.
        if (reply.type != (static_cast<uint16_t>(type) | vhw::kReplyBit)) {
            relay_->OnLost();
            return Fail(DriverStatus::kDisconnected);
        }
        if (st == vhw::Status::kDisconnected) relay_->OnLost();
        return Fail(ToStatus(st));
    }

    template <typename Finished>
    void CancelUntil(uint8_t address, Finished finished) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The cancel is repeated because a transfer is registered before it is sent: a cancel can
        // reach the bench ahead of the transfer it is meant for and find nothing to end. The
        // predicate runs with mutex_ held.
        while (!finished()) {
            // With the device gone there is nobody to send a cancel to; just wait for the pending
            // requests to return by themselves.
            if (relay_->gone.load()) {
                cv_.wait_for(lock, kDriverCancelRetry);
                continue;
            }
            // Counts this thread as a user while the lock is released, which keeps Close from
            // stopping client_ under it.
            ++users_;
            lock.unlock();
            vhw::Writer w;
            w.U8(address);
            vhw::Message reply;
            client_->Request(vhw::Kind::kKernelDriver, vhw::Type::kCancel, std::move(w.Bytes()), kControlTimeoutMs,
                             reply);
            lock.lock();
            --users_;
            cv_.notify_all();
            cv_.wait_for(lock, kDriverCancelRetry, finished);
        }
    }

    std::shared_ptr<EventRelay> relay_;
    std::unique_ptr<vhw::Client> client_;
    DriverDeviceInfo info_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool closed_ = false;
    int users_ = 0;
    // Pipe address (0 for control requests) to the cancel generation at the start, one entry per
    // request under way.
    std::multimap<uint8_t, uint64_t> inflight_;
    std::map<uint8_t, uint64_t> cancelGeneration_;
};

struct WatchState {
    DriverHotplugCallback callback;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    // Removal events carry only an id, so the descriptions are kept here to tell the callback
    // which device left.
    std::map<uint32_t, DriverDeviceInfo> devices;

    void OnEvent(const vhw::Message& event) {
        if (event.kind != vhw::Kind::kKernelDriver || stopped.load()) return;
        DriverDeviceInfo info;
        DriverHotplugEvent kind;
        if (event.type == static_cast<uint16_t>(vhw::Type::kArrivalEvent)) {
            Record record;
            if (!DecodeRecord(event.payload, record)) return;
            info = record.info;
            kind = DriverHotplugEvent::kArrival;
            // This lock and the one in the removal branch end with their blocks, so the callback
            // below runs without the mutex.
            std::lock_guard<std::mutex> lock(mutex);
            devices[record.deviceId] = info;
        } else if (event.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
            uint32_t id = 0;
            if (!vhw::DecodeRemovedDevice(event.payload, id)) return;
            kind = DriverHotplugEvent::kRemoval;
            std::lock_guard<std::mutex> lock(mutex);
            auto it = devices.find(id);
            // The removal of a device that was never recorded is dropped, since there is no
            // description to report.
            if (it == devices.end()) return;
            info = std::move(it->second);
            devices.erase(it);
        } else {
            return;
        }
        callback(kind, info);
    }
};

class VirtualDriverBackend final : public DriverBackend {
  public:
    explicit VirtualDriverBackend(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    // Uses a connection of its own that ends with the call. On success the length is the number of
    // devices, not bytes; on failure the list is left empty.
    DriverResult Enumerate(std::vector<DriverDeviceInfo>& out) override {
        out.clear();
        int error = 0;
        auto client = vhw::Client::Connect(socketPath_, nullptr, nullptr, &error);
        if (!client) return Fail(DriverStatus::kIoError);
        std::vector<Record> records;
        const vhw::Status st = ListDevices(*client, records);
        if (st != vhw::Status::kOk) return Fail(ToStatus(st));
        for (auto& record : records) out.push_back(std::move(record.info));
        return {DriverStatus::kOk, out.size()};
    }

    DriverResult Open(const std::string& path, bool exclusive, std::unique_ptr<DriverDevice>& out) override {
        out.reset();
        // The bench's driver opens its devices exclusively only.
        if (!exclusive || path.rfind(kPathPrefix, 0) != 0) return Fail(DriverStatus::kNotFound);
        // Created before the connection because events may arrive as soon as that exists. The
        // callbacks share ownership, so the relay lives as long as either they or the device need
        // it.
        auto relay = std::make_shared<EventRelay>();
        int error = 0;
        auto client = vhw::Client::Connect(
            socketPath_, [relay](const vhw::Message& event) { relay->OnMessage(event); },
            [relay] { relay->OnLost(); }, &error);
        if (!client) return Fail(DriverStatus::kIoError);
        std::vector<Record> records;
        // The listing translates the path into the bench's id, and the same connection then opens
        // the device and passes to it.
        vhw::Status st = ListDevices(*client, records);
        if (st != vhw::Status::kOk) return Fail(ToStatus(st));
        for (const auto& record : records) {
            if (record.info.path != path) continue;
            relay->deviceId.store(record.deviceId);
            vhw::Writer w;
            w.U32(record.deviceId);
            vhw::Message reply;
            st = client->Request(vhw::Kind::kKernelDriver, vhw::Type::kOpen, std::move(w.Bytes()), kControlTimeoutMs,
                                 reply);
            if (st != vhw::Status::kOk) return Fail(ToStatus(st));
            out = std::make_unique<VirtualDriverDevice>(relay, std::move(client), record.info);
            return {};
        }
        return Fail(DriverStatus::kNotFound);
    }

    std::unique_ptr<DriverHotplugWatch> WatchHotplug(DriverHotplugCallback callback) override {
        auto state = std::make_shared<WatchState>();
        state->callback = std::move(callback);
        auto watch = vhw::ConnectWatch<Record>(
            socketPath_, vhw::Kind::kKernelDriver, kControlTimeoutMs,
            [state](const vhw::Message& event) { state->OnEvent(event); }, DecodeRecord);
        if (!watch.client) return nullptr;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // Devices already present are only recorded here, without a callback, so that their
            // later removal can be reported. emplace keeps an entry that an arrival event has
            // added in the meantime.
            for (const auto& record : watch.present) state->devices.emplace(record.deviceId, record.info);
        }
        return std::make_unique<vhw::WatchHandle<DriverHotplugWatch, WatchState>>(state, std::move(watch.client));
    }

  private:
    std::string socketPath_;
};

}  // namespace

// Does not connect yet; each backend call makes its own connection, so an unreachable socket shows
// up only there.
std::unique_ptr<DriverBackend> MakeVirtualDriverBackend(const std::string& socketPath) {
    return std::make_unique<VirtualDriverBackend>(socketPath);
}

std::unique_ptr<DriverBackend> MakeDriverBackend() {
    const char* socketPath = std::getenv("ORVANE_VIRTUAL_HW");
    if (!socketPath || !*socketPath) return nullptr;
    return MakeVirtualDriverBackend(socketPath);
}

}  // namespace platform
