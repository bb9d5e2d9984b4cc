// The HID backend over the virtual bench (ORVANE_VIRTUAL_HW): every device the
// bench lists, one connection per opened collection and per hot-plug watch.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/hid/device.h"
#include "platform/hid/report_shaping.h"
#include "platform/virtual_hw/client.h"
#include "platform/virtual_hw/listing.h"

namespace platform {

namespace {

constexpr uint32_t kHidControlTimeoutMs = 5000;
constexpr size_t kMaxQueuedReports = 4096;
constexpr char kVirtualHidPrefix[] = "vhw:";

// Statuses without a case here become kIoError; HidFailure keeps the exact number in systemError.
HidStatus ToHidStatus(vhw::Status status) {
    switch (status) {
        case vhw::Status::kOk:
            return HidStatus::kOk;
        case vhw::Status::kNotFound:
            return HidStatus::kNotFound;
        case vhw::Status::kAccessDenied:
            return HidStatus::kAccessDenied;
        case vhw::Status::kBusy:
            return HidStatus::kBusy;
        case vhw::Status::kDisconnected:
            return HidStatus::kDisconnected;
        case vhw::Status::kInvalid:
            return HidStatus::kInvalidArgument;
        case vhw::Status::kNotSupported:
            return HidStatus::kNotSupported;
        case vhw::Status::kTimedOut:
            return HidStatus::kTimedOut;
        default:
            return HidStatus::kIoError;
    }
}

HidResult HidFailure(vhw::Status status) {
    HidResult r;
    r.status = ToHidStatus(status);
    r.systemError = static_cast<int>(status);
    return r;
}

// The collections of one bench device; empty when its descriptor does not parse.
std::vector<HidDeviceInfo> CollectionsOf(const vhw::HidDeviceRecord& record, bool* usesReportIds = nullptr) {
    HidReportDescriptor descriptor;
    if (!ParseHidReportDescriptor(record.reportDescriptor, descriptor)) return {};
    if (usesReportIds) *usesReportIds = descriptor.usesReportIds;
    std::vector<HidDeviceInfo> out;
    // Collection numbers start at 1 and have 16 bits, so the last index allowed is 0xFFFE, which
    // gives number 0xFFFF.
    for (size_t i = 0; i < descriptor.collections.size() && i < 0xFFFF; ++i) {
        HidDeviceInfo info;
        info.collectionNumber = static_cast<uint16_t>(i + 1);
        info.path = HidCollectionPath(kVirtualHidPrefix + record.location, info.collectionNumber);
        info.vendorId = record.vendorId;
        info.productId = record.productId;
        info.version = record.version;
        info.busType = record.busType;
        info.manufacturer = record.manufacturer;
        info.product = record.product;
        info.serialNumber = record.serialNumber;
        // The caps move out of the descriptor here, so the usage page and usage below must be read
        // from info.
        info.caps = std::move(descriptor.collections[i]);
        info.usagePage = info.caps.usagePage;
        info.usage = info.caps.usage;
        out.push_back(std::move(info));
    }
    return out;
}

vhw::Status ListRecords(vhw::Client& client, std::vector<vhw::HidDeviceRecord>& out) {
    return vhw::ListRecords(client, vhw::Kind::kHid, kHidControlTimeoutMs, vhw::DecodeHidDeviceRecord, out);
}

// Input reports queued by the client's thread for ReadInput.
struct InputQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::vector<uint8_t>> reports;
    // Set under the mutex by Disconnect or by a removal event. It is not cleared again, and
    // reports already queued can still be read.
    bool disconnected = false;
    uint32_t deviceId = 0;

    void Push(std::vector<uint8_t> report) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // A flooding device must not grow memory without bound: the oldest go.
            if (reports.size() >= kMaxQueuedReports) reports.pop_front();
            reports.push_back(std::move(report));
        }
        cv.notify_all();
    }

    void Disconnect() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            disconnected = true;
        }
        cv.notify_all();
    }
};

// One opened collection with its own connection. The client fills queue_ through the callbacks
// made in Open, which share ownership of the queue, so it stays alive as long as a callback holds
// it. client_ is null after Close, and reads, writes and feature calls then give kInvalidArgument,
// while Info still works.
class VirtualHidNode final : public HidNode {
  public:
    VirtualHidNode(HidDeviceInfo info, bool usesReportIds, HidOpenMode mode,
                   std::shared_ptr<InputQueue> queue, std::unique_ptr<vhw::Client> client)
        : info_(std::move(info)),
          usesReportIds_(usesReportIds),
          mode_(mode),
          queue_(std::move(queue)),
          client_(std::move(client)) {}

    ~VirtualHidNode() override { Close(); }

