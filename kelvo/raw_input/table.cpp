/*
 * Keeps one raw-input device for each finger or pen collection found in a descriptor and passes
 * their reports to a single client callback. Initialize builds the entries, OpenAll attaches
 * OnRawReport to each closed device and opens it, and reports then reach the client through the
 * shared callback slot. The parsing and capability calls find the entry by its collection key and
 * let its device answer. Entries are swapped under the exclusive lock but released after it, since
 * releasing waits for callbacks that may themselves want the shared lock.
 */
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

#include "kelvo/enumeration/descriptor.h"
#include "kelvo/raw_input/table.h"

namespace kelvo {

// The client's raw-input callback. Shared with the dispatch threads, which keep
// it alive across a callback that destroys the handle.
struct CRawInputTable::CallbackSlot : std::enable_shared_from_this<CallbackSlot> {
    // Guards the other members; it is not held while the client's callback runs, so the callback
    // may register or unregister.
    std::mutex mutex;
    std::condition_variable idle;
    RawInputCallback callback = nullptr;
    void* context = nullptr;
    // Threads inside the callback right now.
    std::vector<std::thread::id> calling;
};

CRawInputTable::CRawInputTable() : callback_(std::make_shared<CallbackSlot>()) {}

// Clear runs while callback_ still holds the slot, whose bare address the devices' listeners carry
// as their context.
CRawInputTable::~CRawInputTable() {
    Clear();
}

void CRawInputTable::ReleaseEntries(std::vector<RawInputEntry>& entries) {
    // Deleting a device waits for its channel threads, so no listener call
    // into this table is left running afterwards.
    for (RawInputEntry& entry : entries) ReleaseRawInputDevice(entry.device);
    entries.clear();
}

void CRawInputTable::Initialize(const CHIDTplxDeviceDescriptor* descriptor) {
    std::lock_guard<std::mutex> control(controlMutex_);
    // Built without entriesMutex_, so other calls keep using the old entries until the swap.
    std::vector<RawInputEntry> fresh;
    if (descriptor != nullptr) {
        const struct {
            uint16_t key;
            uint8_t reportId;
        } kCollections[] = {{kRawInputFingerKey, kRawInputFingerReportId},
                            {kRawInputPenKey, kRawInputPenReportId}};
        for (const auto& collection : kCollections) {
            const CHIDDeviceRecord* record = descriptor->Collection(collection.key);
            // A module without this collection just gets no entry, so a pen-less one ends up with
            // the finger entry alone.
            if (record == nullptr) continue;
            RawInputEntry entry;
            entry.collectionKey = collection.key;
            entry.reportId = collection.reportId;
            // The entry owns a copy, so a later OpenAll does not depend on the descriptor still
            // existing.
            entry.record = std::make_unique<CHIDDeviceRecord>(*record);
            entry.device = CreateRawInputDevice();
            fresh.push_back(std::move(entry));
        }
    }
    {
        std::unique_lock<std::shared_mutex> lock(entriesMutex_);
        entries_.swap(fresh);
    }
    // After the swap this holds the old entries. They are released outside entriesMutex_ because
    // the release waits for channel threads, and a callback on one of them may be asking for the
    // shared lock.
    ReleaseEntries(fresh);
}

void CRawInputTable::Clear() {
    std::lock_guard<std::mutex> control(controlMutex_);
    std::vector<RawInputEntry> old;
    {
        std::unique_lock<std::shared_mutex> lock(entriesMutex_);
        entries_.swap(old);
    }
    ReleaseEntries(old);
}

size_t CRawInputTable::Count() const {
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    return entries_.size();
}

// The pointer is not protected once the lock is dropped: a later Initialize or Clear releases the
// device behind it.
IRawInputDevice* CRawInputTable::Device(uint16_t collectionKey) const {
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    for (const RawInputEntry& entry : entries_) {
        if (entry.collectionKey == collectionKey) return entry.device;
    }
    return nullptr;
}

EHidStatus CRawInputTable::OpenAll(uint32_t timeoutMs) {
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    EHidStatus first = EHidStatus::kSuccess;
    for (RawInputEntry& entry : entries_) {
        // An open device already has its listener, so a repeated call only retries the closed
        // ones.
        if (entry.device->IsOpen()) continue;
        entry.device->AddReportListener(callback_.get(), entry.reportId, &CRawInputTable::OnRawReport);
        EHidStatus status = entry.device->Open(entry.record.get(), timeoutMs);
        // If the finger device fails and the pen device opens, the finger's status is returned and
        // the pen stays open; nothing is rolled back here.
        if (status != EHidStatus::kSuccess && first == EHidStatus::kSuccess) first = status;
    }
    return first;
}

void CRawInputTable::CloseAll() {
    // Safe from inside a raw-input callback: closing never waits for the
    // calling thread, and only the structural changes take the control lock.
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    for (RawInputEntry& entry : entries_) {
        // Closed first, so the listener can be withdrawn.
        entry.device->Close();
        entry.device->RemoveReportListener(callback_.get(), entry.reportId);
    }
}

// Does not wait, unlike UnregisterCallback: a call already under way may still be using the
// earlier pair after this returns.
bool CRawInputTable::RegisterCallback(void* context, RawInputCallback callback) {
    std::lock_guard<std::mutex> lock(callback_->mutex);
    callback_->callback = callback;
    callback_->context = context;
    return true;
}

bool CRawInputTable::UnregisterCallback(void* context) {
    std::unique_lock<std::mutex> lock(callback_->mutex);
    if (context != callback_->context) return false;
    // Cleared before the wait, so a report arriving meanwhile finds no callback and the set of
    // running calls can only shrink.
    callback_->callback = nullptr;
    callback_->context = nullptr;
    // A call in progress on another thread ends before this returns.
    const std::thread::id self = std::this_thread::get_id();
    // The caller's own entries are ignored, or unregistering from inside the callback would wait
    // for itself. With threads A and B in the callback and B calling this, it waits until A has
    // left; with nobody inside it passes at once.
    callback_->idle.wait(lock, [&] {
        return std::all_of(callback_->calling.begin(), callback_->calling.end(),
                           [&](const std::thread::id& id) { return id == self; });
    });
    return true;
}

void CRawInputTable::OnRawReport(void* context, const uint8_t* record, uint32_t recordLength) {
    // Takes a share of the slot, since the callback may destroy the table and the lines after the
    // call still use the slot's mutex and list.
    std::shared_ptr<CallbackSlot> slot = static_cast<CallbackSlot*>(context)->shared_from_this();
    std::unique_lock<std::mutex> lock(slot->mutex);
    RawInputCallback callback = slot->callback;
    void* clientContext = slot->context;
    if (callback == nullptr) return;
    const std::thread::id self = std::this_thread::get_id();
    // Entered under the same lock that read the callback; unlocking first would let
    // UnregisterCallback see nobody inside and return just before the call starts.
    slot->calling.push_back(self);
    lock.unlock();
    callback(clientContext, record, recordLength);
    lock.lock();
    // Removes one entry for this thread, then wakes any UnregisterCallback so that it checks the
    // list again.
    slot->calling.erase(std::find(slot->calling.begin(), slot->calling.end(), self));
    slot->idle.notify_all();
}

// The record's header picks the device, while the usage arguments name the field to read within
// its report. The out value is written by this method only in the flag case, as 1 or 0, and only
// on success.
bool CRawInputTable::GetParsedRawReportData(const uint8_t* record, uint16_t usagePage, uint16_t usage,
                                            uint16_t linkUsagePage, uint16_t linkUsage,
                                            uint32_t collectionIndex, bool asFlag, uint32_t* value) {
    if (record == nullptr || value == nullptr) return false;
    RawReportHeader header;
    // Copied rather than cast, because a byte pointer from the client need not be aligned for the
    // header's 32-bit length.
    std::memcpy(&header, record, sizeof(header));
    // A length of 1 is the report ID alone, with no data to parse.
    if (header.reportLength <= 1) return false;
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    auto entry = std::find_if(entries_.begin(), entries_.end(),
                              [&](const RawInputEntry& e) { return e.collectionKey == header.usage; });
    if (entry == entries_.end()) return false;
    // The device refuses a report longer than its collection's input report,
    // so nothing is read past what a real report of it could hold.
    if (asFlag) {
        bool set = false;
        EHidStatus status = entry->device->IsUsageSet(usagePage, usage, linkUsagePage, linkUsage,
                                                      collectionIndex, record, header.reportLength, &set);
        if (status != EHidStatus::kSuccess) return false;
        *value = set ? 1 : 0;
        return true;
    }
    return entry->device->GetUsageValue(usagePage, usage, linkUsagePage, linkUsage, collectionIndex, record,
                                        header.reportLength, value) == EHidStatus::kSuccess;
}

bool CRawInputTable::GetCollectionCount(uint16_t collectionKey, uint16_t usagePage, uint16_t usage,
                                        uint32_t* count) {
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    for (RawInputEntry& entry : entries_) {
        if (entry.collectionKey != collectionKey) continue;
        // The first entry with the key decides, so false can mean either no such collection or a
        // refusal by its device.
        return entry.device->GetCollectionCount(usagePage, usage, count) == EHidStatus::kSuccess;
    }
    return false;
}

// Runs under the shared lock for the whole device call, so Initialize or Clear cannot swap out and
// release the device halfway through.
bool CRawInputTable::GetInputUsageValueCaps(uint16_t collectionKey, uint16_t usagePage, uint16_t usage,
                                            uint16_t linkUsagePage, uint16_t linkUsage,
                                            uint32_t collectionIndex, uint32_t propertyId, int32_t* value) {
    std::shared_lock<std::shared_mutex> lock(entriesMutex_);
    for (RawInputEntry& entry : entries_) {
        if (entry.collectionKey != collectionKey) continue;
        return entry.device->GetInputValueCapsProperty(usagePage, usage, linkUsagePage, linkUsage,
                                                       collectionIndex, propertyId,
                                                       value) == EHidStatus::kSuccess;
    }
    return false;
}

}  // namespace kelvo
