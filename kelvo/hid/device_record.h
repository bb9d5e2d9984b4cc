#pragma once

#include <cstdint>
#include <string>

// What the enumeration records of one HID device (one top-level collection).
namespace kelvo {

struct CHIDDeviceRecord {
    std::string devicePath;
    std::string manufacturer;
    std::string product;
    std::string serialNumber;
    // The device gave serialNumber itself; false: serialNumber is the placeholder text.
    bool hasSerialNumber = false;
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t versionNumber = 0;
    uint16_t usage = 0;
    uint16_t usagePage = 0;
    uint16_t inputReportLength = 0;
    uint16_t outputReportLength = 0;
    uint16_t featureReportLength = 0;
    uint32_t targetType = 0;
    std::string targetTypeName;
    uint16_t inputValueCaps = 0;
    uint16_t inputButtonCaps = 0;
    uint16_t outputValueCaps = 0;
    uint16_t outputButtonCaps = 0;
    uint16_t featureValueCaps = 0;
    uint16_t featureButtonCaps = 0;
    bool allowDeviceShare = true;
    bool extendedFeatureSupported = false;
    uint32_t productType = 0;
    uint32_t physicalProtocol = 0;
    uint32_t firmwareState = 0;
};

}  // namespace kelvo
