/*
 * Resets the device through F01 and passes if the attention callback fires afterwards. The
 * callback and the polling loop share two process-wide atomic flags; both are set and the callback
 * is registered before the reset is written, so that an early attention is not missed.
 */
#include "tavrel/tests/attention.h"

#include "tavrel/device/registry/named_access.h"
#include "tavrel/runner/verdict.h"

namespace {

constexpr int kAttentionPolls = 12;

}  // namespace

std::atomic<uint8_t>& AttentionSeen() {
    static std::atomic<uint8_t> seen{0};
    return seen;
}

std::atomic<uint8_t>& AttentionArmed() {
    static std::atomic<uint8_t> armed{0};
    return armed;
}

void OnAttention() {
    if (AttentionArmed().load() == 1) AttentionSeen().store(1);
}

AttentionTest::AttentionTest() {
    testCode_ = 23;
    testName_ = "AttentionTest";
}

int32_t AttentionTest::Run(const std::string& serialNumber) {
    AttentionSeen().store(0);
    AttentionArmed().store(1);
    SetAttentionCallback(serialNumber, [](IHbx*, const HbxEvent&) { OnAttention(); });
    const uint8_t reset = 1;
    WriteNamedRegister(serialNumber, Registers::kF01Command0, &reset, 1);
    Common::Wait(kResetSleepSeconds);
    ResetTargetOption(serialNumber);
    for (int count = 0; count < kAttentionPolls; ++count) {
        if (AttentionSeen().load() == 1) return kResultPass;
        Common::Wait(pollPeriod_ / 1000.0);
    }
    // One last look catches an attention that arrives during the final wait. Twelve waits of 200
    // ms add about 2.4 seconds to the reset sleep.
    return AttentionSeen().load() == 1 ? kResultPass : kResultFail;
}
