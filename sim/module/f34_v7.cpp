/*
 * Simulates the flash function of the newer bootloaders as changes to the register image. A reset
 * decides whether the bootloader or the firmware runs and fills in the registers; a write of the
 * command block then runs one command, updates the status and returns the interrupt mask to raise,
 * 0 for none. Values that would overlap in the image are put into the answer when a read starts at
 * their address.
 */
#include "module/f34_v7.h"

#include <algorithm>

#include "module/pdt.h"

namespace vbench {
namespace {

constexpr uint8_t kEnterBootloader = 0x01, kReadSensorId = 0x06;
constexpr uint8_t kV7Success = 0, kNotInBootloader = 1, kInvalidCommand = 3, kV7KeyIncorrect = 7;
constexpr uint8_t kBootloaderRuns = 0x80, kUnlocked = 0x40, kLocked = 0x60;
constexpr uint8_t kV7ConfigIdBit = 0x08, kV7ThqaBit = 0x20;
constexpr uint8_t kV7DeviceBootloader = 0x40, kV7FirmwareCrcFailed = 0x05;
// Offsets from the data base: the command block, the byte that reads 0 once
// the command is done, and the sensor ID the read-sensor-ID command answers.
constexpr uint16_t kCommandBlock = 1, kCommandDone = 4, kV7SensorIdOffset = 9;
constexpr size_t kCommandOffset = 5, kPayloadOffset = 6;

}  // namespace

// `config` is kept by reference: it must outlive the map, and changes to its fields show at the
// next call.
FlashV7Map::FlashV7Map(const FlashConfig& config, const PdtFunction& f34, const PdtFunction& f01,
                       std::optional<uint8_t> interrupt_bit)
    : config_(config),
      query_(RegisterAddress(f34.page, f34.query)),
      control_(RegisterAddress(f34.page, f34.control)),
      data_(RegisterAddress(f34.page, f34.data)),
      device_status_(RegisterAddress(f01.page, f01.data)),
      interrupt_bit_(interrupt_bit) {}

// Touches only the flag; the image keeps its old status until AfterReset or a command rewrites it.
void FlashV7Map::Restore() {
    bootloader_ = false;
}

void FlashV7Map::LayOut(std::vector<uint8_t>* image) const {
    uint8_t capabilities = 0;
    if (!config_.config_id.empty()) capabilities |= kV7ConfigIdBit;
    if (!config_.thqa.empty()) capabilities |= kV7ThqaBit;
    (*image)[query_] = capabilities;
    (*image)[static_cast<uint16_t>(query_ + 1)] = config_.boot_id[0];
    (*image)[static_cast<uint16_t>(query_ + 2)] = config_.boot_id[1];
}

void FlashV7Map::OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const {
    std::vector<uint8_t> whole;
    if (address == query_ + 1u) {
        whole.assign(config_.boot_id, config_.boot_id + 2);
    } else if (address == query_ + 2u) {
        // Low byte first: 0x00123456 becomes 56 34 12 00.
        for (int i = 0; i < 4; ++i) whole.push_back(static_cast<uint8_t>(config_.build_id >> (8 * i)));
    } else if (address == control_ && !config_.config_id.empty()) {
        whole = config_.config_id;
    } else if (address == control_ + 1u && !config_.thqa.empty()) {
        whole = config_.thqa;
    } else {
        return;
    }
    // A short read gets the value's first bytes; a longer one keeps what it already held past the
    // value's end.
    std::copy_n(whole.begin(), std::min(whole.size(), bytes->size()), bytes->begin());
}

void FlashV7Map::WriteState(uint8_t code, std::vector<uint8_t>* image) const {
    // Locked, in the bootloader and with code 7, the status byte is 0x80 | 0x60 | 0x07 = 0xE7.
    const uint8_t lock = config_.unlocked ? kUnlocked : kLocked;
    (*image)[data_] = static_cast<uint8_t>((bootloader_ ? kBootloaderRuns : 0) | lock | (code & 0x1F));
    uint8_t status = 0;
    if (bootloader_) status = config_.firmware_valid ? kV7DeviceBootloader : kV7DeviceBootloader | kV7FirmwareCrcFailed;
    (*image)[device_status_] = status;
}

void FlashV7Map::AfterReset(std::vector<uint8_t>* image) {
    // A firmware that fails its check never starts.
    bootloader_ = !config_.firmware_valid;
    LayOut(image);
    WriteState(kV7Success, image);
}

uint32_t FlashV7Map::AfterWrite(uint16_t address, const uint8_t* data, size_t count, std::vector<uint8_t>* image) {
    // Only a write that starts at the block's first byte and reaches its command byte, so six
    // bytes or more, runs a command.
    if (address != data_ + kCommandBlock || count <= kCommandOffset) return 0;
    const uint8_t command = data[kCommandOffset];
    // The done byte keeps the command code, the flash status stays as it was and no interrupt is
    // raised.
    if (config_.fault == FlashFault::kStuck) {
        (*image)[static_cast<uint16_t>(data_ + kCommandDone)] = command;
        return 0;
    }
    uint8_t code = kV7Success;
    if (command == kEnterBootloader) {
        // The length test comes first so that a short write is not read past its end; a missing
        // payload counts as a wrong key.
        const bool key = count >= kPayloadOffset + 2 && data[kPayloadOffset] == config_.boot_id[0] &&
                         data[kPayloadOffset + 1] == config_.boot_id[1];
        if (key) {
            bootloader_ = true;
        } else {
            code = kV7KeyIncorrect;
        }
    } else if (!bootloader_) {
        // Decided before the command code is looked at, so an unknown command outside the
        // bootloader answers 1, not 3.
        code = kNotInBootloader;
    } else if (command == kReadSensorId) {
        (*image)[static_cast<uint16_t>(data_ + kV7SensorIdOffset)] = static_cast<uint8_t>(config_.sensor_id);
        (*image)[static_cast<uint16_t>(data_ + kV7SensorIdOffset + 1)] = static_cast<uint8_t>(config_.sensor_id >> 8);
    } else {
        code = kInvalidCommand;
    }
    // Replaces the code after the command took effect, so a sensor ID is stored all the same.
    // Entering the bootloader keeps its own code.
    if (config_.fault == FlashFault::kStatus && command != kEnterBootloader) code = config_.fault_status;
    (*image)[static_cast<uint16_t>(data_ + kCommandDone)] = 0;
    WriteState(code, image);
    if (config_.fault == FlashFault::kNoAttention || !interrupt_bit_) return 0;
    return 1u << *interrupt_bit_;
}

}  // namespace vbench
