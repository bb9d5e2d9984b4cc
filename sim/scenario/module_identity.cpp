// The [module] keys of the extended identity, the private pages and the flash's power failure.
#include <string>
#include <string_view>

#include "byte_text.h"
#include "scenario/module.h"
#include "text_parsing.h"

namespace vbench {

bool SetModuleIdentityKey(ModuleConfig& module, std::string_view key, std::string_view value, std::string* why) {
    uint64_t number = 0;
    auto numeric = [&](uint64_t max) {
        if (!ParseNumber(value, max, &number)) {
            *why = "expects a number up to " + std::to_string(max);
            return false;
        }
        return true;
    };
    ModuleIdentityConfig& identity = module.identity;
    std::optional<uint16_t>* word = nullptr;
    if (key == "package_id") word = &identity.package_id;
    if (key == "package_revision") word = &identity.package_revision;
    if (key == "mask_revision") word = &identity.mask_revision;
    if (word) {
        if (!numeric(0xFFFF)) return false;
        *word = static_cast<uint16_t>(number);
        return true;
    }
    if (key == "tool_id" || key == "firmware_id") {
        for (char c : value) {
            if (c < 0x20 || c > 0x7E) value = {};
        }
        if (value.empty() || value.size() > 16) {
            *why = "expects 1-16 printable characters";
            return false;
        }
        (key == "tool_id" ? identity.tool_id : identity.firmware_id) = std::string(value);
        return true;
    }
    if (key == "private_page_key") {
        auto bytes = ParseHex(std::string(value));
        if (!bytes || bytes->size() != 2) {
            *why = "expects two hexadecimal bytes";
            return false;
        }
        identity.private_page_key = {(*bytes)[0], (*bytes)[1]};
        return true;
    }
    if (key == "private_build") {
        if (!numeric(0xFFFFFF)) return false;
        identity.private_build = static_cast<uint32_t>(number);
        return true;
    }
    if (key == "bootloader_minor") {
        if (!numeric(9)) return false;
        module.flash.bootloader_minor = static_cast<uint8_t>(number);
        return true;
    }
    if (key == "power_loss_after_blocks") {
        if (!numeric(0xFFFFFFFFu)) return false;
        module.flash.power_loss_after_blocks = static_cast<uint32_t>(number);
        return true;
    }
    return false;
}

}  // namespace vbench
