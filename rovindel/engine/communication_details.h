#pragma once

#include <cstdint>

// The engine's description of one link to a device in one mode (UI,
// bootloader, lockdown): what the bus of the bridge target is configured with.
// The image object fills one for the UI link and one for the bootloader link
// from the image's protocol descriptors. Nine 32-bit fields, in this order: the
// transport's eight and, after the attention mode, the attention pin that the
// image files fill and the flashing sequence compares.
namespace rovindel {

// Protocol codes.
enum : int32_t {
    kProtocolNone = 0,
    kProtocolI2c = 1,
    kProtocolSpi = 2,
    kProtocolPs2 = 3,
    kProtocolUsb = 4,          // SPI-style addressing
    kProtocolAsic = 5,         // ASIC programming, no bus configuration
    kProtocolSmbus = 6,
    kProtocolNative = 7,
    kProtocolHidOverI2c = 8,
    kProtocolHidOverUsb = 9,
    kProtocolTouchpadDriver = 11,
};

// A field value meaning "not given" in an override record.
inline constexpr int32_t kNotGiven = -1;

struct CommunicationDetails {
    int32_t target = 0;        // bridge target index (16 bits used)
    int32_t reserved = -1;     // kept for the record layout; no operation reads it
    int32_t busSelect = 0;     // which MCU of a multi-MCU module the record addresses
    int32_t protocol = 0;      // protocol code above
    int32_t attention = 0;     // 0 none (polling), 1 active low, 2 active high; -1 not given
    int32_t attentionPin = 255;  // 255 unset
    int32_t pullUps = 0;       // nonzero: enable; -1 not given
    // Protocols 1, 6, 8: the 7-bit bus address in the low byte (0 not given).
    // Protocols 2, 4: the SPI mode 0-3 (-1 not given).
    // Protocol 9: the HID product id in bits 15-0 and the revision id in bits
    // 31-16, as the image files fill it.
    int32_t address = 0;
    int32_t slaveSelect = 0;   // SPI slave select (-1 not given)
};

static_assert(sizeof(CommunicationDetails) == 9 * sizeof(int32_t), "nine 32-bit fields");

}  // namespace rovindel
