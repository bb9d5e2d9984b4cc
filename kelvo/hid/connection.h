#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvo/hid/device_mutex.h"
#include "kelvo/hid/status.h"
#include "platform/hid/device.h"

// One opened HID top-level collection: identity, capabilities, the device lock
// and the primitive report transfers with time-outs.
namespace kelvo {

// A time-out that never expires.
inline constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;

// The capabilities of one report kind.
struct CHIDReportTable {
    platform::HidReportKind kind = platform::HidReportKind::kInput;
    uint16_t valueCapsCount = 0;
    uint16_t reportLength = 0;
    uint16_t buttonCapsCount = 0;
    std::vector<platform::HidButtonCaps> buttonCaps;
    std::vector<platform::HidValueCaps> valueCaps;

    // True when any value or button caps record carries the ID.
    bool DeclaresReportId(uint8_t reportId) const;
};

// Value caps properties by id (slots 9 and 12).
enum class ValueCapsProperty : uint32_t {
    kUsagePage = 0,
    kLogicalMin = 1,
    kLogicalMax = 2,
    kPhysicalMin = 3,
    kPhysicalMax = 4,
    kUnitExponent = 5,
    kUnit = 6,
    kBitSize = 7,
    kReportId = 8,
    kReportCount = 9,
};

class CHIDConnection {
  public:
    // Opens through the library's backend (kelvo::CurrentHidBackend).
    CHIDConnection();
    explicit CHIDConnection(std::shared_ptr<platform::HidBackend> backend);
    virtual ~CHIDConnection();
    CHIDConnection(const CHIDConnection&) = delete;
    CHIDConnection& operator=(const CHIDConnection&) = delete;

    // Query-only opens take no device lock: inspecting a device must never keep
    // another process's exclusive open out. The time-out bounds the retries of a
    // failing open (kNoTimeLimit: retry until it opens).
    virtual EHidStatus Open(const std::string& path, bool queryOnly, uint32_t timeoutMs);
    // Releases the device lock when owned. Idempotent.
    virtual void Close();
    bool IsOpen() const { return node_ != nullptr; }

    const CHIDReportTable* InputReportTable() const;
    const CHIDReportTable* OutputReportTable() const;
    const CHIDReportTable* FeatureReportTable() const;

