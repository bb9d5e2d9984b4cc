#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/config.h"

namespace vbench {

// Registers that hold a whole packet at one address (F12's packet groups, F55's
// packet controls): a read that starts at the address answers the packet's
// bytes, and a write that starts there replaces them, so a host can read a
// packet, patch it and write it back whole. A reset brings back the scenario's bytes.
class PacketRegisters {
  public:
    explicit PacketRegisters(std::vector<RegisterPatch> power_on);

    void Restore();
    // The packet at the address (the scenario's last one there), or null.
    const std::vector<uint8_t>* Find(uint16_t address) const;
    // A write that starts at a packet: its bytes replace the packet's first
    // ones (a longer write lengthens it). False when no packet stands there.
    bool TakeWrite(uint16_t address, const uint8_t* data, size_t count);

  private:
    RegisterPatch* FindLive(uint16_t address);

    std::vector<RegisterPatch> power_on_;
    std::vector<RegisterPatch> live_;
};

}  // namespace vbench
