#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vbench {

class Rmi4Module;

// The SMBus face of an RMI4 module. The host maps each of eight command codes to a register block
// with a set-up write {0x80 | code, 4, address low, address high, length, 0}; a write of one code
// byte followed by a read returns {length, the block's bytes}; a write {code, count, data...}
// writes the block. The mappings live in the module and are lost with its supply or a reset.
class SmbusFront {
  public:
    static constexpr size_t kCodes = 8;
    static constexpr uint8_t kSetupFlag = 0x80;
    static constexpr uint8_t kSetupKind = 4;
    // The probe a host reads to find the device at its bus address: a write of this byte, then a
    // one-byte read (the answer carries no register).
    static constexpr uint8_t kProbeCommand = 0xFD;
    static constexpr uint8_t kProbeAnswer = 0x01;

    // One bus write (the bytes after the bus address); false when the module would not
    // acknowledge it (an unknown code, a malformed set-up, a count that does not match).
    bool Write(Rmi4Module& module, const std::vector<uint8_t>& bytes);
    // One bus read of `count` bytes after a code write: the block's length byte and data, cut to
    // `count` or padded with 0xFF (the idle bus); nullopt when no mapped code was written first.
    std::optional<std::vector<uint8_t>> Read(Rmi4Module& module, size_t count);
    void Clear();

    uint64_t setups() const { return setups_; }

  private:
    struct Mapping {
        uint16_t address = 0;
        uint8_t length = 0;
        bool valid = false;
    };
    std::array<Mapping, kCodes> codes_{};
    std::optional<uint8_t> selected_;  // the code of the last one-byte write
    uint64_t setups_ = 0;
};

}  // namespace vbench
