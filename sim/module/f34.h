#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/config.h"
#include "module/f34_config.h"
#include "module/f34_v7.h"

namespace vbench {

// The F34 flash function of a module and the bootloader behind it: the boot ID and flash geometry in
// its query registers, block number, block data and command/status registers in its data registers,
// flash contents that erase and write commands change, and the run mode (firmware or bootloader)
// that F01's device status shows. Two register maps: bootloader version 6, and every other version.
// The flash outlives resets and power cycles; the registers come back from the power-on image.
class FlashFunction {
  public:
    FlashFunction(FlashConfig config, const PdtFunction& f34, const PdtFunction& f01,
                  std::optional<uint8_t> interrupt_bit);

    // Writes the query registers into the power-on image.
    void LayOut(std::vector<uint8_t>* image) const;
    // After the power-on image came back (reset, power-up): firmware when it is valid, else the
    // bootloader with the failing check in the device status.
    void AfterReset(std::vector<uint8_t>* image);
    // A bus write of `count` bytes starting at `address` has been stored in the image. Answers the
    // interrupt bits a completed command raises (0 for none).
    uint32_t AfterWrite(uint16_t address, const uint8_t* data, size_t count, std::vector<uint8_t>* image);

    // The module's registers are numbered, the bench's space is bytes: a read
    // that starts at a multi-byte register (the boot ID, the block information)
    // gets that register whole, whatever single registers share its bytes.
    void OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const;

    bool in_bootloader() const { return v7_ ? v7_->in_bootloader() : bootloader_; }
    // The power fails at the `blocks`-th block write from now (0: never); the block is not written.
    void ArmPowerLoss(uint32_t blocks) { power_loss_countdown_ = blocks; }
    // Whether the last write cut the power; asking clears it.
    bool TakePowerLoss();
    // An area's contents by its selector name (firmware, config, permanent, bootloader-config,
    // display, guest, lockdown: the lockdown blocks written); nullptr for another name.
    const std::vector<uint8_t>* Contents(const std::string& area) const;
    // Back to the scenario's flash contents and state.
    void Restore();

    // Register addresses (full 16-bit) of this map.
    uint16_t block_number_register() const;
    uint16_t block_data_register() const;
    uint16_t command_register() const;
    uint16_t status_register() const;

  private:
    bool version6() const { return config_.boot_id[1] == '6'; }
    uint8_t Properties() const;
    uint16_t properties_register() const;
    uint16_t thqa_register() const;
    std::vector<uint8_t> BlockInformation() const;
    uint32_t Execute(uint8_t command, std::vector<uint8_t>* image);
    bool KeyMatches() const;
    std::vector<uint8_t>* Area(uint8_t selector);
    void WriteStatus(uint8_t command_pending, uint8_t code, std::vector<uint8_t>* image);
    void WriteDeviceStatus(std::vector<uint8_t>* image) const;

    FlashConfig config_;
    uint16_t query_ = 0;
    uint16_t data_ = 0;
    uint16_t control_ = 0;
    uint16_t device_status_ = 0;
    std::optional<uint8_t> interrupt_bit_;

    std::vector<uint8_t> firmware_, config_area_, permanent_, bootloader_config_, display_, guest_;
    bool firmware_valid_ = true;
    bool config_valid_ = true;
    bool unlocked_ = false;
    bool bootloader_ = false;
    uint16_t block_number_ = 0;
    std::vector<uint8_t> block_data_;
    static bool AllWritten(const std::vector<bool>& written);
    std::vector<bool> firmware_written_, config_written_;  // blocks written since the last erase
    ConfigCommandState config_commands_;
    uint32_t power_loss_countdown_ = 0;
    bool power_lost_ = false;
    // F34 function version 2 and up (bootloader 7 and up) has a register map of its own.
    std::unique_ptr<FlashV7Map> v7_;
};

}  // namespace vbench
