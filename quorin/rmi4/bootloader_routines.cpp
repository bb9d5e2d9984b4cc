/*
 * Moves a touch controller into its bootloader and back to firmware through the registers of
 * functions F34 and F01. The constructor looks up both descriptors, and the methods derive
 * register addresses from them and the F34 version. Entry follows a fixed order: read the
 * bootloader ID, write it back as the key, issue the enable command, then let finishEntry wait and
 * check the enabled bit. The V7 class sends key and command in one block instead. Callers get the
 * matching class from createRmiHelper.
 */
#include "quorin/rmi4/bootloader_routines.h"

#include <algorithm>

#include "platform/threads/clock.h"
#include "quorin/commonlib/device/interface.h"
#include "quorin/commonlib/device/waits.h"
#include "quorin/results.h"
#include "quorin/rmi4/function_map.h"
#include "quorin/property/device/function_lookup.h"

namespace quorin {

namespace {

constexpr uint8_t kEnableFlashProgramming = 0x0F;
constexpr uint8_t kResetCommand = 0x01;
constexpr uint8_t kEnabledBit = 0x80;
// F01's device status: the controller runs its bootloader.
constexpr uint8_t kInBootloaderBit = 0x40;
constexpr uint32_t kCommandPollMs = 2;

// Indexed by the status code itself, so the order is fixed: 3 is "invalid command", and codes from
// 10 up fall to "Reserved".
const char* const kFlashStatusNames[] = {
    "success",          "not in bootloader", "invalid partition",
    "invalid command",  "invalid block offset", "invalid transfer length",
    "not erased",       "flash programming key incorrect", "bad partition table",
    "checksum failure",
};

}  // namespace

const char* FlashStatusName(uint8_t status) {
    return status < sizeof kFlashStatusNames / sizeof kFlashStatusNames[0] ? kFlashStatusNames[status] : "Reserved";
}

// Device and map are kept as plain pointers and must outlive the helper. A null map or an absent
// function leaves a null descriptor, which the methods report as kRmiFunctionNotFound.
RmiHelperImpl::RmiHelperImpl(commonlib::Device* device, const RmiFunctionMap* functionMap)
    : device_(device),
      functionMap_(functionMap),
      f34_(functionMap ? functionMap->Find(kF34) : nullptr),
      f01_(functionMap ? functionMap->Find(kF01) : nullptr) {}

Result RmiHelperImpl::readRegister(uint16_t address, uint8_t* buffer, uint16_t length) {
    if (!device_) return commonlib::results::kNullPointer;
    // The request points at the caller's buffer, which must hold length bytes until the call
    // returns.
    commonlib::RegisterRequest request{address, length, buffer};
    return device_->read(&request, timeout_);
}

Result RmiHelperImpl::writeRegister(uint16_t address, uint8_t* buffer, uint16_t length) {
    if (!device_) return commonlib::results::kNullPointer;
    commonlib::RegisterRequest request{address, length, buffer};
    return device_->write(&request, timeout_);
}

Result RmiHelperImpl::readBootloaderId(uint8_t (&id)[2]) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    return readRegister(f34_->queryBase, id, 2);
}

Result RmiHelperImpl::writeBootloaderId(uint16_t id) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    // Low byte first, as the ID was read: 0x3542 becomes 42 35.
    uint8_t bytes[2] = {static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    return writeRegister(static_cast<uint16_t>(f34_->dataBase + (f34_->version == 0 ? 2 : 1)), bytes, 2);
}

Result RmiHelperImpl::readBlockSize(uint16_t& size) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    // Zero marks the size as not read yet. Later calls reuse the stored value, and a failed read
    // leaves it at zero so that the next call tries again.
    if (blockSize_ == 0) {
        uint8_t bytes[2] = {};
        const Result read = readRegister(static_cast<uint16_t>(f34_->queryBase + (f34_->version == 0 ? 3 : 2)), bytes, 2);
        if (!read.ok()) return read;
        blockSize_ = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    }
    size = blockSize_;
    return commonlib::results::kSuccess;
}

