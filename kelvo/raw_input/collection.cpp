/*
 * Keeps the process's raw-input devices in a registry and implements one device, which joins a
 * connection, a reader and a list of listeners. Callers create a device, add listeners while it is
 * closed, then open it. Opening builds a connection on the path, gives a reader one channel per
 * listened report ID, and starts it. Records then arrive at a static dispatcher, which copies the
 * matching listeners and calls them. The value getters decode such records through the connection
 * under the device mutex, so they fail while nothing is open. The device mutex and the listeners
 * mutex are never held together here.
 */
#include "kelvo/raw_input/collection.h"

#include <algorithm>
#include <map>
#include <utility>

#include "kelvo/rmi/device_factory.h"
#include "kelvo/raw_input/record.h"

namespace kelvo {

namespace {

using RawRegistry = std::map<IRawInputDevice*, std::unique_ptr<IRawInputDevice>>;

// Never destroyed by static teardown; the library's unload releases it.
RawRegistry& RawInputRegistry() {
    static RawRegistry* registry = new RawRegistry();
    return *registry;
}

}  // namespace

IRawInputDevice* CreateRawInputDevice() {
    auto created = std::make_unique<CRawInputDevice>();
    // Taken before the move below, after which `created` is null.
    IRawInputDevice* raw = created.get();
    std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
    RawInputRegistry().emplace(raw, std::move(created));
    return raw;
}

// Takes ownership out of the map under the lock and deletes after it. Of two threads releasing the
// same device, the second finds no entry and returns.
void ReleaseRawInputDevice(IRawInputDevice* device) {
    if (device == nullptr) return;
    // Declared outside the locked block so that the device outlives the lock.
    std::unique_ptr<IRawInputDevice> owned;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
        auto it = RawInputRegistry().find(device);
        if (it == RawInputRegistry().end()) return;
        owned = std::move(it->second);
        RawInputRegistry().erase(it);
    }
    // Deleting waits for the device's callbacks, so it happens outside the lock.
    owned.reset();
}

// Empties the registry in one locked step, then deletes the devices with the lock free, for the
// same reason as the single release.
void ReleaseAllRawInputDevices() {
    std::vector<std::unique_ptr<IRawInputDevice>> devices;
    {
        std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
        // Moving leaves null owners behind in the map, so the clear that follows destroys no
        // device under the lock.
        for (auto& [raw, owned] : RawInputRegistry()) devices.push_back(std::move(owned));
        RawInputRegistry().clear();
    }
    devices.clear();
}

size_t RegisteredRawInputDeviceCount() {
    std::lock_guard<std::recursive_mutex> lock(DeviceRegistryLock());
    return RawInputRegistry().size();
}

CRawInputDevice::CRawInputDevice() = default;

// Closing here stops the reader while the listeners and mutexes that its callbacks use still
// exist.
CRawInputDevice::~CRawInputDevice() {
    Close();
}

bool CRawInputDevice::IsOpen() const {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return connection_ != nullptr;
}

EHidStatus CRawInputDevice::Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) {
    if (record == nullptr) return EHidStatus::kInvalidArgument;
    // Copied before closing, so nothing after this line reads the caller's record.
    const std::string path = record->devicePath;
    Close();
    // Listening only: no access rights asked for and no device lock taken, so
    // the vendor collection's owner is never kept out.
    return OpenOn(path, true, timeoutMs);
}

// Works from the stored path instead of a device record, so it needs a device that is open now.
// Close keeps `devicePath_`, but the open check stops a closed device from using that old value.
EHidStatus CRawInputDevice::Reopen(uint32_t timeoutMs) {
    std::string path;
    {
        // The lock ends with this block because Close takes the same non-recursive mutex and would
        // deadlock under it.
        std::lock_guard<std::mutex> lock(deviceLock_);
        if (connection_ == nullptr) return EHidStatus::kNotOpen;
        path = devicePath_;
    }
    Close();
    return OpenOn(path, false, timeoutMs);
}

