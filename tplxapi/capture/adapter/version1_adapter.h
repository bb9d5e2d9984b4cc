#pragma once

#include "tplxapi/capture/adapter/brindle_base.h"
#include "tplxapi/capture/protocol/version1.h"

// The first-generation adapter (type 100): 8-bit registers, commands as item
// sequences, monitored values inside channel-2 data packets.
class BrindleAdapterVersion1 : public BrindleBase {
  public:
    BrindleAdapterVersion1() = default;
    // The port's thread calls back into this object until the port is closed.
    ~BrindleAdapterVersion1() override { Disconnect(); }
    int GetBrindleType() override { return kBrindleTypeVersion1; }

  protected:
    BitSerialBrindle& Protocol() override { return protocol_; }
    std::vector<const char*> Descriptions() const override { return {"USB BIT-SERIAL BRINDLE VER 1"}; }
    std::span<const uint8_t> WakeUp() const override { return kVersion1WakeUp; }
    void TakePacket() override;
    bool PacketIsData() const override { return protocol_.Packet().IsData(); }
    unsigned PacketChannel() const override { return protocol_.Packet().Channel(); }
    std::array<uint16_t, 9> PacketSamples() const override;
    size_t CopyPacket(uint8_t* out, size_t length) const override;
    int QueryVersionRaw(uint16_t* version) override { return protocol_.GetFirmwareVersion(version); }
    int QueryMoraineRaw(uint32_t* id) override { return protocol_.GetMoraineId(id); }
    int QueryMaskRevRaw(uint16_t* rev) override;
    int QueryInformation(int, uint16_t*) override { return kCaptureMissing; }
    bool HasInformationQuery() const override { return false; }
    int MonitorBaseRaw(uint16_t* base) override;
    int EnableMonitoring(bool on) override;
    int ReadRegisterRaw(uint16_t reg, uint16_t* value) override;
    int WriteRegisterRaw(uint16_t reg, uint16_t value) override;
    int XorRegisterRaw(uint16_t reg, uint16_t mask) override;
    void OnVersionKnown() override { protocol_.SetLowRegistersWritable(VersionRecord().lowRegistersWritable); }

  private:
    bool RegisterFits(uint16_t reg);

    BitSerialBrindleVersion1 protocol_;
    std::array<uint16_t, ResponsePacketVersion1::kWords> words_{};
    uint16_t monitorBase_ = 0;
};
