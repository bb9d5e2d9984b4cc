/*
 * Supplies the private page key from the settings, falling back to the built-in pair when the
 * value is absent or exceeds 16 bits.
 */
#include "rovindel/flash/private_page_key.h"

#include "platform/settings/registry.h"

namespace rovindel {

std::array<uint8_t, 2> ReadPrivatePageKey() {
    const auto value = platform::RegistryReadDword("Software\\Orvane\\Rovindel", "PrivatePageKey");
    if (!value || *value > 0xFFFF) return kPrivatePageKey;
    return {static_cast<uint8_t>(*value >> 8), static_cast<uint8_t>(*value & 0xFF)};
}

}  // namespace rovindel
