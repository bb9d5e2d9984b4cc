// The FTDI backend over the virtual bench (ORVANE_VIRTUAL_HW, kind 3): one connection
// to list converters, one per opened converter, whose DATA events feed the queue.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/ftdi/device.h"
#include "platform/ftdi/receive_queue.h"
#include "platform/virtual_hw/client.h"
#include "platform/virtual_hw/ftdi_record.h"
#include "platform/virtual_hw/listing.h"

namespace platform {

namespace {

// Speaks to the bench over a socket, listing its converters and driving an opened one through
// request and reply messages. Opening connects, lists again to turn the path into a device id,
// then opens that id on the same connection, which the device keeps until it is closed. Received
// bytes arrive as events and go into the queue of a Link shared by the event handlers and the
// device, so reading never sends a request. Settings, writes and the transmit count wait for a
// reply, and a lost connection marks the queue gone, which wakes waiting readers.
constexpr uint32_t kFtdiControlTimeoutMs = 5000;
// The bench answers a WRITE when its time is out; past that plus this much it is broken.
constexpr uint32_t kFtdiReplyGraceMs = 10000;
constexpr char kVirtualFtdiPrefix[] = "vhw-ftdi:";
// What one message can carry after its header and the 4-byte timeout that leads each write.
constexpr size_t kFtdiMaxWritePiece = vhw::kMaxMessageBytes - vhw::kHeaderBytes - 4;

FtdiStatus ToFtdiStatus(vhw::Status status) {
    switch (status) {
        case vhw::Status::kOk: return FtdiStatus::kOk;
        case vhw::Status::kNotFound: return FtdiStatus::kNotFound;
        case vhw::Status::kAccessDenied: return FtdiStatus::kAccessDenied;
        case vhw::Status::kBusy: return FtdiStatus::kBusy;
        case vhw::Status::kDisconnected: return FtdiStatus::kDisconnected;
        case vhw::Status::kInvalid: return FtdiStatus::kInvalidArgument;
        case vhw::Status::kTimedOut: return FtdiStatus::kTimedOut;
        case vhw::Status::kCancelled: return FtdiStatus::kCancelled;
        default: return FtdiStatus::kIoError;
    }
}

// Keeps the bench's own status number beside the mapped one, so statuses folded into kIoError can
// still be told apart.
FtdiResult FtdiFailure(vhw::Status status) {
    return {ToFtdiStatus(status), static_cast<int>(status), 0};
}

// The prefix marks the path as this backend's; Open() strips it again to get the location.
FtdiDeviceInfo InfoOf(const vhw::FtdiDeviceRecord& record) {
    FtdiDeviceInfo info;
    info.path = kVirtualFtdiPrefix + record.location;
    info.locationId = record.locationId;
    info.vendorId = record.vendorId;
    info.productId = record.productId;
    info.description = record.description;
    info.serialNumber = record.serialNumber;
    return info;
}

vhw::Status ListRecords(vhw::Client& client, std::vector<vhw::FtdiDeviceRecord>& out) {
    return vhw::ListRecords(client, vhw::Kind::kFtdi, kFtdiControlTimeoutMs, vhw::DecodeFtdiDeviceRecord, out);
}

// What the client's receiving thread fills: the bytes received and the device's end.
struct Link {
    // Guards deviceId alone; the queue locks itself.
    std::mutex mutex;
    // 0 until Open() has picked a record; removal events are compared with it.
    uint32_t deviceId = 0;
    FtdiReceiveQueue queue;
};

class VirtualFtdiDevice final : public FtdiDevice {
  public:
    VirtualFtdiDevice(std::shared_ptr<Link> link, std::unique_ptr<vhw::Client> client, FtdiDeviceInfo info)
        : link_(std::move(link)), client_(std::move(client)), info_(std::move(info)) {}
    ~VirtualFtdiDevice() override { Close(); }

    const FtdiDeviceInfo& Info() const override { return info_; }

