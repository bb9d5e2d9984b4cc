#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/config.h"

// The F34 commands around the configuration areas that the bootloader answers
// besides erase and write: the firmware CRC check block by block (1), the
// lockdown blocks (4), the sensor ID (8), and the bootloader configuration
// area's contents at power-up.
namespace vbench {

// What the bootloader keeps between these commands.
struct ConfigCommandState {
    std::vector<uint8_t> lockdown;  // the lockdown blocks written, by block number
    bool lockdown_open = false;     // a lockdown began since the last reset: its further blocks are taken
    bool crc_mismatch = false;      // some block differed since the check of block 0
};

// Command 1 at `block`: compares the block data latch with that firmware block.
// The check of block 0 starts afresh. The latch then reads 0 in byte 0 while
// every block checked so far matched, 1 otherwise. Answers the status code.
uint8_t CheckFirmwareBlock(const std::vector<uint8_t>& firmware, uint16_t block, size_t block_size,
                           std::vector<uint8_t>* latch, ConfigCommandState* state);

// Command 4 at `block`: takes the latch's block as a lockdown block. A module
// that is still unlocked, or whose lockdown began since the reset, takes it and
// is locked; a module locked before refuses the command (bad command). Answers
// the status code; `unlocked` is cleared on success.
uint8_t WriteLockdownBlock(uint16_t block, size_t block_size, const std::vector<uint8_t>& latch, bool* unlocked,
                           ConfigCommandState* state);

// Command 8: the latch holds the pin mask and the pull-up mask (16 bits each,
// little-endian) in bytes 0-3. A wired pin reads its `sensor_id` bit; a
// floating one (`sensor_id_floating`) reads 1 only when the pin mask selects
// it and its pull-up is on. The id lands in bytes 4-5.
void AnswerSensorId(const FlashConfig& config, std::vector<uint8_t>* latch);

// The bootloader configuration area as it comes up: `bootloader_config` at its
// start, zeros after (a zero header is the free space).
std::vector<uint8_t> InitialBootloaderConfig(const FlashConfig& config);

}  // namespace vbench
