#pragma once

#include <cstdint>
#include <string>

// One device from start to end: the reflash step, the group of tests, the
// result banner and the log file. Returns the device's overall result.
int32_t RunDevice(const std::string& serialNumber);

// For a shutdown that could not wait for the device run in progress: writes
// that device's log as failed, naming what cut it short (`cause`, such as "a
// console close"), the test it was cut short in and the tests done so far,
// unless the run has written its own. Safe on any thread. True when it wrote one.
bool WriteCutShortDeviceLog(const std::string& cause);

// A device that could not be set up (in use by another process, or its link
// failed) was not tested: its log says why and that it fails. True when written.
bool WriteSkippedDeviceLog(const std::string& serialNumber, const std::string& module, const std::string& reason);
