#pragma once

#include "tplxapi/capture/protocol/fill_detector.h"
#include "tplxapi/capture/protocol/version2.h"

// The Q7740 adapter (type 102): 0xA5 and 50 big-endian bytes with frame, cluster and
// group fields; an overflow of its buffer shows as a run of 0xFF bytes.
class Q7740BrindleVersion1 : public BitSerialBrindleVersion2 {
  public:
    using BitSerialBrindleVersion2::BitSerialBrindleVersion2;

    int readSubPacketOnce() override;
    const ResponsePacketQ7740& ImagePacket() const { return packet_; }
    const FillDetector& Fill() const { return fill_; }

  protected:
    bool IsFillByte(uint8_t byte) const override { return byte == 0xFF; }
    int FeedFillDetector(uint8_t byte) override { return fill_.Feed(byte, status_ != 0); }
    bool PacketIsResponse() const override { return packet_.IsResponse(); }
    uint8_t PacketStatusCode() const override { return packet_.StatusCode(); }
    uint16_t PacketValue() const override { return packet_.Value(); }
    int MaxResponseSubPackets() const override { return 10000; }
    bool HasFrameBlocks() const override { return true; }
    int PortFailure(int result) override;
    void OnPacketAccepted() override { fill_.count = 0; }
    int FeedPacketToFillDetector(std::span<const uint8_t> bytes) override;

  private:
    ResponsePacketQ7740 packet_;
    FillDetector fill_;
};