    FtdiResult SetBaudRate(uint32_t baud) override { return Set(vhw::FtdiSetting::kBaudRate, baud, 0); }
    FtdiResult SetLineProperties(const FtdiLineProperties& line) override {
        // Packs three fields into one value, a byte apart: 8 data bits, 1 stop bit and a parity
        // numbered 2 give 0x20108.
        return Set(vhw::FtdiSetting::kLineProperties,
                   line.dataBits | (uint32_t{line.stopBits} << 8) | (uint32_t(line.parity) << 16), 0);
    }
    FtdiResult SetFlowControl(FtdiFlowControl flow, uint8_t xon, uint8_t xoff) override {
        return Set(vhw::FtdiSetting::kFlowControl,
                   static_cast<uint32_t>(flow) | (uint32_t{xon} << 8) | (uint32_t{xoff} << 16), 0);
    }
    FtdiResult SetTimeouts(uint32_t readMs, uint32_t writeMs) override {
        // The bench is told first; the local copies, which Read() and Write() use, change only if
        // it accepts.
        FtdiResult r = Set(vhw::FtdiSetting::kTimeouts, readMs, writeMs);
        if (r.Ok()) {
            std::lock_guard<std::mutex> lock(mutex_);
            readTimeoutMs_ = readMs;
            writeTimeoutMs_ = writeMs;
        }
        return r;
    }
    FtdiResult SetLatencyTimer(uint8_t milliseconds) override {
        if (milliseconds == 0) return {FtdiStatus::kInvalidArgument, 0, 0};
        return Set(vhw::FtdiSetting::kLatencyTimer, milliseconds, 0);
    }
    FtdiResult Purge(unsigned what) override {
        FtdiResult r = Set(vhw::FtdiSetting::kPurge, what & 3u, 0);
        // The queue holds bytes that have already left the bench, so a receive purge has to empty
        // it too.
        if (r.Ok() && (what & kFtdiPurgeReceive)) link_->queue.Clear();
        return r;
    }

    size_t BytesWaiting() override { return link_->queue.Size(); }
    FtdiResult WaitForData(uint32_t timeoutMs, int abortFd) override {
        if (Closed()) return {FtdiStatus::kInvalidArgument, 0, 0};
        return link_->queue.Wait(timeoutMs, abortFd);
    }
    FtdiResult Read(std::span<uint8_t> buffer) override {
        if (Closed() || buffer.empty()) return {FtdiStatus::kInvalidArgument, 0, 0};
        uint32_t timeout;
        {
            // Copied out so that mutex_ is free during the wait; Close() needs it to end that
            // wait.
            std::lock_guard<std::mutex> lock(mutex_);
            timeout = readTimeoutMs_;
        }
        FtdiResult r = link_->queue.Wait(timeout, -1);
        if (!r.Ok()) return r;
        r.length = link_->queue.Take(buffer);
        return r;
    }
    // Sends the data in pieces, each one waiting for its reply before the next. The length
    // returned counts bytes the bench took, also on failure. Empty data sends nothing and
    // succeeds.
    FtdiResult Write(std::span<const uint8_t> data) override {
        if (Closed()) return {FtdiStatus::kInvalidArgument, 0, 0};
        uint32_t timeout;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            timeout = writeTimeoutMs_;
        }
        FtdiResult total;
        while (total.length < data.size()) {
            const auto piece = data.subspan(total.length, std::min(data.size() - total.length, kFtdiMaxWritePiece));
            vhw::Writer w;
            // The timeout applies to each piece, not to the whole write.
            w.U32(timeout);
            w.Raw(piece);
            vhw::Message reply;
            // A timeout of 500 waits 10500 ms for the reply. Values so close to kFtdiNoTimeout
            // that the sum would reach or pass it wait without limit instead of wrapping round.
            const uint32_t wait = timeout >= kFtdiNoTimeout - kFtdiReplyGraceMs ? kFtdiNoTimeout : timeout + kFtdiReplyGraceMs;
            const vhw::Status st =
                client_->Request(vhw::Kind::kFtdi, vhw::Type::kFtdiWrite, std::move(w.Bytes()), wait, reply);
            // Tells a reply of the bench, even one with an error status, from a request that ended
            // without any.
            const bool answered = reply.type == (static_cast<uint16_t>(vhw::Type::kFtdiWrite) | vhw::kReplyBit);
            if (!answered) {
                // Without a reply the count taken is unknown, so the device is treated as gone and
                // only earlier pieces are counted.
                link_->queue.MarkGone();
                return {FtdiStatus::kDisconnected, static_cast<int>(st), total.length};
            }
            vhw::Reader reader(reply.payload);
            uint32_t taken = 0;
            if (!reader.U32(taken)) taken = 0;
            // Capped at the piece, so a larger count in the reply cannot push total.length past
            // the data.
            total.length += std::min<size_t>(taken, piece.size());
            if (st != vhw::Status::kOk) {
                FtdiResult r = FtdiFailure(st);
                r.length = total.length;
                return r;
            }
            // An accepted but short piece means time ran out: 60 taken of 100 stops the write with
            // kTimedOut.
            if (taken < piece.size()) return {FtdiStatus::kTimedOut, 0, total.length};
        }
        return total;
    }

    FtdiResult TransmitQueue(size_t& bytes) override {
        bytes = 0;
        if (Closed()) return {FtdiStatus::kInvalidArgument, 0, 0};
        vhw::Message reply;
        const vhw::Status st =
            client_->Request(vhw::Kind::kFtdi, vhw::Type::kFtdiStatus, {}, kFtdiControlTimeoutMs, reply);
        // Only kDisconnected ends the device here; other failures leave the queue as it is.
        if (st == vhw::Status::kDisconnected) link_->queue.MarkGone();
        if (st != vhw::Status::kOk) return FtdiFailure(st);
        vhw::Reader reader(reply.payload);
        uint32_t queued = 0;
        if (!reader.U32(queued)) return {FtdiStatus::kIoError, 0, 0};
        bytes = queued;
        return {};
    }

