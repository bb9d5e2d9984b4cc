#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "tavrel/common/timeout.h"
#include "tavrel/runner/base_test.h"

// Checks that the device raises attention after a reset through F01.
class AttentionTest : public ICommonTest {
  public:
    static constexpr int32_t kPollPeriodMs = 200;
    static constexpr double kResetSleepSeconds = 5.0;

    AttentionTest();
    int32_t Run(const std::string& serialNumber) override;

  private:
    int32_t pollPeriod_ = kPollPeriodMs;
    Common::WinTimeout timer_;
};

// The process-wide flags the attention callback shares with the test; the
// callback runs on a board or library thread.
std::atomic<uint8_t>& AttentionSeen();
std::atomic<uint8_t>& AttentionArmed();
// The attention callback: marks attention seen while armed.
void OnAttention();
