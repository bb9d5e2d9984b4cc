#pragma once

// Bench modules with F01's optional registers and an F34 of version 0
// (bootloader 5), 1 (bootloader 6) or 2 (bootloader 7), and the property texts
// they give.

#include <cstdint>
#include <string>
#include <vector>

#include "support/vbench_process.h"

namespace rmi4_flash_modules {

// F01: query 0x00, command 0x70, control 0x71, data 0x7A.
// F34: query 0x30, control 0x60, data 0x40.
inline constexpr uint16_t kDeviceStatus = 0x007A;

inline std::string ThqaHex() {
    std::string hex;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int i = 0; i < 256; ++i) {
        hex += kDigits[i >> 4];
        hex += kDigits[i & 0x0F];
    }
    return hex;
}

inline orvane::test::VbenchModule FlashModule(uint8_t f34Version, uint8_t addressBytes) {
    orvane::test::VbenchModule module;
    module.address_bytes = addressBytes;
    module.functions = {orvane::test::VbenchFunction{0x01, 0, 0x00, 0x70, 0x71, 0x7A, 1, 0},
                        orvane::test::VbenchFunction{0x34, 0, 0x30, 0x00, 0x60, 0x40, 1, f34Version}};
    module.product_id = "PR1234";
    // The bench lays out F01's extended queries: a package id, the ASIC type
    // (query 43 byte 1 bit 3), the tool and firmware ids.
    module.extra = "package_id = 256\n"
                   "query43_bits = 080000\n"
                   "tool_id = XFW-1.2\n"
                   "firmware_id = FW-1.2\n"
                   "unlocked = on\n"
                   "sensor_id = 0x1234\n"
                   "thqa = " + ThqaHex() + "\n";
    if (f34Version < 2) {
        // The build id's upper bytes are the ASIC type's.
        module.extra += "build_id = 0x08C901\nconfig_id = CAFEF00D\n";
        if (f34Version == 1) module.extra += "bootloader_version = 6\n";
    } else {
        // No build id in F01: the bootloader's is read instead.
        module.extra += "build_id = 0\nbootloader_version = 7\nbootloader_build_id = 0x12345678\n"
                        "config_id = 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n";
    }
    return module;
}

struct Expected {
    const char* name;
    const char* text;
};

// Every property but the HID ones and FlashEnabled, as either mode reads it.
inline std::vector<Expected> ExpectedTexts(uint8_t f34Version) {
    if (f34Version >= 2) {
        return {
            {"MoraineID", "305419896"},
            {"BLMoraineID", "305419896"},
            {"PackageID", "256"},
            {"ProductID", "PR1234"},
            {"AsicType", "Unknown ASIC"},
            {"ToolID", "XFW-1.2"},
            {"FirmwareID", "FW-1.2"},
            {"Lockdown", "unlocked"},
            {"ConfigID", "0x0011223344556677 8899aabbccddeeff 0011223344556677 8899aabbccddeeff "},
            {"BootloaderID", "0x0137"},
            {"Thqa", "0x00010203...fcfdfeff"},
        };
    }
    return {
        {"MoraineID", "575745"},
        {"BLMoraineID", "575745"},
        {"PackageID", "256"},
        {"ProductID", "PR1234"},
        {"AsicType", "Q7744 series"},
        {"ToolID", "XFW-1.2"},
        {"FirmwareID", "FW-1.2"},
        {"Lockdown", "unlocked"},
        {"ConfigID", "0xcafef00d"},
        {"BootloaderID", f34Version == 0 ? "0x0135 (\".5\")" : "0x01363036 (\".606\")"},
        {"Thqa", "0x00010203...fcfdfeff"},
    };
}

}  // namespace rmi4_flash_modules
