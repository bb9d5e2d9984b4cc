// The USB backend over the virtual bench (ORVANE_VIRTUAL_HW, kind 2): one connection to
// list devices, one per opened device, one per hot-plug watch.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/usb/device.h"
#include "platform/virtual_hw/client.h"
#include "platform/virtual_hw/listing.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Limit for the requests that are not transfers: listing, opening, cancelling and closing.
constexpr uint32_t kUsbControlTimeoutMs = 5000;
// All ones means no deadline. Write skips its remaining-time arithmetic for it, and Transfer
// passes it on unchanged rather than adding the grace to it.
constexpr uint32_t kUsbNoLimit = 0xFFFFFFFFu;
// Time-outs are the bench's: it answers every transfer. Past the caller's time-out plus
// this much without an answer the bench is taken for broken.
constexpr uint32_t kUsbReplyGraceMs = 10000;
// How often a cancel is repeated while a transfer it should end still runs: a transfer
// sent just after the bench served the CANCEL is not ended by it.
constexpr auto kCancelRetry = std::chrono::milliseconds(20);
// A stream whose reads keep failing re-arms this much later rather than spinning.
constexpr auto kStreamRetry = std::chrono::milliseconds(10);
// Put before the bench's location to form a device path. InfoOf adds it and Open strips it, so
// both must use this same constant.
constexpr char kVirtualUsbPrefix[] = "vhw-usb:";
// The data of one TRANSFER_OUT: what fits in a message beside the endpoint and the
// time-out, in whole 64-byte packets.
constexpr size_t kUsbMaxWritePiece = (vhw::kMaxMessageBytes - vhw::kHeaderBytes - 5) / 64 * 64;

// Statuses without a counterpart fall to kIoError, so a status added to the protocol reads as an
// I/O failure until it gets a case here.
UsbStatus ToUsbStatus(vhw::Status status) {
    switch (status) {
        case vhw::Status::kOk:
            return UsbStatus::kOk;
        case vhw::Status::kNotFound:
            return UsbStatus::kNotFound;
        case vhw::Status::kAccessDenied:
            return UsbStatus::kAccessDenied;
        case vhw::Status::kBusy:
            return UsbStatus::kBusy;
        case vhw::Status::kDisconnected:
            return UsbStatus::kDisconnected;
        case vhw::Status::kInvalid:
            return UsbStatus::kInvalidArgument;
        case vhw::Status::kNotSupported:
            return UsbStatus::kNotSupported;
        case vhw::Status::kTimedOut:
            return UsbStatus::kTimedOut;
        case vhw::Status::kCancelled:
            return UsbStatus::kCancelled;
        default:
            return UsbStatus::kIoError;
    }
}

// Keeps the bench's own status number beside the mapped one, so that cases folded into kIoError
// can still be told apart. Transfer also uses it for success: kOk maps to kOk with length 0, and
// the caller fills in the length.
UsbResult UsbFailure(vhw::Status status) {
    return {ToUsbStatus(status), static_cast<int>(status), 0};
}

// For refusals decided on this side, where there is no bench status to pass along, hence the 0
// code.
UsbResult UsbFailure(UsbStatus status) {
    return {status, 0, 0};
}

// An empty list is no filter and accepts every device. Otherwise one matching entry is enough.
bool Wanted(const std::vector<UsbDeviceId>& ids, const vhw::UsbDeviceRecord& record) {
    if (ids.empty()) return true;
    return std::any_of(ids.begin(), ids.end(),
                       [&](const UsbDeviceId& id) { return id.Matches(record.vendorId, record.productId); });
}

// The path is derived from the location: a record at "abc" gets the path "vhw-usb:abc", which Open
// turns back into "abc" to find the record again.
UsbDeviceInfo InfoOf(const vhw::UsbDeviceRecord& record) {
    UsbDeviceInfo info;
    info.path = kVirtualUsbPrefix + record.location;
    info.vendorId = record.vendorId;
    info.productId = record.productId;
    info.bcdDevice = record.bcdDevice;
    info.manufacturer = record.manufacturer;
    info.product = record.product;
    info.serialNumber = record.serialNumber;
    return info;
}

