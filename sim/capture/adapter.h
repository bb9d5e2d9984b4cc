#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture/commands.h"
#include "capture/config.h"
#include "capture/faults.h"
#include "capture/frames.h"

namespace vbench {

// One capture adapter: an endless stream of sub-packets at its rate (data packets
// carry a running sequence number in their first samples so a reader can tell a
// loss), commands decoded from the host's bytes and answered in the stream, a
// register map and information values, and a record of every write.
// Not thread-safe: the FTDI front's lock guards it.
class CaptureAdapter {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr size_t kWritesKept = 64;

    explicit CaptureAdapter(const CaptureConfig& config);

    const CaptureConfig& config() const { return config_; }

    // One WRITE of the host.
    void Write(const uint8_t* data, size_t size);
    // True when the fault says this WRITE fails (it is not taken then).
    bool TakeWriteFailure();
    // True when the fault says this WRITE's bytes never leave the converter.
    bool TakeTxStuck();
    // The stream bytes due by `now`.
    std::vector<uint8_t> Produce(Clock::time_point now);
    // Nobody has the converter open: the stream runs on without a reader.
    void Idle(Clock::time_point now) { next_due_ = now; }

    void Pause(uint32_t milliseconds, Clock::time_point now) { paused_until_ = now + std::chrono::milliseconds(milliseconds); }
    void SetRate(uint32_t rate) { config_.rate = rate; }
    void SetVersion(uint16_t version) { config_.version = version; }
    void SetFrames(bool on) { config_.frames = on; }
    void SetFault(const CaptureFaultSetting& setting) { fault_ = setting; }
    const CaptureFaultSetting& Fault() const { return fault_; }
    std::optional<uint16_t> Register(uint16_t address) const;
    void SetRegister(uint16_t address, uint16_t value) { registers_[address] = value; }
    void Restore();

    // "generation=v2 rate=5000 sent=... data=... commands=... bad_parity=... wakeups=... writes=... paused=no fault=none"
    std::string Describe(Clock::time_point now) const;
    // The kept writes, oldest first, each as hexadecimal ("E0E0C0 C09220C48000").
    std::string Writes() const;

  private:
    std::vector<uint8_t> DataPacket();
    std::vector<uint8_t> FaultPacket();
    std::vector<uint8_t> LookalikeTail(const std::vector<uint8_t>& response);
    std::vector<uint8_t> DataLookalike();
    void RespondVersion1(uint8_t code, std::array<uint8_t, 3> bytes = {});
    void RespondPacket(bool response, uint8_t status, uint16_t value);
    void TakeVersion1Item(const Version1Item& item);
    void TakeCommandPacket(const CommandPacketFields& fields);
    bool IsWakeUp(const std::vector<uint8_t>& bytes) const;

    CaptureConfig config_;
    const CaptureConfig initial_;
    Clock::time_point next_due_;
    std::optional<Clock::time_point> paused_until_;
    std::deque<std::vector<uint8_t>> responses_;
    std::map<uint16_t, uint16_t> registers_;
    CaptureFaultSetting fault_;
    Q7740FrameStream frames_;
    Version1ItemDecoder items_;
    std::vector<uint8_t> sequence_;  // first-generation items of the current command
    bool sequence_unanswered_ = false;
    CommandPacketDecoder packets_;
    std::deque<std::vector<uint8_t>> writes_;
    uint32_t data_sequence_ = 0;
    uint64_t sent_ = 0;
    uint64_t commands_ = 0;
    uint64_t bad_parity_ = 0;
    uint64_t wakeups_ = 0;
    uint64_t write_count_ = 0;
};

}  // namespace vbench
