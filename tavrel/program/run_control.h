#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// What the main thread and the signal thread share: the run lock, held by the
// main thread while it touches the devices, and the claim on the shutdown.
std::timed_mutex& RunLock();

// True for the one caller that may shut the program down.
bool ClaimShutdown();

// Notes a device's overall result; the first device that did not pass decides the exit code.
void RecordDeviceResult(int32_t overallResult);
// A failure of the run itself (its code, not 0), told as the exit code unless
// a device failed first.
void RecordRunFailure(int32_t code);
// 0 when every device run passed and the last group passed, else the first
// failing device's code (1).
int32_t ExitCode();
// Set by the main thread from the start of a device run until its result is
// recorded: a shutdown that cannot wait for the run fails that device.
std::atomic<bool>& DeviceRunInProgress();
// After a close that could not wait for the device run in progress: that
// device fails. True when there was one.
bool FailDeviceRunCutShort();
// For tests: forgets the devices recorded.
void ForgetDeviceResults();
