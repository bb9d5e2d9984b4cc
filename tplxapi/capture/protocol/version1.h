#pragma once

#include <span>

#include "tplxapi/capture/protocol/bit_serial_brindle.h"
#include "tplxapi/capture/protocol/packets.h"

// The first-generation adapter (type 100): an indicator with bit 7 set, ten 10-bit
// words; commands are sequences of 4-bit items, each acknowledged.
class BitSerialBrindleVersion1 : public BitSerialBrindle {
  public:
    static constexpr int kMaxCommandSubPackets = 5000;
    static constexpr int kCommandAttempts = 3;

    using BitSerialBrindle::BitSerialBrindle;

    int readSubPacketOnce() override;
    const ResponsePacketVersion1& Packet() const { return packet_; }

    // One command sequence; `words` response words (0-3) of the last item go to `result`.
    int sendCommandSequence(std::span<const uint8_t> items, int words, uint32_t* result);

    int ReadRegister(uint8_t reg, uint16_t* value);
    int WriteRegister(uint8_t reg, uint16_t value);
    // Read back before a second send, as an XOR applied twice undoes itself.
    int XorRegister(uint8_t reg, uint16_t mask);
    int GetFirmwareVersion(uint16_t* version);
    int GetMoraineId(uint32_t* id);

    // Firmware below version 3 resets itself when registers 0-11 are written.
    void SetLowRegistersWritable(bool writable) { lowRegistersWritable_ = writable; }

  protected:
    bool IsIndicator(uint8_t byte) const override { return (byte & 0x80) != 0; }

  private:
    // Sends while the response is missing, at most kCommandAttempts times.
    int Command(std::span<const uint8_t> items, int words, uint32_t* result);

    ResponsePacketVersion1 packet_;
    bool lowRegistersWritable_ = true;
};
