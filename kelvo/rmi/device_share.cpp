#include "kelvo/rmi/device_share.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <new>
#include <utility>

#include "kelvo/hid/report.h"
#include "kelvo/log/line.h"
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

void ForgetTheParentsShares();

// Never destroyed (device objects may go during static teardown), in the
// library's own storage: an unloaded library leaves nothing behind.
ShareRegistry& Shares() {
    static platform::Immortal<ShareRegistry> registry;
    static EmptiedAtUnload emptied{registry.get()};
    static const bool forkHandled = pthread_atfork(nullptr, nullptr, &ForgetTheParentsShares) == 0;
    (void)forkHandled;
    return registry.get();
}

// In a child forked from a process with devices open: their shares belong to
// the parent's connections and threads, which the child does not have, so they
// are kept untouched (never closed, never joined), and the child's own objects
// start shares of their own, as another process's would. The child runs on one
// thread here; a lock a parent thread held at the fork is made anew.
void ForgetTheParentsShares() {
    ShareRegistry& registry = Shares();
    new std::map<std::string, std::shared_ptr<DeviceShare>>(std::move(registry.byDevice));
    registry.byDevice.clear();
    new (&registry.lock) std::mutex();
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
    // Out of step it stays, whatever its catch-ups could tell: the next object
    // opened must get back in step before it takes a report as its own.
    if (left->owed_.InStep()) {
        auto it = registry.byDevice.find(left->device_);
        if (it != registry.byDevice.end() && it->second == left) registry.byDevice.erase(it);
    }
}

size_t DeviceShare::Entries() {
    ShareRegistry& registry = Shares();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.byDevice.size();
}

namespace {

std::atomic<unsigned> failingFeedStarts{0};

}  // namespace

void DeviceShare::FailFeedStartsForTesting(unsigned times) {
    failingFeedStarts = times;
}

bool DeviceShare::FeedHearsLocked() const {
    if (feeder_ == nullptr) return false;
    // The module left this connection: what it sends now, from wherever it came
    // back, reaches only connections opened since.
    if (feeder_->DeviceGone()) return false;
    if (keptReader_ != nullptr) return keptReader_->IsRunning() && !keptReader_->DeviceLost();
    return true;
}

bool DeviceShare::StartKeptLocked() {
    unsigned failing = failingFeedStarts.load();
    while (failing != 0 && !failingFeedStarts.compare_exchange_weak(failing, failing - 1)) {
    }
    if (failing == 0 && keptReader_->Start() == EHidStatus::kSuccess) return true;
    WriteLogLine("[DeviceShare] The reading thread of the kept feed of %s could not start; the next read tries again",
                 device_.c_str());
    return false;
}

std::shared_ptr<CReportChannel> DeviceShare::Opening(const CHIDConnection* connection) {
    std::unique_ptr<CAsyncHIDReader> lostReader;
    std::unique_ptr<CHIDConnection> lost;
    std::shared_ptr<CReportChannel> deaf;
    std::shared_ptr<CReportChannel> channel;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        ++open_;
        if (feeder_ != nullptr && !FeedHearsLocked()) {
            // The feed hears nothing any more: this connection feeds. It hears
            // only what the module sends from now on, which the old feed never
            // will, so nothing is heard twice.
            WriteLogLine("[DeviceShare] The connection feeding %s hears nothing any more; a new one feeds",
                         device_.c_str());
            lostReader = std::move(keptReader_);
            lost = std::move(kept_);
            deaf = std::move(reports_);
            feeder_ = nullptr;
        }
        if (feeder_ == nullptr) {
            feeder_ = connection;
            reports_ = std::make_shared<CReportChannel>(kReadDataReportId, nullptr, nullptr);
            channel = reports_;
        }
    }
    // A read waiting on the old feed would wait for nothing.
    if (deaf != nullptr) deaf->EndTakes();
    if (lostReader != nullptr) lostReader->Stop();
    lostReader.reset();
    if (lost != nullptr) lost->Close();
    lost.reset();
    if (channel != nullptr) return channel;
    // Another connection feeds: this one's copies of the reports go.
    return std::make_shared<CReportChannel>(kReadDataReportId, nullptr, nullptr, CReportChannel::kDiscard);
}

void DeviceShare::Closing(const CHIDConnection* connection, std::unique_ptr<CAsyncHIDReader> reader,
                          std::unique_ptr<CHIDConnection> owned) {
    bool keep = false;
    std::unique_ptr<CAsyncHIDReader> keptReader;
    std::unique_ptr<CHIDConnection> kept;
    std::shared_ptr<CReportChannel> reports;
    std::shared_ptr<CReportChannel> deaf;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        if (open_ > 0) --open_;
        if (connection == feeder_) {
            // Only a connection that still hears the module is worth keeping.
            keep = open_ > 0 && owned != nullptr && !connection->DeviceGone();
            if (keep) {
                reports = reports_;
            } else {
                feeder_ = nullptr;
                deaf = std::move(reports_);
            }
        } else if (open_ == 0 && kept_ != nullptr) {
            keptReader = std::move(keptReader_);
            kept = std::move(kept_);
            feeder_ = nullptr;
            deaf = std::move(reports_);
        }
    }
    // A read of another object waiting on a feed that ends would wait for nothing.
    if (deaf != nullptr) deaf->EndTakes();
    // Outside the lock: stopping waits for the reader's callbacks.
    if (reader != nullptr) reader->Stop();
    reader.reset();
    if (keptReader != nullptr) keptReader->Stop();
    keptReader.reset();
    if (kept != nullptr) kept->Close();
    kept.reset();
    if (!keep) {
        if (owned != nullptr) owned->Close();
        return;
    }
    // The same connection goes on feeding: what it read stays in its file until
    // the new reader takes it, so nothing is heard twice and nothing is missed.
    // Its object is done with the device: the device mutex goes as on a close.
    owned->ReleaseDeviceMutex();
    auto feed = std::make_unique<CAsyncHIDReader>(owned.get());
    feed->AddChannel(reports);
    // Every other report (attention, touch) is no one's here.
    feed->AddChannel(0, nullptr, nullptr, CReportChannel::kDiscard);
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        if (open_ > 0 && feeder_ == connection) {
            keptReader_ = std::move(feed);
            kept_ = std::move(owned);
            // Should it not start, the connection stays all the same: what the
            // module sends waits in it for the next read, which tries again.
            StartKeptLocked();
            return;
        }
        // Everyone else went meanwhile: no feed.
        if (feeder_ == connection) {
            feeder_ = nullptr;
            reports_.reset();
        }
    }
    feed.reset();
    owned->Close();
}

std::shared_ptr<CReportChannel> DeviceShare::Reports() {
    std::lock_guard<std::mutex> guard(feedLock_);
    if (keptReader_ != nullptr && !keptReader_->IsRunning() && !StartKeptLocked()) return nullptr;
    return reports_;
}

void DeviceShare::WakeAll() {
    turn_.Wake();
    std::shared_ptr<CReportChannel> reports;
    {
        std::lock_guard<std::mutex> guard(feedLock_);
        reports = reports_;
    }
    if (reports != nullptr) reports->Wake();
}

}  // namespace kelvo