std::vector<UsbEndpointInfo> EndpointsOf(const vhw::UsbDeviceRecord& record) {
    std::vector<UsbEndpointInfo> out;
    for (const auto& e : record.endpoints) {
        UsbEndpointInfo info;
        info.address = e.address;
        // Keeps the low two bits, where USB endpoint attributes hold the transfer type, so that
        // the cast gets a value from 0 to 3; 0x07 becomes 3.
        info.type = static_cast<UsbTransferType>(e.transferType & 3);
        info.maxPacketSize = e.maxPacketSize;
        out.push_back(info);
    }
    return out;
}

// Ties the shared listing to the USB kind and its decoder, so that Enumerate and Open read the
// same records in the same way.
vhw::Status ListRecords(vhw::Client& client, std::vector<vhw::UsbDeviceRecord>& out) {
    return vhw::ListRecords(client, vhw::Kind::kUsb, kUsbControlTimeoutMs, vhw::DecodeUsbDeviceRecord, out);
}

// What the client's receiving thread learns for the device: its removal or the loss
// of the connection. Apart from the device state so that the handler holds no cycle.
struct DeviceLink {
    // May be taken while State::mutex is held, as Transfer does through Gone(). The reverse order
    // must not appear: code holding this mutex must not take State::mutex, or the two could
    // deadlock.
    std::mutex mutex;
    // Stays 0 until Open has found the record; removal events are compared with it.
    uint32_t deviceId = 0;
    // Goes from false to true and is not reset. A device that comes back has to be opened again,
    // with a new link.
    bool gone = false;

    void MarkGone() {
        std::lock_guard<std::mutex> lock(mutex);
        gone = true;
    }
    bool Gone() {
        std::lock_guard<std::mutex> lock(mutex);
        return gone;
    }
};

// One running input stream, shared by the streams map and the thread itself, so it outlives its
// removal from the map until the thread has ended.
struct InputStream {
    UsbInputCallback callback;
    size_t size = 0;
    std::thread thread;
    // A copy of the thread's id, used to notice calls made from inside the callback.
    // thread.get_id() would no longer name the thread once it is joined or detached.
    std::thread::id threadId;
    // Asks the thread to end. It is looked at before each read, after each read and during the
    // retry pause.
    bool stop = false;  // under State::mutex
    // Set by the thread as its last change to the stream; StopStream and StartInputStream wait for
    // it before joining.
    bool done = false;  // under State::mutex
};

// Everything of one opened device. Shared with its stream threads, so that a stream
// closed from inside its own callback finishes on state that is still there.
struct State : std::enable_shared_from_this<State> {
    std::shared_ptr<DeviceLink> link;
    std::unique_ptr<vhw::Client> client;
    UsbDeviceInfo info;
    std::vector<UsbEndpointInfo> endpoints;

    // Guards the fields below, the stop and done flags of the streams, and the release of
    // `client`. It is not held during a request or a callback, so either may last long without
    // blocking other calls.
    std::mutex mutex;
    std::condition_variable cv;
    // Set once by Close. From then on new transfers, streams and cancels are turned away, which
    // lets the counts below drain to zero.
    bool closed = false;
    // Close waits for 0 before it stops and releases the client, so whoever uses `client` outside
    // the mutex must be counted here first.
    int clientUsers = 0;  // requests in flight on `client`
    // Transfers in flight: endpoint -> the endpoint's cancel generation when it started.
    std::multimap<uint8_t, uint64_t> inflight;
    // Raised by one for each CancelEndpoint call; an endpoint not yet cancelled reads as 0.
    std::map<uint8_t, uint64_t> cancelGeneration;
    std::map<uint8_t, std::shared_ptr<InputStream>> streams;

