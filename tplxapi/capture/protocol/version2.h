#pragma once

#include <span>

#include "tplxapi/capture/protocol/bit_serial_brindle.h"
#include "tplxapi/capture/protocol/packets.h"
#include "tplxapi/capture/usb/stream_interface.h"

// The second-generation adapter (type 101): 0xA5 and 18 bytes whose XOR is 0.
class BitSerialBrindleVersion2 : public BitSerialBrindle {
  public:
    using BitSerialBrindle::BitSerialBrindle;

    int readSubPacketOnce() override;
    const ResponsePacketVersion2& Packet() const { return packet_; }

    int ReadRegister(uint16_t address, uint16_t* value);
    int WriteRegister(uint16_t address, uint16_t value);
    // An XOR applied twice undoes itself: when its response is lost the register is
    // read back to tell whether it was applied before it is sent again.
    int XorRegister(uint16_t address, uint16_t mask);
    int GetInformation(int publicId, uint16_t* value);

  protected:
    bool IsIndicator(uint8_t byte) const override { return byte == 0xA5; }
    bool PacketIsResponse() const override { return packet_.IsResponse(); }
    uint8_t PacketStatusCode() const override { return packet_.StatusCode(); }
    uint16_t PacketValue() const override { return packet_.Value(); }

    // Reads one packet of bytes.size() bytes after its indicator, moving to an
    // indicator inside it when the check fails. A packet that answers a command is
    // taken only when no data packet can be read in its bytes (answer_window.h);
    // otherwise the reader goes on from the next indicator inside it.
    int ReadCheckedPacket(std::span<uint8_t> bytes);
    // A response, or a status code other than an ordinary data packet's.
    bool ClaimsAnswer() const;
    // The bytes after the window, peeked and left in the stream, do not show a data
    // packet in it (TakenAsAnswer).
    bool AnswerStandsUp(std::span<const uint8_t> window);
    static constexpr size_t kMaxLookAhead = ResponsePacketQ7740::kBytes + 1;
    static_assert(kMaxLookAhead <= kPortLookAheadBytes, "the port must reach the packet after an answer");
    // A port failure inside a packet.
    virtual int PortFailure(int result);
    virtual void OnPacketAccepted() {}
    virtual int FeedPacketToFillDetector(std::span<const uint8_t>) { return 0; }

  private:
    ResponsePacketVersion2 packet_;
};
