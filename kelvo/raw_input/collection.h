#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kelvo/raw_input/connection.h"
#include "kelvo/raw_input/device.h"
#include "kelvo/raw_input/reader.h"

// The raw-input device of one digitizer collection.
namespace kelvo {

class CRawInputDevice : public IRawInputDevice {
  public:
    CRawInputDevice();
    ~CRawInputDevice() override;
    CRawInputDevice(const CRawInputDevice&) = delete;
    CRawInputDevice& operator=(const CRawInputDevice&) = delete;

    EHidStatus Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) override;
    void Close() override;
    // On failure the device is left closed with everything released.
    EHidStatus Reopen(uint32_t timeoutMs) override;
    bool IsOpen() const override;
    EHidStatus AddReportListener(void* context, uint8_t reportId, RawInputCallback callback) override;
    EHidStatus RemoveReportListener(void* context, uint8_t reportId) override;
    uint32_t InputReportLength() const override;
    EHidStatus GetUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                             uint32_t collectionIndex, const uint8_t* record, uint32_t reportLength,
                             uint32_t* value) override;
    EHidStatus GetUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                  uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                  uint32_t reportLength, uint8_t* buffer, uint32_t bufferLength) override;
    EHidStatus IsUsageSet(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                          uint32_t collectionIndex, const uint8_t* record, uint32_t reportLength,
                          bool* set) override;
    EHidStatus GetInputValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                         uint16_t linkUsage, uint32_t collectionIndex, uint32_t propertyId,
                                         int32_t* value) override;
    uint32_t FeatureReportLength() const override;
    EHidStatus GetFeature(uint8_t* record, uint32_t length) override;
    EHidStatus GetFeatureUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                    uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                    uint32_t reportLength, uint32_t* value) override;
    EHidStatus GetFeatureUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                         uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                         uint32_t reportLength, uint8_t* buffer,
                                         uint32_t bufferLength) override;
    EHidStatus GetFeatureValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                           uint16_t linkUsage, uint32_t collectionIndex, uint32_t propertyId,
                                           int32_t* value) override;
    EHidStatus GetCollectionCount(uint16_t usagePage, uint16_t usage, uint32_t* count) override;

  private:
    struct Listener {
        void* context;
        uint8_t reportId;
        RawInputCallback callback;
    };

    // Opens a connection on the path and a started reader with a channel per
    // listened report ID; on success both are stored.
    EHidStatus OpenOn(const std::string& path, bool queryOnly, uint32_t timeoutMs);
    // The report of a record, after checking it against the collection: a
    // report longer than `limit` (the collection's report length) is refused.
    static EHidStatus ReportOf(const uint8_t* record, uint32_t reportLength, uint32_t limit,
                               const uint8_t** report);
    // The listener dispatcher (on a channel's dispatch thread).
    static void OnRecord(void* context, const uint8_t* record, uint32_t length);

    // Guards the open state and every use of the connection.
    mutable std::mutex deviceLock_;
    std::string devicePath_;
    uint32_t inputReportLength_ = 0;
    uint32_t outputReportLength_ = 0;
    uint32_t featureReportLength_ = 0;
    std::unique_ptr<CRawInputReader> reader_;
    std::unique_ptr<CRawInputConnection> connection_;

    mutable std::mutex listenersMutex_;
    std::vector<Listener> listeners_;
};

}  // namespace kelvo