    const HidDeviceInfo& Info() const override { return info_; }

    // The report is checked and padded before it is sent, so a bad one costs no round trip. The
    // bench answers with a 32-bit count of bytes taken; a reply too short to hold it is an I/O
    // error, and the count returned is capped at what was sent.
    HidResult WriteOutput(std::span<const uint8_t> report, uint32_t timeoutMs) override {
        if (!client_) return {HidStatus::kInvalidArgument, 0, 0};
        if (mode_ == HidOpenMode::kQueryOnly) return {HidStatus::kAccessDenied, 0, 0};
        std::vector<uint8_t> wire;
        const HidStatus shaped =
            ShapeOutgoingReport(info_.caps, usesReportIds_, HidReportKind::kOutput, report, wire);
        if (shaped != HidStatus::kOk) return {shaped, 0, 0};
        vhw::Message reply;
        const vhw::Status st =
            client_->Request(vhw::Kind::kHid, vhw::Type::kWriteOutput, wire, timeoutMs, reply);
        if (st != vhw::Status::kOk) return HidFailure(st);
        vhw::Reader r(reply.payload);
        uint32_t taken = 0;
        if (!r.U32(taken)) return {HidStatus::kIoError, 0, 0};
        return {HidStatus::kOk, 0, std::min<size_t>(taken, wire.size())};
    }

    // Takes queued reports in order until one belongs to this collection, the device is gone or
    // time runs out. A report with another collection's ID is discarded without ending the wait,
    // and the deadline is fixed at the start so that such reports do not extend it. A report taken
    // is gone from the queue even if it is returned as short or bad.
    HidResult ReadInput(std::span<uint8_t> buffer, uint32_t timeoutMs) override {
        if (!client_) return {HidStatus::kInvalidArgument, 0, 0};
        const size_t length = info_.caps.InputReportByteLength();
        // Shaping pads to the full input length, so a smaller buffer is refused before a report is
        // taken from the queue and lost.
        if (length == 0 || buffer.size() < length) return {HidStatus::kInvalidArgument, 0, 0};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::unique_lock<std::mutex> lock(queue_->mutex);
        for (;;) {
            while (!queue_->reports.empty()) {
                std::vector<uint8_t> raw = std::move(queue_->reports.front());
                queue_->reports.pop_front();
                size_t shaped = 0;
                switch (ShapeInputReport(info_.caps, usesReportIds_, raw, buffer, &shaped)) {
                    case HidInputShape::kDeliver:
                        return {HidStatus::kOk, 0, length};
                    case HidInputShape::kTooShort:
                        return {HidStatus::kShortReport, 0, shaped};
                    case HidInputShape::kTooLong:
                        return {HidStatus::kBadReport, 0, raw.size()};
                    case HidInputShape::kDrop:
                        break;
                }
            }
            // Tested after the queue is empty, so that reports which came before the removal are
            // still delivered.
            if (queue_->disconnected) return {HidStatus::kDisconnected, 0, 0};
            if (timeoutMs == 0xFFFFFFFFu) {
                queue_->cv.wait(lock);
            } else if (queue_->cv.wait_until(lock, deadline) == std::cv_status::timeout &&
                       queue_->reports.empty()) {
                // A report that slips in right at the deadline is not lost: the queue is then not
                // empty, and the loop handles it first. A timeout of 0 thus polls the queue.
                return {queue_->disconnected ? HidStatus::kDisconnected : HidStatus::kTimedOut, 0, 0};
            }
        }
    }

    // The first byte of buffer names the report on the way in and is overwritten by the reply.
    // Unlike WriteOutput this does not look at mode_, so a query-only node sends the request too.
    HidResult GetFeature(std::span<uint8_t> buffer) override {
        if (!client_) return {HidStatus::kInvalidArgument, 0, 0};
        const size_t want = FeatureRequestLength(info_.caps, usesReportIds_, buffer);
        if (want == 0) return {HidStatus::kInvalidArgument, 0, 0};
        vhw::Writer w;
        w.U8(buffer[0]);
        w.U16(static_cast<uint16_t>(want));
        vhw::Message reply;
        const vhw::Status st = client_->Request(vhw::Kind::kHid, vhw::Type::kGetFeature, std::move(w.Bytes()),
                                                kHidControlTimeoutMs, reply);
        if (st != vhw::Status::kOk) return HidFailure(st);
        // The reply has to begin with the ID asked for and fit the requested length; otherwise the
        // buffer is left untouched.
        if (reply.payload.empty() || reply.payload.size() > want || reply.payload[0] != buffer[0])
            return {HidStatus::kBadReport, 0, reply.payload.size()};
        std::copy(reply.payload.begin(), reply.payload.end(), buffer.begin());
        // A shorter reply is filled up with zeros to the end of the buffer, and the result still
        // reports want bytes: if want is 9 and 5 bytes come, bytes 5 to 8 are 0 and 9 is returned.
        std::fill(buffer.begin() + static_cast<ptrdiff_t>(reply.payload.size()), buffer.end(), 0);
        return {HidStatus::kOk, 0, want};
    }