// Builds everything in locals and stores it only once the reader has started, so a failure leaves
// the members as they were and the locals clean up after themselves.
EHidStatus CRawInputDevice::OpenOn(const std::string& path, bool queryOnly, uint32_t timeoutMs) {
    auto connection = std::make_unique<CRawInputConnection>();
    EHidStatus status = connection->Open(path, queryOnly, timeoutMs);
    if (status != EHidStatus::kSuccess) return status;
    // The reader holds a bare pointer to the connection. Being declared later, it is destroyed
    // first on an early return, before the connection it points to. Its constructor reports
    // failure through `status`.
    auto reader = std::make_unique<CRawInputReader>(connection.get(), &status);
    if (status != EHidStatus::kSuccess) return status;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        for (const Listener& listener : listeners_) {
            // Several listeners may share a report ID, and one channel serves them all. Listeners
            // for IDs 1, 1 and 2 give two channels, and the dispatcher fans a record out to both
            // listeners of ID 1.
            if (!reader->HasChannel(listener.reportId)) {
                reader->AddChannel(listener.reportId, this, &CRawInputDevice::OnRecord);
            }
        }
    }
    status = reader->Start();
    if (status != EHidStatus::kSuccess) return status;

    std::unique_ptr<CRawInputReader> oldReader;
    std::unique_ptr<CRawInputConnection> oldConnection;
    {
        // Only pointers and lengths change hands under the lock. The displaced pair is destroyed
        // after it, since stopping a reader can wait for callbacks that need this mutex.
        std::lock_guard<std::mutex> lock(deviceLock_);
        // Another thread may have opened meanwhile; the last open wins.
        oldReader = std::move(reader_);
        oldConnection = std::move(connection_);
        devicePath_ = path;
        // The lengths are read before `connection` is moved into its member and becomes null.
        inputReportLength_ = connection->InputReportByteLength();
        outputReportLength_ = connection->OutputReportByteLength();
        featureReportLength_ = connection->FeatureReportByteLength();
        reader_ = std::move(reader);
        connection_ = std::move(connection);
    }
    // Same order as in Close: the old reader must stop before the connection it reads from goes
    // away.
    oldReader.reset();
    oldConnection.reset();
    return EHidStatus::kSuccess;
}

// May be called repeatedly: on a closed device both pointers are already null and the resets do
// nothing.
void CRawInputDevice::Close() {
    std::unique_ptr<CRawInputReader> reader;
    std::unique_ptr<CRawInputConnection> connection;
    {
        std::lock_guard<std::mutex> lock(deviceLock_);
        reader = std::move(reader_);
        connection = std::move(connection_);
        // Zero lengths are what the length getters give while closed.
        inputReportLength_ = 0;
        outputReportLength_ = 0;
        featureReportLength_ = 0;
    }
    // Outside the lock: stopping waits for the channel threads, whose
    // callbacks may call into this device. The reader goes first, so nothing
    // reads the view when it closes.
    reader.reset();
    connection.reset();
}

EHidStatus CRawInputDevice::AddReportListener(void* context, uint8_t reportId, RawInputCallback callback) {
    // Channels are set up only while opening, so an ID added to an open device would have no
    // channel until the next open.
    if (IsOpen()) return EHidStatus::kListenerChangeRefused;
    std::lock_guard<std::mutex> lock(listenersMutex_);
    for (Listener& listener : listeners_) {
        // Context and report ID together form the key. The same context may listen to IDs 1 and 2
        // as two entries, while a second add for ID 1 only replaces its callback.
        if (listener.context == context && listener.reportId == reportId) {
            listener.callback = callback;
            return EHidStatus::kSuccess;
        }
    }
    listeners_.push_back({context, reportId, callback});
    return EHidStatus::kSuccess;
}

EHidStatus CRawInputDevice::RemoveReportListener(void* context, uint8_t reportId) {
    if (IsOpen()) return EHidStatus::kListenerChangeRefused;
    std::lock_guard<std::mutex> lock(listenersMutex_);
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& listener) {
        return listener.context == context && listener.reportId == reportId;
    });
    if (it == listeners_.end()) return EHidStatus::kNoSuchListener;
    listeners_.erase(it);
    return EHidStatus::kSuccess;
}

