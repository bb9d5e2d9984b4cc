#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/threads/event.h"

// What the transport knows of the module's attention line: the level the device
// library last reported and two manual-reset events, asserted and deasserted,
// shared by the transport objects cloned for further MCUs. The level is written
// on the device library's thread and read on the command thread.
namespace rovindel {

class AttentionState {
  public:
    AttentionState();

    // Mode: 0 none, 1 active low, 2 active high (the active record's attention).
    void SetMode(int32_t mode) { mode_.store(mode); }
    int32_t mode() const { return mode_.load(); }

    // The line callback: records the level and moves the events by the mode.
    void OnLine(bool level);
    bool IsAsserted() const;
    // The line taken as inactive: asserted event reset, deasserted set.
    void Clear();
    // 0, or 206 (EErrorTimeout) when the milliseconds pass.
    uint32_t WaitAsserted(uint32_t ms);
    uint32_t WaitDeasserted(uint32_t ms);

    // Another transport's events (a clone for a further MCU).
    void ShareEventsWith(const AttentionState& other);

  private:
    std::atomic<uint8_t> level_{1};
    std::atomic<int32_t> mode_{0};
    std::shared_ptr<platform::Event> asserted_;
    std::shared_ptr<platform::Event> deasserted_;
};

}  // namespace rovindel
