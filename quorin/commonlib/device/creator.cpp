/*
 * Chooses the device class by the record's type: accepting the visitor leads to the matching
 * visit, which builds the device into device_ for take() to hand over.
 */
#include "quorin/commonlib/device/creator.h"

#include <new>

#include "quorin/commonlib/device/memory.h"
#include "quorin/commonlib/device/null.h"
#include "quorin/commonlib/tplx/devices.h"

namespace commonlib {

template <typename Made, typename Record>
void DeviceCreator::make(Record& protocol) {
    // Emptied first, so a failed allocation leaves null and not the device of an earlier record.
    device_.reset();
    try {
        device_ = std::make_unique<Made>(protocol);
    } catch (const std::bad_alloc&) {
        // The caller sees no device.
    }
}

void DeviceCreator::visit(HidI2cInsystemProtocol& protocol) { make<tplx::HidI2cInsystemDevice>(protocol); }
void DeviceCreator::visit(HidUsbProtocol& protocol) { make<tplx::HidUsbDevice>(protocol); }
void DeviceCreator::visit(HidI2cProtocol& protocol) { make<tplx::HidI2cDevice>(protocol); }
void DeviceCreator::visit(RmiI2cProtocol& protocol) { make<tplx::RmiI2cDevice>(protocol); }
void DeviceCreator::visit(MemoryProtocol& protocol) { make<MemoryDevice>(protocol); }
// NullDevice is built without a record, so make, which passes one, does not fit.
void DeviceCreator::visit(NullProtocol&) {
    device_.reset();
    try {
        device_ = std::make_unique<NullDevice>();
    } catch (const std::bad_alloc&) {
    }
}

}  // namespace commonlib
