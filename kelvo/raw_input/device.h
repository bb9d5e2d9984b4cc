#pragma once

#include <cstdint>

#include "kelvo/hid/device_record.h"
#include "kelvo/hid/status.h"
#include "kelvo/raw_input/record.h"

// One digitizer collection (finger or pen) of a module, listened to through the
// process's raw-input event reader. Slot order is fixed. Every status call on a
// device that is not open gives 60013.
namespace kelvo {

class IRawInputDevice {
  public:
    // Closes.
    virtual ~IRawInputDevice() = default;
    // Opens the collection for listening (query-only, no device lock taken) and
    // starts delivering reports to the listeners added before.
    virtual EHidStatus Open(const CHIDDeviceRecord* record, uint32_t timeoutMs) = 0;
    // Safe from inside a listener callback. Listeners stay registered.
    virtual void Close() = 0;
    // Opens the connection again with read and write access.
    virtual EHidStatus Reopen(uint32_t timeoutMs) = 0;
    virtual bool IsOpen() const = 0;
    // Only while closed (60019 while open). An entry with the same context and
    // report ID takes the new callback. Report ID 0 listens to every report.
    virtual EHidStatus AddReportListener(void* context, uint8_t reportId, RawInputCallback callback) = 0;
    // Only while closed (60019 while open); 60011 when there is no such entry.
    virtual EHidStatus RemoveReportListener(void* context, uint8_t reportId) = 0;
    virtual uint32_t InputReportLength() const = 0;
    // Values out of a raw report record. `reportLength` is the record's report
    // length; a report longer than the collection's input report gives 60012,
    // and nothing is read past min(reportLength, input report length).
    virtual EHidStatus GetUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                     uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                     uint32_t reportLength, uint32_t* value) = 0;
    virtual EHidStatus GetUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                          uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                          uint32_t reportLength, uint8_t* buffer, uint32_t bufferLength) = 0;
    virtual EHidStatus IsUsageSet(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                  uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* record,
                                  uint32_t reportLength, bool* set) = 0;
    // Property ids as the connection's value caps properties (0-9).
    virtual EHidStatus GetInputValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                 uint16_t linkUsage, uint32_t collectionIndex,
                                                 uint32_t propertyId, int32_t* value) = 0;
    virtual uint32_t FeatureReportLength() const = 0;
    // Feature report into a raw report record ([8] is the report ID); `length`
    // is the whole record's length. Under the device lock.
    virtual EHidStatus GetFeature(uint8_t* record, uint32_t length) = 0;
    virtual EHidStatus GetFeatureUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                            uint16_t linkUsage, uint32_t collectionIndex,
                                            const uint8_t* record, uint32_t reportLength,
                                            uint32_t* value) = 0;
    virtual EHidStatus GetFeatureUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                 uint16_t linkUsage, uint32_t collectionIndex,
                                                 const uint8_t* record, uint32_t reportLength,
                                                 uint8_t* buffer, uint32_t bufferLength) = 0;
    virtual EHidStatus GetFeatureValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                                   uint16_t linkUsage, uint32_t collectionIndex,
                                                   uint32_t propertyId, int32_t* value) = 0;
    // Link collections with the usage page and usage.
    virtual EHidStatus GetCollectionCount(uint16_t usagePage, uint16_t usage, uint32_t* count) = 0;
};

// The raw-input registry: owns every raw-input device, under the device
// registry's lock. Creates a closed device.
IRawInputDevice* CreateRawInputDevice();
// Deletes the device (closing it); a pointer not in the registry is ignored.
void ReleaseRawInputDevice(IRawInputDevice* device);
// Library teardown.
void ReleaseAllRawInputDevices();
size_t RegisteredRawInputDeviceCount();

}  // namespace kelvo
