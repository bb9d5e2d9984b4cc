#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavrel/rmi4/description/collection.h"
#include "tavrel/rmi4/discovery/device_reader.h"

namespace RMI4::Discovery {

// One register a function describes itself: its number, its size in bytes
// and the numbers of its present sub-packets, ascending.
struct RegisterDescriptor {
    uint8_t number = 0;
    int size = 0;
    std::vector<int> subpackets;
};

// The registers of one collection as a query-register triple describes them:
// P (the presence register's size), the presence register (the structure
// register's size S and a bitmap of the registers that exist) and the
// structure register (per register a size byte and sub-packet presence bytes).
class RegisterDescriptors {
  public:
    // Adds query registers a, a + 1 and a + 2 (no a + 2 when S is 0, which is
    // an error text) at `address` and reads them, one read each.
    void Read(DeviceReader& reader, Description::RegisterCollection& query, uint16_t& address, uint8_t a);
    // The same from bytes already read; bytes a short presence register lacks count as 0.
    void Parse(std::span<const uint8_t> presence, std::span<const uint8_t> structure);

    const std::vector<RegisterDescriptor>& List() const { return list_; }
    const RegisterDescriptor* Find(uint8_t number) const;
    void Clear() { list_.clear(); }

    // The structure register's size S from the presence register.
    static uint16_t StructureSize(std::span<const uint8_t> presence);

  private:
    std::vector<RegisterDescriptor> list_;
};

}  // namespace RMI4::Discovery
