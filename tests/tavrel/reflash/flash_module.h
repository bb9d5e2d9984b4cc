#pragma once

// The flashable module of the reflash-step and production-run tests: a
// bridge-lite HID device whose module has F34 (bootloader 5) beside F01 and a
// small flash, and the flat images written for it.
#include <cstdint>
#include <string>
#include <vector>

#include "rovindel/image/flat_image_writer.h"
#include "support/vbench_process.h"

namespace reflash_bench {

constexpr uint32_t kBlockSize = 16, kFirmwareBlocks = 8, kConfigBlocks = 3;

// `moduleExtra` adds lines to the module's section.
inline orvane::test::VbenchHid FlashDevice(const std::string& serialNumber, const std::string& moduleExtra = "") {
    orvane::test::VbenchModule module;
    // F34 first (interrupt bit 0), then F01 (bit 1).
    module.functions = {{0x34, 0, 0x20, 0, 0x2F, 0x30, 1, 0}, {0x01, 0, 0x00, 0x15, 0x16, 0x18, 1, 0}};
    module.extra = "bootloader_version = 5\nblock_size = " + std::to_string(kBlockSize) +
                   "\nfirmware_blocks = " + std::to_string(kFirmwareBlocks) +
                   "\nconfig_blocks = " + std::to_string(kConfigBlocks) + "\n" + moduleExtra;
    orvane::test::VbenchHid hid;
    hid.kind = "bridge-lite";
    hid.serial_number = serialNumber;
    // A reset through F01 sends one attention report at once.
    hid.extra = "reset_attention = at-once\n";
    hid.module = module;
    return hid;
}

// The firmware bytes of an image made from `seed`.
inline std::vector<uint8_t> Firmware(uint8_t seed) {
    std::vector<uint8_t> bytes(kFirmwareBlocks * kBlockSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + seed);
    return bytes;
}

// A flat image of the module's geometry, its firmware from `seed`.
inline std::vector<uint8_t> ImageBytes(uint8_t seed) {
    imagetest::FlatImage image;
    image.firmware = Firmware(seed);
    image.config.resize(kConfigBlocks * kBlockSize);
    for (size_t i = 0; i < image.config.size(); ++i) image.config[i] = static_cast<uint8_t>(seed ^ i);
    // The modules are HID devices on USB: an image for another link is refused.
    image.uiDescriptor = imagetest::BenchHidUsbDescriptor();
    image.bootloaderDescriptor = image.uiDescriptor;
    return image.Write();
}

}  // namespace reflash_bench