    // Null when the device has no such endpoint. The list is filled in Open before the device is
    // handed out and not changed afterwards, so it is read without the mutex, and the pointer
    // stays valid as long as the state.
    const UsbEndpointInfo* FindEndpoint(uint8_t address) const {
        for (const auto& e : endpoints)
            if (e.address == address) return &e;
        return nullptr;
    }

    // Checks the endpoint for a bulk or interrupt transfer in the given direction.
    bool UsableEndpoint(uint8_t address, bool in) const {
        const UsbEndpointInfo* e = FindEndpoint(address);
        return e != nullptr && e->IsIn() == in &&
               (e->type == UsbTransferType::kBulk || e->type == UsbTransferType::kInterrupt);
    }

    // One transfer request, answered by the bench. `reply` holds the answer when the status
    // is the bench's.
    UsbResult Transfer(uint8_t endpoint, vhw::Type type, std::vector<uint8_t> payload, uint32_t timeoutMs,
                       vhw::Message& reply) {
        std::multimap<uint8_t, uint64_t>::iterator entry;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return UsbFailure(UsbStatus::kInvalidArgument);
            if (link->Gone()) return UsbFailure(UsbStatus::kDisconnected);
            // Registered under the same lock as the closed check: a transfer is either refused or
            // visible to Close, which then cancels it. The iterator stays valid while other
            // transfers come and go, as multimap guarantees.
            entry = inflight.emplace(endpoint, cancelGeneration[endpoint]);
            ++clientUsers;
        }
        // The client must wait longer than the bench, so that the bench's own time-out answer
        // arrives first: 1000 ms becomes 11000 ms. Values within the grace of the maximum become
        // no limit, since the sum would wrap round to a short wait.
        const uint32_t wait = timeoutMs >= kUsbNoLimit - kUsbReplyGraceMs ? kUsbNoLimit : timeoutMs + kUsbReplyGraceMs;
        // Cleared first, because the reply's type is what tells below whether the bench answered
        // at all.
        reply = vhw::Message{};
        const vhw::Status st = client->Request(vhw::Kind::kUsb, type, std::move(payload), wait, reply);
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Removed before the notify, so that a CancelUntil waiting on this endpoint finds the
            // transfer gone when it wakes.
            inflight.erase(entry);
            --clientUsers;
        }
        cv.notify_all();
        // The status alone is ambiguous: kTimedOut can be the bench's answer for a transfer that
        // ran out of time, or the client giving up on a silent bench. A reply of the matching type
        // means the former.
        const bool answered = reply.type == (static_cast<uint16_t>(type) | vhw::kReplyBit);
        if (!answered) {
            // Lost connection, or a bench that let the time pass without an answer:
            // nothing more will come for this device.
            link->MarkGone();
            // A silent bench gives kIoError and any other unanswered request kDisconnected. Since
            // the link is now marked gone, later transfers on this device fail with kDisconnected
            // without being sent.
            return {st == vhw::Status::kTimedOut ? UsbStatus::kIoError : UsbStatus::kDisconnected,
                    static_cast<int>(st), 0};
        }
        // The answer itself may report the loss before the removal event arrives, so it is
        // recorded here too.
        if (st == vhw::Status::kDisconnected) link->MarkGone();
        return UsbFailure(st);
    }

    UsbResult Read(uint8_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs) {
        // The direction is checked here: an OUT endpoint, a control or isochronous one, or an
        // unknown address is refused without asking the bench.
        if (buffer.empty() || !UsableEndpoint(endpoint, true)) return UsbFailure(UsbStatus::kInvalidArgument);
        // A larger buffer is filled only up to the protocol's limit in one call; the caller sees
        // this in the length.
        const uint32_t ask = static_cast<uint32_t>(std::min<size_t>(buffer.size(), vhw::kMaxUsbTransferIn));
        vhw::Writer w;
        w.U8(endpoint);
        w.U32(ask);
        w.U32(timeoutMs);
        vhw::Message reply;
        UsbResult r = Transfer(endpoint, vhw::Type::kTransferIn, std::move(w.Bytes()), timeoutMs, reply);
        // A timed-out read goes on to the copy, because its answer may carry the bytes that
        // arrived before the time ran out. Other failures return with length 0.
        if (r.status != UsbStatus::kOk && r.status != UsbStatus::kTimedOut) return r;
        // More than was asked for is a broken peer: refuse it rather than cut it.
        if (reply.payload.size() > ask) return {UsbStatus::kIoError, 0, 0};
        std::copy(reply.payload.begin(), reply.payload.end(), buffer.begin());
        r.length = reply.payload.size();
        return r;
    }

    // Data longer than one message goes in several transfers, cut at whole packets so
    // that the device sees the same packets as from one transfer.
    UsbResult Write(uint8_t endpoint, std::span<const uint8_t> buffer, uint32_t timeoutMs) {
        if (buffer.empty() || !UsableEndpoint(endpoint, false)) return UsbFailure(UsbStatus::kInvalidArgument);
        // One deadline for the whole call, so that splitting the data does not multiply the
        // caller's time-out.
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        UsbResult total;
        while (total.length < buffer.size()) {
            uint32_t left = timeoutMs;
            // The first piece gets the full time-out and later ones what remains: with 1000 ms
            // given and 300 ms used, the second piece gets 700. No limit stays no limit for each
            // piece.
            if (timeoutMs != kUsbNoLimit && total.length > 0) {
                const auto now = Clock::now();
                left =
                    now >= deadline
                        ? 0
                        : static_cast<uint32_t>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
            }
            const std::span<const uint8_t> piece =
                buffer.subspan(total.length, std::min(buffer.size() - total.length, kUsbMaxWritePiece));
            vhw::Writer w;
            w.U8(endpoint);
            w.U32(left);
            w.Raw(piece);
            vhw::Message reply;
            UsbResult r = Transfer(endpoint, vhw::Type::kTransferOut, std::move(w.Bytes()), left, reply);
            if (!r.Ok()) {
                // The bytes of earlier pieces have already gone to the device, so they are
                // reported even though the call failed.
                r.length = total.length;
                return r;
            }
            vhw::Reader reader(reply.payload);
            uint32_t taken = 0;
            if (!reader.U32(taken)) return {UsbStatus::kIoError, 0, total.length};
            // Capped at the piece, so a count that is too large cannot push the total past the
            // buffer and break the next subspan.
            total.length += std::min<size_t>(taken, piece.size());
            // Going on after a short piece would leave a gap in the data. The call ends with the
            // shorter length, and this also keeps a count of 0 from looping forever.
            if (taken < piece.size()) break;  // the device took no more
        }
        return total;
    }

    // Sends CANCEL for the endpoint until `finished` (checked under the mutex) holds or the
    // connection is gone.
    template <typename Finished>
    void CancelUntil(uint8_t endpoint, Finished finished) {
        std::unique_lock<std::mutex> lock(mutex);
        while (!finished()) {
            // The client is null once Close has released it, which is why it is looked at afresh
            // under the mutex on each round.
            if (link->Gone() || client == nullptr) {
                // No CANCEL can be sent; the transfers end with the connection.
                cv.wait_for(lock, kCancelRetry);
                continue;
            }
            // Keeps the client alive while the mutex is released for the request, as in Transfer.
            ++clientUsers;
            lock.unlock();
            vhw::Writer w;
            w.U8(endpoint);
            vhw::Message reply;
            client->Request(vhw::Kind::kUsb, vhw::Type::kCancel, std::move(w.Bytes()), kUsbControlTimeoutMs,
                            reply);
            lock.lock();
            --clientUsers;
            cv.notify_all();
            // Returns early once `finished` holds; otherwise the loop sends another CANCEL after
            // the pause.
            cv.wait_for(lock, kCancelRetry, finished);
        }
    }

    void CancelEndpoint(uint8_t endpoint) {
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed || FindEndpoint(endpoint) == nullptr) return;
            // Marks the line between old and new transfers: if those in flight carry 0, this makes
            // it 1, and the wait below is for entries under 1. A transfer started from now on
            // carries 1 and does not prolong the wait, even if reads are issued without pause.
            generation = ++cancelGeneration[endpoint];
        }
        // Ends what was in flight when called; transfers started later are not touched.
        CancelUntil(endpoint, [&] {
            auto [first, last] = inflight.equal_range(endpoint);
            return std::none_of(first, last, [&](const auto& e) { return e.second < generation; });
        });
    }

    void RunStream(uint8_t endpoint, std::shared_ptr<InputStream> stream) {
        // Reused for each read, so the span given to the callback holds good only during that
        // call.
        std::vector<uint8_t> buffer(stream->size);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stream->stop) break;
            }
            // Waits without a time-out; a stop gets the thread out of here by cancelling the
            // endpoint.
            const UsbResult r = Read(endpoint, buffer, kUsbNoLimit);
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The cancel of a stop ends the stream without a word.
                if (stream->stop && !r.Ok()) break;
            }
            // Runs without the mutex, so the callback may call back into the device, including
            // stopping this stream or closing it.
            stream->callback(r, std::span<const uint8_t>(buffer.data(), r.Ok() ? r.length : 0));
            // After these the thread ends by itself, with the status already reported. The stream
            // stays in the map, marked done, until a new start, a stop or Close joins it.
            if (r.status == UsbStatus::kCancelled || r.status == UsbStatus::kDisconnected ||
                r.status == UsbStatus::kInvalidArgument)
                break;
            if (!r.Ok()) {
                std::unique_lock<std::mutex> lock(mutex);
                // Wakes at once on a stop, so that stopping does not have to sit out the pause.
                cv.wait_for(lock, kStreamRetry, [&] { return stream->stop; });
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            stream->done = true;
        }
        cv.notify_all();
    }

    UsbResult StartInputStream(uint8_t endpoint, size_t size, UsbInputCallback callback) {
        // A stream hands out at most one read per callback, so its size must fit in a single
        // transfer rather than be cut silently by Read.
        if (!callback || size == 0 || size > vhw::kMaxUsbTransferIn || !UsableEndpoint(endpoint, true))
            return UsbFailure(UsbStatus::kInvalidArgument);
        std::shared_ptr<InputStream> old;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return UsbFailure(UsbStatus::kInvalidArgument);
            if (link->Gone()) return UsbFailure(UsbStatus::kDisconnected);
            auto it = streams.find(endpoint);
            if (it != streams.end()) {
                // A stream that ended, or was stopped from inside its callback, is joined
                // here; a running one stays.
                InputStream& current = *it->second;
                // From inside its own callback a stream cannot be replaced, since the thread would
                // have to join itself; that is kBusy too.
                if (current.threadId == std::this_thread::get_id() || !(current.done || current.stop))
                    return UsbFailure(UsbStatus::kBusy);
                old = std::move(it->second);
                streams.erase(it);
            }
        }
        if (old) {
            std::unique_lock<std::mutex> lock(mutex);
            // The old thread may still be inside its callback. The mutex is released here, because
            // that thread needs it to set `done`.
            cv.wait(lock, [&] { return old->done; });
        }
        if (old && old->thread.joinable()) old->thread.join();
        auto stream = std::make_shared<InputStream>();
        stream->callback = std::move(callback);
        stream->size = size;
        std::lock_guard<std::mutex> lock(mutex);
        // The mutex was free while the old stream was joined, so the device may have been closed
        // or another caller may have started a stream here. Both are checked again.
        if (closed) return UsbFailure(UsbStatus::kInvalidArgument);
        if (streams.count(endpoint) != 0) return UsbFailure(UsbStatus::kBusy);
        try {
            // The mutex is held until the id and the map entry are set. The new thread takes it
            // first in RunStream, so no callback can run before threadId is valid. The captured
            // `self` keeps the state alive for as long as the thread runs.
            stream->thread = std::thread(
                [self = shared_from_this(), endpoint, stream] { self->RunStream(endpoint, stream); });
        } catch (const std::system_error& e) {
            // Nothing is in the map yet, so a thread that could not be created leaves the endpoint
            // free for another try.
            return {UsbStatus::kIoError, e.code().value(), 0};
        }
        stream->threadId = stream->thread.get_id();
        streams[endpoint] = stream;
        return {};
    }

    // Stops one stream and joins its thread; from the stream's own thread only marks it.
    void StopStream(uint8_t endpoint, const std::shared_ptr<InputStream>& stream) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stream->stop = true;
        }
        cv.notify_all();
        // Waiting for `done` on the thread that has to set it would never end. The thread sees
        // `stop` once its callback returns.
        if (stream->threadId == std::this_thread::get_id()) return;
        // One CANCEL may not do: the thread can have checked `stop` just before it was set and
        // send its read afterwards. Repeating until `done` ends that read as well.
        CancelUntil(endpoint, [&] { return stream->done; });
        if (stream->thread.joinable()) stream->thread.join();
    }

    void StopInputStream(uint8_t endpoint) {
        std::shared_ptr<InputStream> stream;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = streams.find(endpoint);
            if (it == streams.end()) return;
            stream = it->second;
            // Stopped from inside its callback, the stream stays in the map so that its thread can
            // still be joined by a later StartInputStream, StopInputStream or Close.
            if (stream->threadId != std::this_thread::get_id()) streams.erase(it);
        }
        StopStream(endpoint, stream);
    }

    void Close() {
        std::map<uint8_t, std::shared_ptr<InputStream>> running;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (closed) return;
            closed = true;
            // Taken out of the map in one step with `closed`, so a StartInputStream running at the
            // same time either has its stream stopped here or is refused.
            running.swap(streams);
            for (auto& [endpoint, stream] : running) stream->stop = true;
        }
        for (auto& [endpoint, stream] : running) {
            StopStream(endpoint, stream);
            // Closed from inside this stream's callback: the thread holds the state and
            // ends by itself once the callback returns.
            if (stream->thread.joinable()) stream->thread.detach();
        }
        // Transfers still running end now as cancelled.
        std::vector<uint8_t> busy;
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& entry : inflight) busy.push_back(entry.first);
        }
        // std::unique removes only neighbouring duplicates, which is enough because a multimap is
        // walked in key order: 1, 1, 2 becomes 1, 2.
        busy.erase(std::unique(busy.begin(), busy.end()), busy.end());
        for (uint8_t endpoint : busy) CancelUntil(endpoint, [&] { return inflight.count(endpoint) == 0; });
        {
            std::unique_lock<std::mutex> lock(mutex);
            // CANCEL requests count as users but are not in `inflight`, so this wait covers more
            // than the loop above.
            cv.wait(lock, [&] { return clientUsers == 0; });
        }
        // The bench is told of the close only if the connection still stands; otherwise the
        // request could bring nothing.
        if (!link->Gone() && !client->Lost()) {
            vhw::Message reply;
            client->Request(vhw::Kind::kUsb, vhw::Type::kClose, {}, kUsbControlTimeoutMs, reply);
        }
        client->Stop();
        // Released under the mutex, because CancelUntil tests the pointer under it.
        std::lock_guard<std::mutex> lock(mutex);
        client.reset();
    }
};

