#pragma once

#include <atomic>

#include "tplxapi/capture/adapter/version2_adapter.h"
#include "tplxapi/capture/frames/frame_block.h"
#include "tplxapi/capture/frames/frame_statistics.h"
#include "tplxapi/capture/protocol/q7740.h"

// The Q7740 adapter (type 102): one channel of twenty samples per packet, frames of
// clusters, and the ASIC's frame block.
class BrindleAdapterQ7740 : public BrindleAdapterVersion2 {
  public:
    // Longest a frame read waits for its clusters in all: a silent adapter must not
    // hold the caller for ever.
    static constexpr uint32_t kDefaultFrameWaitMs = 5000;

    BrindleAdapterQ7740();
    ~BrindleAdapterQ7740() override { Disconnect(); }
    int GetBrindleType() override { return kBrindleTypeQ7740; }
    bool IsFrameCapable() override { return true; }
    EError ReadAsicFrameBlock(FrameBlock* block) override;
    EError WriteAsicFrameBlock(FrameBlock* block) override;
    EError ReadAdcFrame(void* context, size_t capacity, intptr_t value, uint32_t* frameIndex) override;
    EError ReadImagePacket(uint16_t* values, uint32_t* board, uint32_t* frame, uint32_t* cluster,
                           uint32_t* group) override;
    EError ReadImageSubPacket(const uint8_t* packet, uint16_t* values, uint32_t* board, uint32_t* frame,
                              uint32_t* cluster, uint32_t* group) override;

    void SetFrameWaitLimitMs(uint32_t milliseconds) { frameWaitMs_ = milliseconds; }
    const FrameBlock& Geometry() const { return geometry_; }

  protected:
    std::vector<const char*> Descriptions() const override {
        return {"BRINDLE GEN III 1.0", "Transcapacitance Prototype 1"};
    }
    size_t Channels() const override { return 1; }
    size_t ProfileSize() const override { return 20; }
    void TakePacket() override;
    bool PacketIsData() const override { return !Packet().IsResponse(); }
    unsigned PacketChannel() const override { return Packet().Channel(); }
    std::array<uint16_t, 9> PacketSamples() const override;
    size_t CopyPacket(uint8_t* out, size_t length) const override;
    int QueryMaskRevRaw(uint16_t* rev) override;
    void OnTraceOption(intptr_t extra) override;
    bool SetForceFrameBlock(bool on) override {
        forceFrameBlock_ = on;
        return true;
    }

  private:
    const ResponsePacketQ7740& Packet() const {
        return static_cast<const Q7740BrindleVersion1&>(*protocol_).ImagePacket();
    }
    // The next data packet, skipping responses; 6 past the deadline, 507 when a
    // failed read left a text.
    EError NextFramePacket(uint64_t deadline, bool toleratesFailures);

    FrameBlock geometry_{};
    bool forceFrameBlock_ = false;
    uint32_t frameWaitMs_ = kDefaultFrameWaitMs;
    std::atomic<uint32_t> statisticsInterval_{1};
    FrameStatistics statistics_;
};