Result RmiHelperImpl::flashControlAddress(uint16_t& address) {
    uint16_t size = 0;
    // This call also rejects a null f34_, so it must stay ahead of the dereference below.
    const Result read = readBlockSize(size);
    if (!read.ok()) return read;
    // The block size comes from the device: the register it places must stay
    // on F34's page, below the page-select register.
    const uint32_t offset = (f34_->dataBase & 0xFFu) + size + 2u;
    // With dataBase 0x0112 and size 16 the offset is 0x12 + 16 + 2 = 0x24, giving address 0x0124.
    // With a low byte of 0xF0 it would be 258, which is refused instead of spilling onto the next
    // page.
    if (offset >= 0xFF) return commonlib::results::kIndexOutOfBound;
    address = static_cast<uint16_t>((f34_->dataBase & 0xFF00u) | offset);
    return commonlib::results::kSuccess;
}

Result RmiHelperImpl::writeFlashCommand(uint8_t command) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    if (f34_->version == 0) {
        uint16_t address = 0;
        Result result = flashControlAddress(address);
        if (!result.ok()) return result;
        uint8_t control = 0;
        // Writing back a byte the read did not fill would clobber the upper bits.
        result = readRegister(address, &control, 1);
        if (!result.ok()) return result;
        // In version 0 the command shares its register with the status and enabled bits, so only
        // the low four bits change: 0xA3 with command 0x0F becomes 0xAF.
        control = static_cast<uint8_t>((control & 0xF0) | (command & 0x0F));
        return writeRegister(address, &control, 1);
    }
    if (f34_->version == 1) {
        uint16_t address = static_cast<uint16_t>(f34_->dataBase + 2);
        // Version 1 gives the command a register of its own, so no read is needed first.
        return writeRegister(address, &command, 1);
    }
    return commonlib::results::kFirmwareNotSupported;
}

Result RmiHelperImpl::waitForFlashCommand(uint32_t timeoutMs) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    uint16_t address = static_cast<uint16_t>(f34_->dataBase + 2);
    // Address and mask start out for version 1; version 0 replaces both. Its mask must drop the
    // upper bits, because a set enabled bit would otherwise keep the byte nonzero and the wait
    // would run to its timeout.
    uint8_t mask = 0xFF;
    if (f34_->version == 0) {
        const Result result = flashControlAddress(address);
        if (!result.ok()) return result;
        mask = 0x0F;
    } else if (f34_->version != 1) {
        return commonlib::results::kFirmwareNotSupported;
    }
    const uint64_t start = platform::TickCount64();
    for (;;) {
        uint8_t command = 0;
        const Result read = readRegister(address, &command, 1);
        // A failed read ends the wait at once; it is not retried until the timeout.
        if (!read.ok()) return read;
        if ((command & mask) == 0) return commonlib::results::kSuccess;
        // Checked after the read, so even a timeout of 0 looks at the register once.
        if (platform::TickCount64() - start >= timeoutMs) return quorin::results::kPropertyNotRetrieved;
        platform::SleepUnscaled(kCommandPollMs);
    }
}

// Both outputs are written only on success; on an error the caller's values stay as they were.
Result RmiHelperImpl::readFlashStatus(bool& enabled, uint8_t& status) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    uint16_t address = 0;
    if (f34_->version == 0) {
        const Result result = flashControlAddress(address);
        if (!result.ok()) return result;
    } else if (f34_->version == 1) {
        address = static_cast<uint16_t>(f34_->dataBase + 3);
    } else {
        return commonlib::results::kFirmwareNotSupported;
    }
    uint8_t value = 0;
    const Result read = readRegister(address, &value, 1);
    if (!read.ok()) return read;
    enabled = (value & kEnabledBit) != 0;
    // Version 0 keeps the status in bits 4 to 6, version 1 in bits 0 to 4. For example, 0xB0 in
    // version 0 and 0x83 in version 1 both mean enabled with status 3.
    status = f34_->version == 0 ? static_cast<uint8_t>(value >> 4 & 0x07) : static_cast<uint8_t>(value & 0x1F);
    return commonlib::results::kSuccess;
}

