#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module/config.h"

namespace vbench {

// The F34 register map of F34 function version 2 and up (bootloader 7 and up):
// one command block written at data + 1 (partition, block offset, transfer
// length, command, payload) and the flash status at data + 0 (bit 7 the
// bootloader runs, bits 5-6 the lockdown state, bits 0-4 the status code).
// Queries: capability bits at query + 0 (bit 3 configuration ID, bit 5 THQA),
// the boot ID at query + 1 and the bootloader's build ID at query + 2; control
// + 0 the configuration ID, control + 1 the THQA blob. Registers that share
// bytes are served whole to a read that starts at them.
class FlashV7Map {
  public:
    FlashV7Map(const FlashConfig& config, const PdtFunction& f34, const PdtFunction& f01,
               std::optional<uint8_t> interrupt_bit);

    void LayOut(std::vector<uint8_t>* image) const;
    void AfterReset(std::vector<uint8_t>* image);
    uint32_t AfterWrite(uint16_t address, const uint8_t* data, size_t count, std::vector<uint8_t>* image);
    void OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const;
    bool in_bootloader() const { return bootloader_; }
    void Restore();

  private:
    void WriteState(uint8_t code, std::vector<uint8_t>* image) const;

    const FlashConfig& config_;
    uint16_t query_, control_, data_, device_status_;
    std::optional<uint8_t> interrupt_bit_;
    bool bootloader_ = false;
};

}  // namespace vbench
