#include "kelvo/rmi/device_share.h"

#include <map>
#include <utility>

#include "kelvo/hid/report.h"
#include "platform/memory/immortal.h"

namespace kelvo {

namespace {

struct ShareRegistry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<DeviceShare>> byDevice;
};

// Lets go of what the registry keeps when the library is unloaded (or the
// process ends): a device object that goes after that finds no entry.
struct EmptiedAtUnload {
    ShareRegistry& registry;
    ~EmptiedAtUnload() {
        std::map<std::string, std::shared_ptr<DeviceShare>> left;
        std::lock_guard<std::mutex> guard(registry.lock);
        left.swap(registry.byDevice);
    }
};

// Never destroyed (device objects may go during static teardown), in the
// library's own storage: an unloaded library leaves nothing behind.
ShareRegistry& Shares() {
    static platform::Immortal<ShareRegistry> registry;
    static EmptiedAtUnload emptied{registry.get()};
    return registry.get();
}

}  // namespace

std::shared_ptr<DeviceShare> DeviceShare::Join(const std::string& device) {
    ShareRegistry& registry = Shares();
    std::lock_guard<std::mutex> guard(registry.lock);
    std::shared_ptr<DeviceShare>& slot = registry.byDevice[device];
    if (slot == nullptr) slot = std::make_shared<DeviceShare>(device);
    ++slot->users_;
    return slot;
}

void DeviceShare::Leave(std::shared_ptr<DeviceShare>& share) {
    if (share == nullptr) return;
    ShareRegistry& registry = Shares();
    std::shared_ptr<DeviceShare> left = std::move(share);
    std::lock_guard<std::mutex> guard(registry.lock);
    if (--left->users_ != 0) return;
    // The last user: no transfer runs, so the ledger is read without the turn.
    if (left->owed_.InStep() || left->cannotTell) {
        auto it = registry.byDevice.find(left->device_);
        if (it != registry.byDevice.end() && it->second == left) registry.byDevice.erase(it);
    }
}

size_t DeviceShare::Entries() {
    ShareRegistry& registry = Shares();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.byDevice.size();
}

std::shared_ptr<CReportChannel> DeviceShare::Opening(const void* connection) {
    std::unique_ptr<CAsyncHIDReader> lostReader;
    std::unique_ptr<CHIDConnection> lost;
    std::shared_ptr<CReportChannel> channel;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        ++open_;
        if (keptReader_ != nullptr && keptReader_->DeviceLost()) {
            // The kept feed hears nothing any more: this connection feeds.
            lostReader = std::move(keptReader_);
            lost = std::move(kept_);
            feeder_ = nullptr;
        }
        if (feeder_ == nullptr) {
            feeder_ = connection;
            reports_ = std::make_shared<CReportChannel>(kReadDataReportId, nullptr, nullptr);
            channel = reports_;
        }
    }
    if (lostReader != nullptr) lostReader->Stop();
    lostReader.reset();
    lost.reset();
    if (channel != nullptr) return channel;
    // Another connection feeds: this one's copies of the reports go.
    return std::make_shared<CReportChannel>(kReadDataReportId, nullptr, nullptr, CReportChannel::kDiscard);
}

void DeviceShare::Closing(const void* connection, std::unique_ptr<CAsyncHIDReader> reader,
                          std::unique_ptr<CHIDConnection> owned) {
    bool keep = false;
    std::unique_ptr<CAsyncHIDReader> keptReader;
    std::unique_ptr<CHIDConnection> kept;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        if (open_ > 0) --open_;
        if (connection == feeder_) {
            keep = open_ > 0;
            if (!keep) {
                feeder_ = nullptr;
                reports_.reset();
            }
        } else if (open_ == 0 && kept_ != nullptr) {
            keptReader = std::move(keptReader_);
            kept = std::move(kept_);
            feeder_ = nullptr;
            reports_.reset();
        }
    }
    // Outside the lock: stopping waits for the reader's callbacks.
    if (reader != nullptr) reader->Stop();
    reader.reset();
    if (keptReader != nullptr) keptReader->Stop();
    keptReader.reset();
    kept.reset();
    if (keep && owned == nullptr) {
        std::lock_guard<std::mutex> guard(feedLock_);
        if (feeder_ == connection) {
            feeder_ = nullptr;
            reports_.reset();
        }
    }
    if (!keep || owned == nullptr) {
        if (owned != nullptr) owned->Close();
        return;
    }
    // The same connection goes on feeding: what it read stays in its file until
    // the new reader takes it, so nothing is heard twice and nothing is missed.
    // Its object is done with the device: the device mutex goes as on a close.
    owned->ReleaseDeviceMutex();
    std::shared_ptr<CReportChannel> reports;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        reports = reports_;
    }
    auto feed = std::make_unique<CAsyncHIDReader>(owned.get());
    if (reports != nullptr) feed->AddChannel(reports);
    // Every other report (attention, touch) is no one's here.
    feed->AddChannel(0, nullptr, nullptr, CReportChannel::kDiscard);
    const bool started = reports != nullptr && feed->Start() == EHidStatus::kSuccess;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        if (started && open_ > 0 && feeder_ == connection) {
            keptReader_ = std::move(feed);
            kept_ = std::move(owned);
            return;
        }
        // Everyone else went meanwhile, or it cannot read: no feed.
        if (feeder_ == connection) {
            feeder_ = nullptr;
            reports_.reset();
        }
    }
    if (feed != nullptr) feed->Stop();
    feed.reset();
    owned->Close();
}

std::shared_ptr<CReportChannel> DeviceShare::Reports() const {
    std::lock_guard<std::mutex> guard(feedLock_);
    return reports_;
}

void DeviceShare::WakeAll() {
    turn_.Wake();
    if (std::shared_ptr<CReportChannel> reports = Reports()) reports->Wake();
}

}  // namespace kelvo