// Runs for each record a channel delivers, with the device as context. It selects the listeners
// under the lock and calls them after releasing it.
void CRawInputDevice::OnRecord(void* context, const uint8_t* record, uint32_t length) {
    // A record needs at least one byte after the header, the report ID. With the 8-byte header, a
    // length of 8 is dropped and 9 is the shortest accepted.
    if (length <= kRawReportHeaderSize) return;
    auto* device = static_cast<CRawInputDevice*>(context);
    const uint8_t reportId = record[kRawReportHeaderSize];
    // A copy lets the mutex go before the calls. A callback that closes the device and then
    // changes its listeners would otherwise block on a mutex its own thread holds.
    std::vector<Listener> targets;
    {
        std::lock_guard<std::mutex> lock(device->listenersMutex_);
        for (const Listener& listener : device->listeners_) {
            // ID 0 matches every record: one with ID 5 goes to listeners for 5 and 0, but not to
            // those for 3. An entry with a null callback is stored but skipped here.
            if (listener.callback != nullptr && (listener.reportId == 0 || listener.reportId == reportId)) {
                targets.push_back(listener);
            }
        }
    }
    // Nothing of the device is touched from here on: a callback may close or
    // delete it.
    for (const Listener& listener : targets) listener.callback(listener.context, record, length);
}

uint32_t CRawInputDevice::InputReportLength() const {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return inputReportLength_;
}

uint32_t CRawInputDevice::FeatureReportLength() const {
    std::lock_guard<std::mutex> lock(deviceLock_);
    return featureReportLength_;
}

// `reportLength` counts the bytes after the header, report ID included. With a limit of 64,
// lengths 1 to 64 pass, while 0 and 65 are refused and `*report` stays unset. The caller must
// still supply a buffer holding the header plus `reportLength` bytes, as its real size can't be
// checked here.
EHidStatus CRawInputDevice::ReportOf(const uint8_t* record, uint32_t reportLength, uint32_t limit,
                                     const uint8_t** report) {
    // The length comes from the caller's record: never read past what the
    // collection's reports can hold.
    if (record == nullptr || reportLength == 0 || reportLength > limit) return EHidStatus::kInvalidArgument;
    *report = record + kRawReportHeaderSize;
    return EHidStatus::kSuccess;
}

EHidStatus CRawInputDevice::GetUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                          uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                          uint32_t reportLength, uint32_t* value) {
    // Held through the decoding, so a Close on another thread can't destroy the connection in the
    // middle of it. The other getters rely on the same rule.
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const uint8_t* report = nullptr;
    // Checked against the input report length; the feature getters use the feature length instead,
    // as the two can differ.
    EHidStatus status = ReportOf(record, reportLength, inputReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->GetInputUsageValue(usagePage, usage, linkUsagePage, linkUsage, collectionIndex,
                                           report, reportLength, value);
}

EHidStatus CRawInputDevice::GetUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                               uint16_t linkUsage, uint32_t collectionIndex,
                                               const uint8_t* record, uint32_t reportLength, uint8_t* buffer,
                                               uint32_t bufferLength) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const uint8_t* report = nullptr;
    EHidStatus status = ReportOf(record, reportLength, inputReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->GetInputUsageValueArray(usagePage, usage, linkUsagePage, linkUsage, collectionIndex,
                                                report, reportLength, buffer, bufferLength);
}

