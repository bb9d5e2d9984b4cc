#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "module/config.h"

namespace vbench {

// F01's extended queries (42, 43 and the identifiers after them) and the
// private register pages 0x80-0xFF with F81's build number. The private pages
// read as zeros (their page select still reads back) until the access key's
// two bytes are written, one a write, to F01's data base; a reset locks them
// again. F01's data base (the device status) takes no writes.
class ModuleIdentity {
  public:
    ModuleIdentity(const ModuleIdentityConfig& config, const std::vector<PdtFunction>& functions,
                   uint8_t product_properties);

    // Writes query 1's extended-queries bit, queries 42 and 43 and F81's build number.
    void LayOut(std::vector<uint8_t>* image) const;
    // A write of one register; true when it is F01's data base (taken here, not stored).
    bool TakeWrite(uint16_t address, uint8_t value);
    // A register of a private page while the pages are locked.
    bool Hidden(uint16_t address) const;
    // Multi-byte query registers that share bytes with others are served whole.
    void OverrideRead(uint16_t address, std::vector<uint8_t>* bytes) const;
    void Lock();
    // After a reset: the scenario's identity, or that of a known firmware when
    // `firmware` (the flashed firmware area, null in the bootloader) is one.
    void Run(const std::vector<uint8_t>* firmware, std::vector<uint8_t>* image);

  private:
    // Where F01's extended queries sit for what the module reports now.
    struct Extended {
        uint16_t query42 = 0;
        uint8_t q42 = 0;
        uint8_t length = 0;            // query 43's length (its first byte's low four bits)
        uint8_t query43[4] = {};       // bytes beyond the length read as absent (0)
        std::optional<uint16_t> query44, tool_id, firmware_id;
    };
    bool extended() const;
    Extended layout() const;

    const ModuleIdentityConfig scenario_;
    ModuleIdentityConfig config_;  // what the module reports now
    std::optional<uint16_t> f01_query_;
    std::optional<uint16_t> f01_data_;
    std::optional<uint16_t> f81_query_;
    uint8_t product_properties_ = 0;
    bool open_ = false;
    std::optional<uint8_t> last_key_byte_;
};

}  // namespace vbench
