#pragma once

#include <cstdint>
#include <optional>

// The host's command bytes as an adapter takes them apart.
namespace vbench {

// First generation: each item comes as a byte with bit 7 set and one with it
// clear; w = (byte0 & 7) << 7 | byte1, item = w & 0xF, the inverted item in bits
// 4-7, bits 8-9 set on every item but a sequence's first.
struct Version1Item {
    uint8_t item = 0;
    bool first = false;
};

class Version1ItemDecoder {
  public:
    std::optional<Version1Item> Feed(uint8_t byte);

  private:
    std::optional<uint8_t> lead_;
};

// Second generation and Q7740: 6-byte packets.
struct CommandPacketFields {
    int command = 0;
    uint16_t address = 0;  // register commands: the address; information: 0
    uint16_t value = 0;
    bool parity_ok = true;
};

class CommandPacketDecoder {
  public:
    // A packet when its sixth byte came; bytes that fit no position start over.
    std::optional<CommandPacketFields> Feed(uint8_t byte);

  private:
    uint8_t bytes_[6] = {};
    int have_ = 0;
};

}  // namespace vbench
