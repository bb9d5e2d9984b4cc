#pragma once

#include <atomic>
#include <cstdint>

#include "platform/threads/event.h"
#include "tplx/tplx_error.h"

// The pull-style attention listener: the engine's own line function stores the
// level and signals; a caller waits for the next change.
class AttentionListener {
  public:
    AttentionListener() = default;
    AttentionListener(const AttentionListener&) = delete;
    AttentionListener& operator=(const AttentionListener&) = delete;

    // Makes the listener usable. Again later it keeps the same event, and a
    // change already signalled stays signalled.
    void Initialize() { initialized_.store(true); }
    bool IsInitialized() const { return initialized_.load(); }

    // A line change (on the delivering thread).
    void OnLevel(bool high);

    // Waits for the next change: 45 before Initialize, 206 when none comes in
    // time, else 0 with the level of the last change (true: high) when asked.
    EError Wait(uint32_t timeoutMs, bool* level);

  private:
    std::atomic<bool> initialized_{false};
    std::atomic<bool> level_{false};
    platform::Event changed_{platform::EventReset::kAuto};
};