    HidResult SetFeature(std::span<const uint8_t> report) override {
        if (!client_) return {HidStatus::kInvalidArgument, 0, 0};
        std::vector<uint8_t> wire;
        const HidStatus shaped =
            ShapeOutgoingReport(info_.caps, usesReportIds_, HidReportKind::kFeature, report, wire);
        if (shaped != HidStatus::kOk) return {shaped, 0, 0};
        vhw::Message reply;
        // Read before wire is moved into the request.
        const size_t length = wire.size();
        const vhw::Status st = client_->Request(vhw::Kind::kHid, vhw::Type::kSetFeature, std::move(wire),
                                                kHidControlTimeoutMs, reply);
        if (st != vhw::Status::kOk) return HidFailure(st);
        return {HidStatus::kOk, 0, length};
    }

    // May be called again, as the destructor does after an explicit Close: the null client ends it
    // at once. On a live connection the bench is told first, and its answer is ignored since the
    // node goes away in either case.
    void Close() override {
        if (!client_) return;
        if (!client_->Lost()) {
            vhw::Message reply;
            client_->Request(vhw::Kind::kHid, vhw::Type::kClose, {}, kHidControlTimeoutMs, reply);
        }
        client_->Stop();
        client_.reset();
    }

  private:
    HidDeviceInfo info_;
    bool usesReportIds_;
    HidOpenMode mode_;
    std::shared_ptr<InputQueue> queue_;
    std::unique_ptr<vhw::Client> client_;
};

// What a watch knows of the devices present, to describe a removal.
struct HidWatchState {
    HidHotplugCallback callback;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    // Keyed by the bench's device ID. A removal event is decoded to just that ID, so the
    // collections stored here are what the callback is given.
    std::map<uint32_t, std::vector<HidDeviceInfo>> devices;

    // Updates devices under the mutex, then runs the callback with the mutex released: the lock
    // ends with its branch, and infos does not refer to the map. A slow callback therefore does
    // not block the map. A device whose descriptor does not parse is stored with no collections
    // and gives no calls.
    void OnEvent(const vhw::Message& event) {
        if (event.kind != vhw::Kind::kHid) return;
        std::vector<HidDeviceInfo> infos;
        HidHotplugEvent kind;
        if (event.type == static_cast<uint16_t>(vhw::Type::kArrivalEvent)) {
            vhw::HidDeviceRecord record;
            if (!vhw::DecodeHidDeviceRecord(event.payload, record)) return;
            infos = CollectionsOf(record);
            kind = HidHotplugEvent::kArrival;
            std::lock_guard<std::mutex> lock(mutex);
            devices[record.deviceId] = infos;
        } else if (event.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
            uint32_t id = 0;
            if (!vhw::DecodeRemovedDevice(event.payload, id)) return;
            kind = HidHotplugEvent::kRemoval;
            std::lock_guard<std::mutex> lock(mutex);
            auto it = devices.find(id);
            if (it == devices.end()) return;
            infos = std::move(it->second);
            devices.erase(it);
        } else {
            return;
        }
        for (const HidDeviceInfo& info : infos) {
            // A callback may stop the watch: the collections after it are not reported.
            if (stopped.load()) return;
            callback(kind, info);
        }
    }
};

class VirtualHidBackend final : public HidBackend {
  public:
    explicit VirtualHidBackend(std::string socketPath) : socketPath_(std::move(socketPath)) {}

    // The last result field carries the number of collections, not of devices; a device whose
    // descriptor does not parse adds none.
    HidResult Enumerate(std::vector<HidDeviceInfo>& out) override {
        out.clear();
        int error = 0;
        auto client = vhw::Client::Connect(socketPath_, nullptr, nullptr, &error);
        if (!client) return {HidStatus::kIoError, error, 0};
        std::vector<vhw::HidDeviceRecord> records;
        const vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return HidFailure(st);
        for (const auto& record : records) {
            for (HidDeviceInfo& info : CollectionsOf(record)) out.push_back(std::move(info));
        }
        return {HidStatus::kOk, 0, out.size()};
    }

