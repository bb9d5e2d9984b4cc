#pragma once

#include <cstdint>

#include "quorin/commonlib/result.h"

namespace commonlib {
class Device;
}
class RmiFunctionMap;

namespace quorin {

// Where a device's optional F01 query and control registers sit. Their places
// depend on capability bits, so they are worked out once per device and map.
struct F01QueryLayout {
    static constexpr uint16_t kNoAddress = 0xFFFF;

    uint16_t productIdAddress = kNoAddress;
    bool hasPackageId = false;  // the package id at F01 query + 17
    bool hasAsicType = false;
    bool hasToolId = false;
    uint16_t toolIdAddress = kNoAddress;
    bool hasFirmwareId = false;
    uint16_t firmwareIdAddress = kNoAddress;
    bool hasVendorInfo = false;
    uint16_t vendorInfoQueryAddress = kNoAddress;
    uint16_t vendorInfoControlAddress = kNoAddress;
    // The pair of the last successful parse. The map is known by its
    // generation, which a new scan or a new map changes.
    const commonlib::Device* cachedDevice = nullptr;
    uint64_t cachedMapGeneration = 0;

    Result Parse(commonlib::Device* device, const RmiFunctionMap* functionMap);
};

// The process-wide layout, parsed again when the device or the map differs
// from those of its last successful parse.
Result CurrentF01QueryLayout(commonlib::Device* device, const RmiFunctionMap* functionMap,
                             const F01QueryLayout** layout);

}  // namespace quorin