class VirtualUsbDevice final : public UsbDevice {
  public:
    explicit VirtualUsbDevice(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Close returns at once if it was called before, so an explicit Close followed by destruction
    // is fine.
    ~VirtualUsbDevice() override { state_->Close(); }

    // Still valid after Close, which releases the client but keeps the description and the
    // endpoints.
    const UsbDeviceInfo& Info() const override { return state_->info; }
    const std::vector<UsbEndpointInfo>& Endpoints() const override { return state_->endpoints; }

    UsbResult Write(uint8_t endpoint, std::span<const uint8_t> buffer, uint32_t timeoutMs) override {
        return state_->Write(endpoint, buffer, timeoutMs);
    }
    UsbResult Read(uint8_t endpoint, std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        return state_->Read(endpoint, buffer, timeoutMs);
    }
    void CancelEndpoint(uint8_t endpoint) override { state_->CancelEndpoint(endpoint); }
    UsbResult StartInputStream(uint8_t endpoint, size_t size, UsbInputCallback callback) override {
        return state_->StartInputStream(endpoint, size, std::move(callback));
    }
    void StopInputStream(uint8_t endpoint) override { state_->StopInputStream(endpoint); }
    void Close() override { state_->Close(); }

  private:
    std::shared_ptr<State> state_;
};

// What a watch knows of the matching devices present, to describe a removal.
struct UsbWatchState {
    std::vector<UsbDeviceId> ids;
    UsbHotplugCallback callback;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    // Keyed by the bench's device id. A removal event carries only that id, so the description for
    // the callback has to come from here.
    std::map<uint32_t, UsbDeviceInfo> devices;

