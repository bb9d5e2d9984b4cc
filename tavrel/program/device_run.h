#pragma once

#include <cstdint>
#include <string>

// One device from start to end: the reflash step, the group of tests, the
// result banner and the log file. Returns the device's overall result.
int32_t RunDevice(const std::string& serialNumber);

// For a shutdown that could not wait for the device run in progress: writes
// that device's log as failed, naming the test it was cut short in and the
// tests done so far, unless the run has written its own. Safe on any thread.
// True when it wrote one.
bool WriteCutShortDeviceLog();