    void Close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return;
            closed_ = true;
        }
        // Closing the connection closes the device on the bench.
        client_->Stop();
        link_->queue.MarkGone();
    }

  private:
    bool Closed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closed_;
    }

    // Common path of the settings and the purge: one byte for the setting, then two 32-bit values,
    // with 0 for an unused one.
    FtdiResult Set(vhw::FtdiSetting setting, uint32_t value, uint32_t value2) {
        if (Closed()) return {FtdiStatus::kInvalidArgument, 0, 0};
        vhw::Writer w;
        w.U8(static_cast<uint8_t>(setting));
        w.U32(value);
        w.U32(value2);
        vhw::Message reply;
        const vhw::Status st =
            client_->Request(vhw::Kind::kFtdi, vhw::Type::kFtdiSet, std::move(w.Bytes()), kFtdiControlTimeoutMs, reply);
        if (st == vhw::Status::kDisconnected) link_->queue.MarkGone();
        return st == vhw::Status::kOk ? FtdiResult{} : FtdiFailure(st);
    }

    // Shared with the handlers given to the client, so it lives as long as either side needs it.
    std::shared_ptr<Link> link_;
    std::unique_ptr<vhw::Client> client_;
    FtdiDeviceInfo info_;
    std::mutex mutex_;
    bool closed_ = false;
    uint32_t readTimeoutMs_ = kFtdiNoTimeout;
    uint32_t writeTimeoutMs_ = kFtdiNoTimeout;
};

class VirtualFtdiBackend final : public FtdiBackend {
  public:
    explicit VirtualFtdiBackend(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    FtdiResult Enumerate(std::vector<FtdiDeviceInfo>& out) override {
        out.clear();
        int error = 0;
        auto client = vhw::Client::Connect(socketPath_, nullptr, nullptr, &error);
        if (!client) return {FtdiStatus::kIoError, error, 0};
        std::vector<vhw::FtdiDeviceRecord> records;
        const vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return FtdiFailure(st);
        for (const auto& record : records) out.push_back(InfoOf(record));
        return {FtdiStatus::kOk, 0, out.size()};
    }

    FtdiResult Open(const std::string& path, std::unique_ptr<FtdiDevice>& out) override {
        out.reset();
        // sizeof counts the terminating zero, hence the - 1. A bare prefix names no location and
        // is refused before connecting.
        if (path.rfind(kVirtualFtdiPrefix, 0) != 0 || path.size() == sizeof kVirtualFtdiPrefix - 1)
            return {FtdiStatus::kNotFound, 0, 0};
        const std::string location = path.substr(sizeof kVirtualFtdiPrefix - 1);
        auto link = std::make_shared<Link>();
        auto onEvent = [link](const vhw::Message& event) {
            if (event.kind != vhw::Kind::kFtdi) return;
            if (event.type == static_cast<uint16_t>(vhw::Type::kInputEvent)) {
                link->queue.Push(event.payload);
            } else if (event.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
                uint32_t id = 0;
                // The id has to match, since the event may concern another converter on the bench.
                std::lock_guard<std::mutex> lock(link->mutex);
                if (vhw::DecodeRemovedDevice(event.payload, id) && id == link->deviceId) link->queue.MarkGone();
            }
        };
        int error = 0;
        auto client = vhw::Client::Connect(socketPath_, onEvent, [link] { link->queue.MarkGone(); }, &error);
        if (!client) return {FtdiStatus::kIoError, error, 0};
        std::vector<vhw::FtdiDeviceRecord> records;
        vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return FtdiFailure(st);
        for (const auto& record : records) {
            if (record.location != location) continue;
            {
                // Set before the open request, so that a removal arriving straight after it is
                // already matched.
                std::lock_guard<std::mutex> lock(link->mutex);
                link->deviceId = record.deviceId;
            }
            vhw::Writer w;
            w.U32(record.deviceId);
            w.U8(0);
            vhw::Message reply;
            st = client->Request(vhw::Kind::kFtdi, vhw::Type::kOpen, std::move(w.Bytes()), kFtdiControlTimeoutMs, reply);
            if (st != vhw::Status::kOk) return FtdiFailure(st);
            out = std::make_unique<VirtualFtdiDevice>(link, std::move(client), InfoOf(record));
            return {};
        }
        return {FtdiStatus::kNotFound, 0, 0};
    }

  private:
    std::string socketPath_;
};

}  // namespace

// Nothing connects here; Enumerate() and Open() make their own connections.
std::unique_ptr<FtdiBackend> MakeVirtualFtdiBackend(const std::string& socketPath) {
    return std::make_unique<VirtualFtdiBackend>(socketPath);
}

}  // namespace platform
