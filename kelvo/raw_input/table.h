#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "kelvo/hid/device_record.h"
#include "kelvo/hid/status.h"
#include "kelvo/raw_input/device.h"
#include "kelvo/raw_input/record.h"

// The raw-input part of a handle: the table of its module's finger and pen
// collections and the client's raw-input callback. The handle owns one and
// forwards the HID_ calls to it:
//   binding and reopen:      Initialize(descriptor)
//   HID mode 0:              OpenAll(timeout)   (other modes, PowerOff: CloseAll())
//   destruction:             the table's destructor
namespace kelvo {

class CHIDTplxDeviceDescriptor;

// One collection of the table.
struct RawInputEntry {
    uint16_t collectionKey = 0;  // top-level usage: 4 finger, 2 pen
    uint8_t reportId = 0;        // 1 finger, 5 pen
    std::unique_ptr<CHIDDeviceRecord> record;
    IRawInputDevice* device = nullptr;  // owned by the raw-input registry
};

class CRawInputTable {
  public:
    CRawInputTable();
    // Closes and releases every device; no callback runs after it returns.
    ~CRawInputTable();
    CRawInputTable(const CRawInputTable&) = delete;
    CRawInputTable& operator=(const CRawInputTable&) = delete;

    // InitializeRawInputDevices: releases the old entries and builds the new
    // ones from the descriptor's finger (4, report 1) and pen (2, report 5)
    // collections, in that order. The devices are created closed. A null
    // descriptor leaves the table empty.
    void Initialize(const CHIDTplxDeviceDescriptor* descriptor);
    // Releases every entry.
    void Clear();
    size_t Count() const;

    // HID mode 0: for every device that is not open, adds the handle's raw
    // report listener for the entry's report ID, then opens it. Every device
    // is tried; the first failure is returned.
    EHidStatus OpenAll(uint32_t timeoutMs);
    // Any other mode, PowerOff, reopen and failures: closes every device and
    // withdraws the handle's listener.
    void CloseAll();

    // HID_RegisterRawInputCallback: replaces any earlier pair; true.
    bool RegisterCallback(void* context, RawInputCallback callback);
    // HID_UnregisterRawInputCallback: false unless the context is the stored
    // one. After it returns the callback is not running (unless it is the caller).
    bool UnregisterCallback(void* context);
    // HID_GetParsedRawReportData: false for a null record or out value, a report
    // length of 1 or less, a report longer than the collection's input report,
    // or a record usage ([2..3]) that is no entry's key.
    bool GetParsedRawReportData(const uint8_t* record, uint16_t usagePage, uint16_t usage,
                                uint16_t linkUsagePage, uint16_t linkUsage, uint32_t collectionIndex,
                                bool asFlag, uint32_t* value);
    // HID_GetCollectionCount: false when no entry has the key.
    bool GetCollectionCount(uint16_t collectionKey, uint16_t usagePage, uint16_t usage, uint32_t* count);
    // HID_GetInputUsageValueCaps: true when the device answered 60000.
    bool GetInputUsageValueCaps(uint16_t collectionKey, uint16_t usagePage, uint16_t usage,
                                uint16_t linkUsagePage, uint16_t linkUsage, uint32_t collectionIndex,
                                uint32_t propertyId, int32_t* value);

    // For tests and diagnostics: the device of a key, or null.
    IRawInputDevice* Device(uint16_t collectionKey) const;

  private:
    struct CallbackSlot;

    // The handle's raw report listener (inputReportCallbackFunction).
    static void OnRawReport(void* context, const uint8_t* record, uint32_t recordLength);
    static void ReleaseEntries(std::vector<RawInputEntry>& entries);

    // Rebuilding (Initialize, Clear) runs one at a time and takes
    // entriesMutex_ exclusively only to swap the entries; OpenAll, CloseAll and
    // the HID_ calls, which may come from inside a callback, take it shared.
    std::mutex controlMutex_;
    mutable std::shared_mutex entriesMutex_;
    std::vector<RawInputEntry> entries_;
    const std::shared_ptr<CallbackSlot> callback_;
};

}  // namespace kelvo
