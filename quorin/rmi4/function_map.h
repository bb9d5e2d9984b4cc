#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}

// One entry of the device's Page Description Table, with the page in the high
// byte of each base.
struct FunctionDescriptor {
    uint16_t queryBase = 0;
    uint16_t commandBase = 0;
    uint16_t controlBase = 0;
    uint16_t dataBase = 0;
    uint8_t version = 0;
    uint8_t interruptSourceCount = 0;
    uint8_t functionNumber = 0;
};

// Decodes the 6 bytes of a PDT entry found on `page`.
FunctionDescriptor DecodePdtEntry(const uint8_t (&entry)[6], uint8_t page);

// The RMI4 functions a device lists, and whether it runs its bootloader.
class RmiFunctionMap {
  public:
    RmiFunctionMap();
    ~RmiFunctionMap();
    RmiFunctionMap(const RmiFunctionMap&) = delete;
    RmiFunctionMap& operator=(const RmiFunctionMap&) = delete;

    // Rebuilds the map from the device's PDT on every page, then reads the
    // bootloader flag.
    Result Scan(commonlib::Device* device);
    const FunctionDescriptor* Find(uint8_t functionNumber) const;
    // Forgets every function; inBootloader keeps its value.
    void Clear();

    // Changes whenever the map's contents may have changed (and differs
    // between maps), so a cache keyed on it never outlives a scan.
    uint64_t generation() const { return generation_; }

    bool inBootloader = false;
    std::map<uint8_t, std::unique_ptr<FunctionDescriptor>> functions;
    std::vector<uint8_t> order;  // function numbers in the order found

    static constexpr uint32_t kPdtTimeoutMs = 1000;

  private:
    uint64_t generation_;
};
