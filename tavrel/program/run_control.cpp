/*
 * Holds the process-wide state that decides who ends the program and with which code. Device
 * results pass through CodeOf into a first-failure slot, run failures enter it directly, and
 * ExitCode reads that slot before it falls back on the last overall result. The state is atomic,
 * so the main and signal threads can use it without the run lock.
 */
#include "tavrel/program/run_control.h"

#include "tavrel/plan/runner.h"
#include "tavrel/runner/verdict.h"

namespace {

std::atomic<bool>& ShutdownClaimed() {
    static std::atomic<bool> claimed{false};
    return claimed;
}

// 0 while no device failed.
std::atomic<int32_t>& FirstFailure() {
    static std::atomic<int32_t> code{0};
    return code;
}

int32_t CodeOf(int32_t overallResult) {
    return overallResult == kResultPass ? 0 : 1;
}

}  // namespace

std::timed_mutex& RunLock() {
    static std::timed_mutex lock;
    return lock;
}

bool ClaimShutdown() {
    bool expected = false;
    return ShutdownClaimed().compare_exchange_strong(expected, true);
}

void RecordDeviceResult(int32_t overallResult) {
    int32_t none = 0;
    const int32_t code = CodeOf(overallResult);
    // The exchange succeeds only while the slot is 0: after a run failure 5, a device's 1 is
    // dropped.
    if (code != 0) FirstFailure().compare_exchange_strong(none, code);
}

void RecordRunFailure(int32_t code) {
    int32_t none = 0;
    if (code != 0) FirstFailure().compare_exchange_strong(none, code);
}

int32_t ExitCode() {
    const int32_t failure = FirstFailure().load();
    return failure != 0 ? failure : CodeOf(OverallResult().load());
}

std::atomic<bool>& DeviceRunInProgress() {
    static std::atomic<bool> running{false};
    return running;
}

bool FailDeviceRunCutShort() {
    if (!DeviceRunInProgress().load()) return false;
    // Its result must not be the one of the device before it.
    RecordDeviceResult(kResultFail);
    return true;
}

void ForgetDeviceResults() {
    FirstFailure() = 0;
    DeviceRunInProgress() = false;
}
