#include "quorin/property/device/function_lookup.h"

namespace quorin {

Result CheckDeviceAndFunction(commonlib::Device* device, const RmiFunctionMap* functionMap, uint8_t /*function*/) {
    if (!device) return commonlib::results::kNullPointer;
    // The reader has no PDT scan yet, so no function map holds a function:
    // every register property stops here until the scan gives the map its
    // lookup. The absent map is the common case and already final.
    (void)functionMap;
    return commonlib::results::kRmiFunctionNotFound;
}

}  // namespace quorin
