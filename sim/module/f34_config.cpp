/*
 * Simulates the firmware check, lockdown and sensor ID commands and builds the power-up
 * configuration area. The functions keep nothing themselves: the caller owns the latch, the
 * unlocked flag and the ConfigCommandState that carries results from one block to the next. A
 * command that is refused returns before it changes any of them.
 */
#include "module/f34_config.h"

#include <algorithm>

namespace vbench {
namespace {

constexpr uint8_t kConfigStatusSuccess = 0, kConfigStatusBadCommand = 2, kConfigStatusInvalidBlock = 3;
// The lockdown record never grows past this many bytes.
constexpr size_t kMaxLockdownBytes = 1u << 16;
constexpr size_t kSensorIdByte = 4;

}  // namespace

uint8_t CheckFirmwareBlock(const std::vector<uint8_t>& firmware, uint16_t block, size_t block_size,
                           std::vector<uint8_t>* latch, ConfigCommandState* state) {
    // Widened to size_t before multiplying: block 2 of 16 bytes starts at 32 and needs at least 48
    // bytes of firmware.
    const size_t start = static_cast<size_t>(block) * block_size;
    if (block_size == 0 || start + block_size > firmware.size() || latch->size() < block_size) return kConfigStatusInvalidBlock;
    if (block == 0) state->crc_mismatch = false;
    if (!std::equal(latch->begin(), latch->begin() + static_cast<ptrdiff_t>(block_size),
                    firmware.begin() + static_cast<ptrdiff_t>(start))) {
        state->crc_mismatch = true;
    }
    // The compared data is wiped too, so the latch must be filled again before the next block's
    // check.
    std::fill(latch->begin(), latch->end(), 0);
    (*latch)[0] = state->crc_mismatch ? 1 : 0;
    return kConfigStatusSuccess;
}

uint8_t WriteLockdownBlock(uint16_t block, size_t block_size, const std::vector<uint8_t>& latch, bool* unlocked,
                           ConfigCommandState* state) {
    if (!*unlocked && !state->lockdown_open) return kConfigStatusBadCommand;
    const size_t start = static_cast<size_t>(block) * block_size;
    if (block_size == 0 || start + block_size > kMaxLockdownBytes || latch.size() < block_size) return kConfigStatusInvalidBlock;
    // Blocks may come in any order: writing block 2 of 16 bytes first grows the record to 48 bytes
    // and leaves bytes 0-31 at 0xFF.
    if (state->lockdown.size() < start + block_size) state->lockdown.resize(start + block_size, 0xFF);
    std::copy_n(latch.begin(), block_size, state->lockdown.begin() + static_cast<ptrdiff_t>(start));
    // Lets the following blocks pass the test at the top once `unlocked` is false.
    state->lockdown_open = true;
    *unlocked = false;
    return kConfigStatusSuccess;
}

void AnswerSensorId(const FlashConfig& config, std::vector<uint8_t>* latch) {
    if (latch->size() < kSensorIdByte + 2) return;
    const uint16_t pins = static_cast<uint16_t>((*latch)[0] | (*latch)[1] << 8);
    const uint16_t pull_ups = static_cast<uint16_t>((*latch)[2] | (*latch)[3] << 8);
    const uint16_t floating = config.sensor_id_floating;
    // With sensor_id 0x0005, floating 0x0006, pins 0x0002 and pull-ups 0x0003, the wired part
    // gives 0x0001 and the floating part 0x0002, so the id is 0x0003.
    const uint16_t id = static_cast<uint16_t>((config.sensor_id & ~floating) | (floating & pins & pull_ups));
    (*latch)[kSensorIdByte] = static_cast<uint8_t>(id);
    (*latch)[kSensorIdByte + 1] = static_cast<uint8_t>(id >> 8);
}

std::vector<uint8_t> InitialBootloaderConfig(const FlashConfig& config) {
    std::vector<uint8_t> area(static_cast<size_t>(config.block_size) * config.bootloader_config_blocks, 0);
    std::copy_n(config.bootloader_config.begin(), std::min(area.size(), config.bootloader_config.size()),
                area.begin());
    return area;
}

}  // namespace vbench