    // Looks the location up in a fresh listing, because the open request needs the bench's device
    // ID, while the path holds just a location and a collection number. The client moves into the
    // node at the end; a return before that destroys it.
    HidResult Open(const std::string& path, HidOpenMode mode, std::unique_ptr<HidNode>& out) override {
        out.reset();
        std::string physical;
        uint16_t number = 0;
        if (!SplitHidCollectionPath(path, physical, number) || physical.rfind(kVirtualHidPrefix, 0) != 0)
            return {HidStatus::kNotFound, 0, 0};
        const std::string location = physical.substr(sizeof kVirtualHidPrefix - 1);

        auto queue = std::make_shared<InputQueue>();
        // Holds the queue by shared pointer, as events can arrive on the client's thread before
        // the node exists.
        auto onEvent = [queue](const vhw::Message& event) {
            if (event.kind != vhw::Kind::kHid) return;
            if (event.type == static_cast<uint16_t>(vhw::Type::kInputEvent)) {
                queue->Push(event.payload);
            } else if (event.type == static_cast<uint16_t>(vhw::Type::kRemovalEvent)) {
                uint32_t id = 0;
                std::lock_guard<std::mutex> lock(queue->mutex);
                if (!vhw::DecodeRemovedDevice(event.payload, id) || id != queue->deviceId) return;
                queue->disconnected = true;
                queue->cv.notify_all();
            }
        };
        int error = 0;
        auto client = vhw::Client::Connect(
            socketPath_, onEvent, [queue] { queue->Disconnect(); }, &error);
        if (!client) return {HidStatus::kIoError, error, 0};

        std::vector<vhw::HidDeviceRecord> records;
        vhw::Status st = ListRecords(*client, records);
        if (st != vhw::Status::kOk) return HidFailure(st);
        for (const auto& record : records) {
            if (record.location != location) continue;
            bool usesIds = false;
            std::vector<HidDeviceInfo> infos = CollectionsOf(record, &usesIds);
            if (number > infos.size()) return {HidStatus::kNotFound, 0, 0};
            {
                // The ID goes in before the open request, so a removal event that follows the open
                // at once already matches in onEvent.
                std::lock_guard<std::mutex> lock(queue->mutex);
                queue->deviceId = record.deviceId;
            }
            vhw::Writer w;
            w.U32(record.deviceId);
            w.U8(mode == HidOpenMode::kQueryOnly ? 1 : 0);
            vhw::Message reply;
            st = client->Request(vhw::Kind::kHid, vhw::Type::kOpen, std::move(w.Bytes()), kHidControlTimeoutMs,
                                 reply);
            if (st != vhw::Status::kOk) return HidFailure(st);
            out = std::make_unique<VirtualHidNode>(std::move(infos[number - 1]), usesIds, mode, queue,
                                                   std::move(client));
            return {HidStatus::kOk, 0, 0};
        }
        return {HidStatus::kNotFound, 0, 0};
    }

    // Devices present at the start are not reported as arrivals; they are recorded so that their
    // removal can be described. The callback is set before connecting, since events may come as
    // soon as the connection stands.
    std::unique_ptr<HidHotplugWatch> WatchHotplug(HidHotplugCallback callback, HidResult* result) override {
        auto state = std::make_shared<HidWatchState>();
        state->callback = std::move(callback);
        auto watch = vhw::ConnectWatch<vhw::HidDeviceRecord>(
            socketPath_, vhw::Kind::kHid, kHidControlTimeoutMs,
            [state](const vhw::Message& event) { state->OnEvent(event); }, vhw::DecodeHidDeviceRecord);
        if (!watch.client) {
            // A failure after the bench was reached is translated from its status; otherwise the
            // connection error is passed on as the system error.
            if (result)
                *result = watch.reached ? HidFailure(watch.status) : HidResult{HidStatus::kIoError, watch.error, 0};
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            // emplace leaves an existing entry alone, so what an arrival event stored before this
            // loop is not overwritten from the listing.
            for (const auto& record : watch.present)
                state->devices.emplace(record.deviceId, CollectionsOf(record));
        }
        if (result) *result = {HidStatus::kOk, 0, 0};
        return std::make_unique<vhw::WatchHandle<HidHotplugWatch, HidWatchState>>(state,
                                                                               std::move(watch.client));
    }

    // Every bench numbers its devices alike: a device is known by its path on
    // its own bench, so processes on other benches never hold its lock.
    std::string LockName(const std::string& path) const override { return path + " on " + socketPath_; }

  private:
    std::string socketPath_;
};

}  // namespace

// Nothing is connected here: Enumerate, Open and WatchHotplug each make their own connection, so a
// bench that cannot be reached shows up there.
std::unique_ptr<HidBackend> MakeVirtualHidBackend(const std::string& socketPath) {
    return std::make_unique<VirtualHidBackend>(socketPath);
}

}  // namespace platform
