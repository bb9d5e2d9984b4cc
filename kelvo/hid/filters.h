#pragma once

#include <cstdint>
#include <string_view>

#include "kelvo/config.h"

// The configuration file's device filters, applied to each of the maker's
// devices before the enumeration records it.
namespace kelvo {

// What the filters look at of one device.
struct HidFilterSubject {
    std::string_view product;
    uint32_t productId = 0;
    bool extendedFeature = false;   // the mode report carries the identity bits below
    uint32_t productType = 0;       // 1 touch screen, 2 touch pad
    uint32_t physicalProtocol = 0;  // 1 HID over I2C, 2 HID over USB
};

// True when a filter drops the device; the log says which. The filters run in a
// fixed order (product name include/exclude, product ID include/exclude, product
// type, physical protocol) and the first that drops the device ends the test.
// An unloaded configuration drops nothing.
bool IsFilteredOut(const CConfiguration& configuration, const HidFilterSubject& device);

}  // namespace kelvo
