#pragma once

#include <memory>

#include "tplxapi/capture/adapter/brindle_base.h"
#include "tplxapi/capture/protocol/version2.h"

// The second-generation adapter (type 101): information queries, 16-bit registers,
// the monitored value of a packet's channel in every data packet.
class BrindleAdapterVersion2 : public BrindleBase {
  public:
    BrindleAdapterVersion2() : BrindleAdapterVersion2(std::make_unique<BitSerialBrindleVersion2>()) {}
    // The port's thread calls back into this object until the port is closed.
    ~BrindleAdapterVersion2() override { Disconnect(); }
    int GetBrindleType() override { return kBrindleTypeVersion2; }

  protected:
    explicit BrindleAdapterVersion2(std::unique_ptr<BitSerialBrindleVersion2> protocol)
        : protocol_(std::move(protocol)) {}

    BitSerialBrindle& Protocol() override { return *protocol_; }
    std::vector<const char*> Descriptions() const override {
        return {"USB BIT SERIAL BRINDLE VER 2", "USB BIT-SERIAL BRINDLE VER 2"};
    }
    std::span<const uint8_t> WakeUp() const override { return kVersion2WakeUp; }
    void TakePacket() override;
    bool PacketIsData() const override { return !protocol_->Packet().IsResponse(); }
    unsigned PacketChannel() const override { return protocol_->Packet().Channel(); }
    std::array<uint16_t, 9> PacketSamples() const override;
    size_t CopyPacket(uint8_t* out, size_t length) const override;
    int QueryVersionRaw(uint16_t* version) override { return protocol_->GetInformation(2, version); }
    int QueryMoraineRaw(uint32_t* id) override;
    int QueryMaskRevRaw(uint16_t* rev) override;
    int QueryInformation(int id, uint16_t* value) override { return protocol_->GetInformation(id, value); }
    int MonitorBaseRaw(uint16_t* base) override { return protocol_->GetInformation(6, base); }
    int ReadRegisterRaw(uint16_t reg, uint16_t* value) override { return protocol_->ReadRegister(reg, value); }
    int WriteRegisterRaw(uint16_t reg, uint16_t value) override { return protocol_->WriteRegister(reg, value); }
    int XorRegisterRaw(uint16_t reg, uint16_t mask) override { return protocol_->XorRegister(reg, mask); }

    std::unique_ptr<BitSerialBrindleVersion2> protocol_;
};