// Asks the connection for the list of usages that are on in the report and searches it for
// `usage`. `*set` is written only on success.
EHidStatus CRawInputDevice::IsUsageSet(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                       uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                       uint32_t reportLength, bool* set) {
    if (set == nullptr) return EHidStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const uint8_t* report = nullptr;
    EHidStatus status = ReportOf(record, reportLength, inputReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    // At least one element, so `data()` points to real storage even when the connection gives a
    // maximum of 0.
    std::vector<uint16_t> usages(std::max<uint32_t>(1, connection_->MaxInputUsageListLength()));
    // Goes in as the capacity of the list and comes back as the number of usages found.
    uint32_t count = static_cast<uint32_t>(usages.size());
    status = connection_->GetInputUsages(usagePage, linkUsagePage, linkUsage, collectionIndex, report,
                                         reportLength, usages.data(), &count);
    if (status != EHidStatus::kSuccess) return status;
    // Keeps the search inside the vector whatever count comes back. Only that many entries are
    // searched: with room for 6 and 2 found, the other 4 are still zero and would wrongly match
    // usage 0.
    count = std::min<uint32_t>(count, static_cast<uint32_t>(usages.size()));
    *set = std::find(usages.begin(), usages.begin() + count, usage) != usages.begin() + count;
    return EHidStatus::kSuccess;
}

EHidStatus CRawInputDevice::GetInputValueCapsProperty(uint16_t usagePage, uint16_t usage,
                                                      uint16_t linkUsagePage, uint16_t linkUsage,
                                                      uint32_t collectionIndex, uint32_t propertyId,
                                                      int32_t* value) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    return connection_->GetInputValueCapsProperty(usagePage, usage, linkUsagePage, linkUsage, collectionIndex,
                                                  propertyId, value);
}

// The lock is held during the transfer, so other calls that need the connection, Close among them,
// wait until it ends.
EHidStatus CRawInputDevice::GetFeature(uint8_t* record, uint32_t length) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    if (record == nullptr || length <= kRawReportHeaderSize) return EHidStatus::kInvalidArgument;
    // The connection sees only the report: with the 8-byte header, a 72-byte record gives it 64
    // bytes starting at the report ID. The header bytes are not passed on.
    return connection_->GetFeature(record + kRawReportHeaderSize, length - kRawReportHeaderSize);
}

// `reportLength` leaves out the header, unlike the length given to GetFeature: a record fetched
// with 72 is decoded with 64.
EHidStatus CRawInputDevice::GetFeatureUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                 uint16_t linkUsage, uint32_t collectionIndex,
                                                 const uint8_t* record, uint32_t reportLength,
                                                 uint32_t* value) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const uint8_t* report = nullptr;
    EHidStatus status = ReportOf(record, reportLength, featureReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->GetFeatureUsageValue(usagePage, usage, linkUsagePage, linkUsage, collectionIndex,
                                             report, reportLength, value);
}

EHidStatus CRawInputDevice::GetFeatureUsageValueArray(uint16_t usagePage, uint16_t usage,
                                                      uint16_t linkUsagePage, uint16_t linkUsage,
                                                      uint32_t collectionIndex, const uint8_t* record,
                                                      uint32_t reportLength, uint8_t* buffer,
                                                      uint32_t bufferLength) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    const uint8_t* report = nullptr;
    EHidStatus status = ReportOf(record, reportLength, featureReportLength_, &report);
    if (status != EHidStatus::kSuccess) return status;
    return connection_->GetFeatureUsageValueArray(usagePage, usage, linkUsagePage, linkUsage, collectionIndex,
                                                  report, reportLength, buffer, bufferLength);
}

// Needs no record, so the open check is the only one made here; the connection judges the property
// ID and the usages.
EHidStatus CRawInputDevice::GetFeatureValueCapsProperty(uint16_t usagePage, uint16_t usage,
                                                        uint16_t linkUsagePage, uint16_t linkUsage,
                                                        uint32_t collectionIndex, uint32_t propertyId,
                                                        int32_t* value) {
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    return connection_->GetFeatureValueCapsProperty(usagePage, usage, linkUsagePage, linkUsage,
                                                    collectionIndex, propertyId, value);
}

// Counts through the connection's link collections, and leaves `*count` untouched when the device
// is closed.
EHidStatus CRawInputDevice::GetCollectionCount(uint16_t usagePage, uint16_t usage, uint32_t* count) {
    if (count == nullptr) return EHidStatus::kInvalidArgument;
    std::lock_guard<std::mutex> lock(deviceLock_);
    if (connection_ == nullptr) return EHidStatus::kNotOpen;
    *count = connection_->LinkCollectionNodeCount(usagePage, usage);
    return EHidStatus::kSuccess;
}

}  // namespace kelvo