    // Usage getters over a report of this collection (the raw-input path). The
    // link collection usage 0 means the top-level collection.
    EHidStatus GetInputUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                  uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* report,
                                  uint32_t reportLength, uint32_t* value) const;
    EHidStatus GetInputUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                       uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* report,
                                       uint32_t reportLength, uint8_t* buffer, uint32_t bufferLength) const;
    EHidStatus GetInputUsages(uint16_t usagePage, uint16_t linkUsagePage, uint16_t linkUsage,
                              uint32_t collectionIndex, const uint8_t* report, uint32_t reportLength,
                              uint16_t* usages, uint32_t* usageCount) const;
    EHidStatus GetInputValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                         uint16_t linkUsage, uint32_t collectionIndex, uint32_t propertyId,
                                         int32_t* value) const;
    EHidStatus GetFeatureUsageValue(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                    uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* report,
                                    uint32_t reportLength, uint32_t* value) const;
    EHidStatus GetFeatureUsageValueArray(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                         uint16_t linkUsage, uint32_t collectionIndex, const uint8_t* report,
                                         uint32_t reportLength, uint8_t* buffer, uint32_t bufferLength) const;
    EHidStatus GetFeatureValueCapsProperty(uint16_t usagePage, uint16_t usage, uint16_t linkUsagePage,
                                           uint16_t linkUsage, uint32_t collectionIndex, uint32_t propertyId,
                                           int32_t* value) const;

    bool IsMakerDevice() const;
    bool IsRmiCapable() const;
    uint32_t TargetType() const;
    bool OwnsDeviceMutex() const { return ownsDeviceMutex_; }
    // Lets the device mutex go while the connection stays open (it only goes on
    // reading for others of this process; its owner is done with the device).
    void ReleaseDeviceMutex();

    // Feature reports: buffer[0] is the report ID.
    EHidStatus GetFeature(uint8_t* buffer, uint32_t length);
    EHidStatus SetFeature(const uint8_t* buffer, uint32_t length);
    // Output and input reports with a time-out (kNoTimeLimit: none). A report of an
    // ID declared shorter than the input length arrives zero-padded; one cut below
    // its declared length fails with 60009, what came of it left in the buffer
    // (zero-padded) and its length (ID byte counted) in `bytesRead`.
    EHidStatus SetOutputReport(const uint8_t* buffer, uint32_t length, uint32_t timeoutMs);
    EHidStatus GetInputReport(uint8_t* buffer, uint32_t length, uint32_t timeoutMs,
                              uint32_t* bytesRead = nullptr);

    uint16_t InputReportByteLength() const { return inputReportLength_; }
    uint16_t OutputReportByteLength() const { return outputReportLength_; }
    uint16_t FeatureReportByteLength() const { return featureReportLength_; }
    uint16_t LinkCollectionNodeCount(uint16_t usagePage, uint16_t usage) const;

    // True once a transfer found the device gone (unplugged); only a new Open
    // clears it.
    bool DeviceGone() const { return deviceGone_.load(); }

    const std::string& DevicePath() const { return devicePath_; }
    const std::string& Manufacturer() const { return manufacturer_; }
    const std::string& Product() const { return product_; }
    const std::string& SerialNumber() const { return serialNumber_; }
    // Whether the device gave a serial number string: without one SerialNumber()
    // holds a placeholder text, which a device could carry as its own string.
    bool HasSerialNumber() const { return hasSerialNumber_; }
    uint32_t VendorId() const { return vendorId_; }
    uint32_t ProductId() const { return productId_; }
    uint32_t VersionNumber() const { return versionNumber_; }
    uint16_t Usage() const { return usage_; }
    uint16_t UsagePage() const { return usagePage_; }
    uint16_t LinkCollectionNodes() const { return linkCollectionNodes_; }
    uint16_t InputValueCapsCount() const { return inputTable_.valueCapsCount; }
    uint16_t InputButtonCapsCount() const { return inputTable_.buttonCapsCount; }
    uint16_t OutputValueCapsCount() const { return outputTable_.valueCapsCount; }
    uint16_t OutputButtonCapsCount() const { return outputTable_.buttonCapsCount; }
    uint16_t FeatureValueCapsCount() const { return featureTable_.valueCapsCount; }
    uint16_t FeatureButtonCapsCount() const { return featureTable_.buttonCapsCount; }
    uint32_t MaxInputUsageListLength() const { return maxInputUsageListLength_; }
    bool ExtendedFeatureSupported() const { return extendedFeature_; }
    uint32_t ProductType() const { return productType_; }
    uint32_t PhysicalProtocol() const { return physicalProtocol_; }
    uint32_t FirmwareState() const { return firmwareState_; }
    uint32_t BusType() const { return busType_; }

  private:
    std::shared_ptr<platform::HidBackend> Backend() const;
    EHidStatus OpenDriverHandle(const std::string& path, bool queryOnly, uint32_t timeoutMs);
    void CollectStringInfo(const platform::HidDeviceInfo& info);
    void CollectReportInfo(const platform::HidCollectionCaps& caps);
    void ReadModeReport();
    void NoteFailure(const platform::HidResult& result);
    // The n-th link collection node with the usage, or -1.
    int FindLinkCollectionIndex(uint16_t linkUsagePage, uint16_t linkUsage, uint32_t collectionIndex) const;
    EHidStatus ResolveLinkCollection(const char* getter, uint16_t linkUsagePage, uint16_t linkUsage,
                                     uint32_t collectionIndex, int* node) const;
    EHidStatus GetUsageValue(const char* getter, platform::HidReportKind kind, uint16_t usagePage,
                             uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                             uint32_t collectionIndex, const uint8_t* report, uint32_t reportLength,
                             uint32_t* value) const;
    EHidStatus GetUsageValueArray(const char* getter, platform::HidReportKind kind, uint16_t usagePage,
                                  uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                                  uint32_t collectionIndex, const uint8_t* report, uint32_t reportLength,
                                  uint8_t* buffer, uint32_t bufferLength) const;
    EHidStatus GetValueCapsProperty(const char* getter, platform::HidReportKind kind, uint16_t usagePage,
                                    uint16_t usage, uint16_t linkUsagePage, uint16_t linkUsage,
                                    uint32_t collectionIndex, uint32_t propertyId, int32_t* value) const;

    std::shared_ptr<platform::HidBackend> backend_;
    std::unique_ptr<platform::HidNode> node_;
    std::vector<platform::HidLinkCollection> linkCollections_;
    CHIDReportTable inputTable_;
    CHIDReportTable outputTable_;
    CHIDReportTable featureTable_;
    std::shared_ptr<CMutex> deviceMutex_;
    bool ownsDeviceMutex_ = false;
    std::string devicePath_;
    std::string manufacturer_;
    std::string product_;
    std::string serialNumber_;
    bool hasSerialNumber_ = false;
    uint32_t vendorId_ = 0;
    uint32_t productId_ = 0;
    uint32_t versionNumber_ = 0;
    uint32_t busType_ = 0;
    uint16_t usage_ = 0;
    uint16_t usagePage_ = 0;
    uint16_t linkCollectionNodes_ = 0;
    uint16_t inputReportLength_ = 0;
    uint16_t outputReportLength_ = 0;
    uint16_t featureReportLength_ = 0;
    uint32_t maxInputUsageListLength_ = 0;
    bool extendedFeature_ = false;
    uint32_t productType_ = 0;
    uint32_t physicalProtocol_ = 0;
    uint32_t firmwareState_ = 0;
    std::atomic<bool> deviceGone_{false};
};

// How many bytes of a report the trace shows, by report ID.
size_t MeaningfulReportLength(const uint8_t* report, size_t length);

}  // namespace kelvo