// Shared tail of both entry sequences. It uses device_ unchecked, so callers must have ruled out
// null.
Result RmiHelperImpl::finishEntry() {
    commonlib::waitForBootloaderEntry(*device_);
    // A HID device is reopened before the status read, which therefore goes through the new
    // connection.
    if (device_->isHid()) {
        const Result reopened = device_->reopen();
        if (!reopened.ok()) return reopened;
    }
    bool enabled = false;
    uint8_t status = 0;
    const Result read = readFlashStatus(enabled, status);
    if (!read.ok()) return read;
    // Only the enabled bit decides; the status code is not passed on.
    return enabled ? commonlib::results::kSuccess : quorin::results::kBootloaderEntryFailed;
}

Result RmiHelperImpl::enterBootloader() {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    if (!device_) return commonlib::results::kNullPointer;
    uint8_t id[2] = {};
    Result result = readBootloaderId(id);
    if (!result.ok()) return result;
    // The device's own ID serves as the key and must be in place before the enable command is
    // written.
    result = writeBootloaderId(static_cast<uint16_t>(id[0] | id[1] << 8));
    if (!result.ok()) return result;
    result = writeFlashCommand(kEnableFlashProgramming);
    if (!result.ok()) return result;
    return finishEntry();
}

Result RmiHelperImpl::resetDevice() {
    if (!f01_) return commonlib::results::kRmiFunctionNotFound;
    if (!device_) return commonlib::results::kNullPointer;
    uint8_t reset = kResetCommand;
    // The controller may reset before it acknowledges the write.
    (void)writeRegister(f01_->commandBase, &reset, 1);
    // The wait has to precede the reopen and the status read, since the controller is restarting.
    commonlib::waitForReset(*device_);
    if (device_->isHid()) {
        const Result reopened = device_->reopen();
        if (!reopened.ok()) return reopened;
    }
    // The reset counts once the controller runs its firmware: one whose
    // firmware does not start comes back into its bootloader.
    uint8_t status = 0;
    const Result read = readRegister(f01_->dataBase, &status, 1);
    if (!read.ok()) return read;
    return (status & kInBootloaderBit) != 0 ? quorin::results::kModeConfusing : commonlib::results::kSuccess;
}

Result RmiHelperV7Impl::readBootloaderId(uint8_t (&id)[2]) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    // The ID sits one register past the query base here, where the base class reads from the base
    // itself.
    return readRegister(static_cast<uint16_t>(f34_->queryBase + 1), id, 2);
}

Result RmiHelperV7Impl::readFlashStatus(bool& enabled, uint8_t& status) {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    uint8_t value = 0;
    // Enabled bit and status share the first data register, so no block size is needed to find
    // them.
    const Result read = readRegister(f34_->dataBase, &value, 1);
    if (!read.ok()) return read;
    enabled = (value & kEnabledBit) != 0;
    status = static_cast<uint8_t>(value & 0x1F);
    return commonlib::results::kSuccess;
}

Result RmiHelperV7Impl::enterBootloader() {
    if (!f34_) return commonlib::results::kRmiFunctionNotFound;
    if (!device_) return commonlib::results::kNullPointer;
    uint8_t id[2] = {};
    const Result result = readBootloaderId(id);
    if (!result.ok()) return result;
    // Bootloader partition, block offset 0, transfer length 0, enter the
    // bootloader, then the key.
    const uint8_t block[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x01, id[0], id[1]};
    // writeRegister takes a non-const buffer, so the const block is copied into the member first.
    // The ID bytes go out in the order they were read.
    std::copy(block, block + 8, command_);
    const Result written = writeRegister(static_cast<uint16_t>(f34_->dataBase + 1), command_, 8);
    if (!written.ok()) return written;
    return finishEntry();
}

std::unique_ptr<RmiHelperImpl> createRmiHelper(commonlib::Device* device, const RmiFunctionMap* functionMap) {
    const FunctionDescriptor* f34 = functionMap ? functionMap->Find(kF34) : nullptr;
    // Versions 0 and 1 get the base class. So does a map without F34: the caller still receives a
    // helper, whose resetDevice needs only F01.
    if (f34 && f34->version >= 2) return std::make_unique<RmiHelperV7Impl>(device, functionMap);
    return std::make_unique<RmiHelperImpl>(device, functionMap);
}

}  // namespace quorin
