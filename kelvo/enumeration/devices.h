#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "kelvo/hid/device_record.h"
#include "kelvo/hid/status.h"
#include "platform/hid/device.h"

// Finding the maker's HID devices: one record per top-level collection that
// passes the configured filters.
namespace kelvo {

// How long the enumeration tries to open each collection.
inline constexpr uint32_t kEnumerationOpenTimeoutMs = 100;

// Digitizer collections a touch module carries beside its vendor collection.
inline constexpr uint16_t kDigitizerUsagePage = 0x0D;
inline constexpr uint16_t kFingerUsage = 4;
inline constexpr uint16_t kPenUsage = 2;

// Record values by identifier: 0 vendor ID, 1 product ID, 2 version, 3-5 input,
// output and feature report lengths, 6 usage, 7 usage page, 8 target type,
// 10-15 the caps counts, 19 product type, 20 physical protocol, 21 firmware
// state. Anything else (or a null out) gives kInvalidArgument.
EHidStatus GetDeviceRecordValue(const CHIDDeviceRecord& record, uint32_t id, uint32_t* value);

// Orders paths as a person would: runs of digits compare by their number, so
// "hid-2" comes before "hid-10". The serial numbers come from list positions,
// so the order must not depend on how the system lists its devices.
bool NaturalPathLess(std::string_view a, std::string_view b);

class CHIDDeviceInfoList {
  public:
    // Null: the library's backend at each Enumerate.
    explicit CHIDDeviceInfoList(std::shared_ptr<platform::HidBackend> backend = nullptr);
    CHIDDeviceInfoList(const CHIDDeviceInfoList&) = delete;
    CHIDDeviceInfoList& operator=(const CHIDDeviceInfoList&) = delete;

    // Replaces the records with the devices present now.
    EHidStatus Enumerate();
    void Clear();

    // The digitizer collection (usage page 0x0D) with the usage on the same
    // physical device as the record, or null. Matching the device and the
    // usage page keeps a mouse collection, or a second module of the same
    // product, from standing in for this module's finger or pen.
    const CHIDDeviceRecord* FindCollection(const CHIDDeviceRecord& record, uint16_t usage) const;

    // The RMI-capable records, in enumeration order. Valid until the next
    // Enumerate or Clear.
    std::vector<const CHIDDeviceRecord*> RmiRecords() const;
    // Every maker record found (RMI-capable or not).
    std::vector<const CHIDDeviceRecord*> AllRecords() const;

  private:
    std::shared_ptr<platform::HidBackend> backend_;
    mutable std::mutex lock_;
    std::vector<std::unique_ptr<CHIDDeviceRecord>> all_;
    std::vector<const CHIDDeviceRecord*> rmi_;
};

}  // namespace kelvo