    void OnEvent(const vhw::Message& event) {
        // Events of other kinds are ignored, and nothing is reported once `stopped` is set.
        if (event.kind != vhw::Kind::kUsb || stopped.load()) return;
        UsbDeviceInfo info;
        UsbHotplugEvent kind;
        if (event.type == static_cast<uint16_t>(vhw::Type::kArrivalEvent)) {
            vhw::UsbDeviceRecord record;
            // Arrivals outside the filter are not stored, which is what later makes their removal
            // go unreported.
            if (!vhw::DecodeUsbDeviceRecord(event.payload, record) || !Wanted(ids, record)) return;
            info = InfoOf(record);
            kind = UsbHotplugEvent::kArrival;
            std::lock_guard<std::mutex> lock(mutex);
            devices[record.deviceId] = info;
        } else if (event.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
            uint32_t id = 0;
            if (!vhw::DecodeRemovedDevice(event.payload, id)) return;
            kind = UsbHotplugEvent::kRemoval;
            std::lock_guard<std::mutex> lock(mutex);
            auto it = devices.find(id);
            if (it == devices.end()) return;  // not one we watch
            info = std::move(it->second);
            devices.erase(it);
        } else {
            return;
        }
        // The locks above end with their branches, so the callback runs without the mutex held.
        callback(kind, info);
    }
};

class VirtualUsbBackend final : public UsbBackend {
  public:
    explicit VirtualUsbBackend(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    UsbResult Enumerate(const std::vector<UsbDeviceId>& ids, std::vector<UsbDeviceInfo>& out) override {
        out.clear();
        int error = 0;
        // Without event handlers, as the connection serves one listing and is dropped on return.
        auto client = vhw::Client::Connect(socketPath_, nullptr, nullptr, &error);
        if (!client) return {UsbStatus::kIoError, error, 0};
        std::vector<vhw::UsbDeviceRecord> records;
        const vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return UsbFailure(st);
        for (const auto& record : records) {
            if (Wanted(ids, record)) out.push_back(InfoOf(record));
        }
        // The length is the number of matching devices, not of bytes; finding none is still kOk.
        return {UsbStatus::kOk, 0, out.size()};
    }

    UsbResult Open(const std::string& path, std::unique_ptr<UsbDevice>& out) override {
        out.reset();
        // sizeof counts the closing zero, so the prefix is 9 - 1 = 8 characters long. A path of
        // the prefix alone names no device and is refused.
        if (path.rfind(kVirtualUsbPrefix, 0) != 0 || path.size() == sizeof kVirtualUsbPrefix - 1)
            return UsbFailure(UsbStatus::kNotFound);
        const std::string location = path.substr(sizeof kVirtualUsbPrefix - 1);

        auto link = std::make_shared<DeviceLink>();
        auto onEvent = [link](const vhw::Message& event) {
            if (event.kind != vhw::Kind::kUsb ||
                event.type != static_cast<uint16_t>(vhw::Type::kRemovalEvent))
                return;
            uint32_t id = 0;
            std::lock_guard<std::mutex> lock(link->mutex);
            // Other devices' removals reach this connection too, so the id decides.
            if (vhw::DecodeRemovedDevice(event.payload, id) && id == link->deviceId) link->gone = true;
        };
        int error = 0;
        // The handlers capture the link and not the State, which does not exist yet and will own
        // this client.
        auto client = vhw::Client::Connect(
            socketPath_, onEvent, [link] { link->MarkGone(); }, &error);
        if (!client) return {UsbStatus::kIoError, error, 0};

        std::vector<vhw::UsbDeviceRecord> records;
        vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return UsbFailure(st);
        for (const auto& record : records) {
            if (record.location != location) continue;
            {
                std::lock_guard<std::mutex> lock(link->mutex);
                // Set before the open request, so that a removal arriving from then on is
                // recognised as this device's.
                link->deviceId = record.deviceId;
            }
            vhw::Writer w;
            w.U32(record.deviceId);
            w.U8(0);  // interface 0
            vhw::Message reply;
            st = client->Request(vhw::Kind::kUsb, vhw::Type::kOpen, std::move(w.Bytes()), kUsbControlTimeoutMs,
                                 reply);
            if (st != vhw::Status::kOk) return UsbFailure(st);
            auto state = std::make_shared<State>();
            state->link = link;
            // The connection now belongs to the device. On the earlier returns it is still local
            // and goes away with the failed call.
            state->client = std::move(client);
            state->info = InfoOf(record);
            state->endpoints = EndpointsOf(record);
            out = std::make_unique<VirtualUsbDevice>(std::move(state));
            return {};
        }
        return UsbFailure(UsbStatus::kNotFound);
    }

    std::unique_ptr<UsbHotplugWatch> WatchHotplug(const std::vector<UsbDeviceId>& ids,
                                                  UsbHotplugCallback callback, UsbResult* result) override {
        auto state = std::make_shared<UsbWatchState>();
        state->ids = ids;
        state->callback = std::move(callback);
        auto watch = vhw::ConnectWatch<vhw::UsbDeviceRecord>(
            socketPath_, vhw::Kind::kUsb, kUsbControlTimeoutMs,
            [state](const vhw::Message& event) { state->OnEvent(event); }, vhw::DecodeUsbDeviceRecord);
        if (!watch.client) {
            if (result)
                *result = watch.reached ? UsbFailure(watch.status) : UsbResult{UsbStatus::kIoError, watch.error, 0};
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            for (const auto& record : watch.present) {
                // Devices already present are recorded without a callback, so that their removal
                // can be described later. emplace leaves an entry alone that an arrival event has
                // already put there.
                if (Wanted(ids, record)) state->devices.emplace(record.deviceId, InfoOf(record));
            }
        }
        if (result) *result = {};
        return std::make_unique<vhw::WatchHandle<UsbHotplugWatch, UsbWatchState>>(state,
                                                                               std::move(watch.client));
    }

  private:
    std::string socketPath_;
};

}  // namespace

// Only stores the path. A bench that cannot be reached shows up as kIoError from the first call
// that connects.
std::unique_ptr<UsbBackend> MakeVirtualUsbBackend(const std::string& socketPath) {
    return std::make_unique<VirtualUsbBackend>(socketPath);
}

}  // namespace platform
