/*
 * Simulates a touch controller in memory. The constructor lays out 256 pages of 256 registers in
 * image_, and read and write copy bytes from and to it once checkTransfer accepts the request. A
 * write can also trigger a reset, which changes the status registers, and hid_ decides whether the
 * HID operations are supported.
 */
#include "quorin/commonlib/device/memory.h"

#include <cstring>

namespace commonlib {

namespace {

constexpr uint32_t kPageSize = 0x100;
constexpr uint8_t kPdtStart = 0xE3;  // registers from here to 0xFF are 0 but the entry
constexpr uint16_t kEntry = 0xE9;    // query, command, control, data, interrupts, function
constexpr uint16_t kF01Command = 0x0110;
constexpr uint16_t kF01DeviceStatus = 0x0130;
constexpr uint16_t kF34Status = 0x3433;

}  // namespace

MemoryDevice::MemoryDevice(const MemoryProtocol& protocol)
    : protocol_(protocol), hid_(protocol.hid), rmiMode_(!protocol.hid) {
    for (uint32_t page = 0; page < 0x100; ++page) {
        uint8_t* registers = image_.data() + page * kPageSize;
        // Each register below 0xE3 starts as its page number, so 0x0512 reads 0x05.
        std::memset(registers, static_cast<int>(page), kPdtStart);
        // The entry puts the command base at 0x10 and the data base at 0x30; on page 1 these are
        // 0x0110 and 0x0130, the F01 addresses above.
        registers[kEntry + 1] = 0x10;
        registers[kEntry + 2] = 0x20;
        registers[kEntry + 3] = 0x30;
        registers[kEntry + 5] = static_cast<uint8_t>(page);
    }
    if (protocol.bootloader) {
        image_[kF01DeviceStatus] = 0x40;
        image_[kF34Status] = 0x80;
    }
}

Result MemoryDevice::open() {
    open_ = true;
    return results::kSuccess;
}

Result MemoryDevice::close() {
    // The image is kept, so earlier writes are still there after the next open.
    open_ = false;
    return results::kSuccess;
}

// The request is checked before the open state, so a bad request on a closed device reports its
// own error. Address 0x01F0 with length 0x10 just fits, as 0xF0 + 0x10 = 0x100; length 0x11 does
// not.
Result MemoryDevice::checkTransfer(const RegisterRequest* request) const {
    const Result checked = checkRequest(request);
    if (!checked.ok()) return checked;
    if (!open_) return results::kNotOpen;
    // A transfer stays on its page.
    if ((request->address & 0xFFu) + request->length > kPageSize) return results::kIndexOutOfBound;
    return results::kSuccess;
}

Result MemoryDevice::read(RegisterRequest* request, uint32_t) {
    const Result checked = checkTransfer(request);
    if (!checked.ok()) return checked;
    std::memcpy(request->buffer, image_.data() + request->address, request->length);
    return results::kSuccess;
}

Result MemoryDevice::write(RegisterRequest* request, uint32_t) {
    const Result checked = checkTransfer(request);
    if (!checked.ok()) return checked;
    std::memcpy(image_.data() + request->address, request->buffer, request->length);
    // F01's reset command restarts the controller in its firmware.
    const uint32_t reset = kF01Command - request->address;
    // A write of 4 bytes at 0x010E has the command at buffer[2]. An address above 0x0110 wraps to
    // a huge offset and fails the length test.
    if (reset < request->length && (request->buffer[reset] & 0x01) != 0) {
        // Done after the copy, so a write that also covers 0x0130 cannot leave bit 0x40 set.
        image_[kF01DeviceStatus] = static_cast<uint8_t>(image_[kF01DeviceStatus] & ~0x40);
        image_[kF34Status] = 0;
    }
    return results::kSuccess;
}

Result MemoryDevice::reopen() {
    // Without a HID side rmiMode_ keeps the true it got at construction.
    if (!hid_) return results::kFirmwareNotSupported;
    rmiMode_ = true;
    return results::kSuccess;
}

Result MemoryDevice::setRmiMode(bool on) {
    if (!hid_) return results::kFirmwareNotSupported;
    rmiMode_ = on;
    return results::kSuccess;
}

Result MemoryDevice::getHidAttributes(uint16_t& vendorId, uint16_t& productId, uint16_t& version) {
    if (!hid_) return results::kFirmwareNotSupported;
    vendorId = kVendorId;
    productId = kProductId;
    version = kVersion;
    return results::kSuccess;
}

}  // namespace commonlib
