/*
 * Looks the maker's USB vendor ID up in the settings at each call, so an edited file counts
 * without a restart.
 */
#include "platform/settings/maker_vendor_id.h"

#include <optional>

#include "platform/settings/registry.h"

namespace platform {

uint16_t MakerVendorId() {
    std::optional<uint32_t> value = RegistryReadDword("Software\\Orvane\\Kelvo", "MakerVendorId");
    if (value && *value != 0 && *value <= 0xFFFF) return static_cast<uint16_t>(*value);
    return 0x1209;
}

}  // namespace platform
