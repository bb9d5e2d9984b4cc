#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "tplxapi/model/hid/report_table.h"

// The I2C HID descriptor, read from the device at register 0x0020 (u16 fields, little-endian).
struct HidI2cDescriptor {
    uint16_t descLength = 0;
    uint16_t bcdVersion = 0;
    uint16_t reportDescLength = 0;
    uint16_t reportDescRegister = 0;
    uint16_t inputRegister = 0;
    uint16_t maxInputLength = 0;
    uint16_t outputRegister = 0;
    uint16_t maxOutputLength = 0;
    uint16_t commandRegister = 0;
    uint16_t dataRegister = 0;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t versionId = 0;
};
inline constexpr size_t kHidI2cDescriptorBytes = 30;

// Reads the fields byte by byte from what the device sent; fields past `length` stay 0.
HidI2cDescriptor ParseHidI2cDescriptor(const uint8_t* bytes, size_t length);

// What one HID-over-I2C device behind a bridge target keeps between lines: set up once, used by
// every transaction of its owner (the engine transaction, or all transactions of one protocol).
struct HidDeviceState {
    uint32_t attentionMode = 0;  // EAttention of the bus configuration
    uint32_t delayMs = 0;
    uint32_t option5 = 0xFFFFFFFFu;
    bool waitForAttention = false;
    bool initialised = false;
    uint16_t busAddress = 0xFFFF;  // where the device was started, once it is
    bool rmiMode = false;
    std::array<uint8_t, kHidI2cDescriptorBytes> rawDescriptor{};
    HidI2cDescriptor descriptor;
    std::unique_ptr<HidReportTable> reports;
    // Register-data bytes one write report (0x09) carries, and one data report (0x0B) returns.
    uint32_t writeCapacity = 0;
    uint32_t readCapacity = 0;
    // Held around each whole operation on the state: the transactions of one protocol share it.
    std::recursive_mutex mutex;
};
