#pragma once

#include <cstdint>
#include <string>

// The commands of F54 command register 0: bit 0 get report, bit 1 force
// calibration, bit 2 force update. The device clears a bit when it is done.
inline constexpr uint8_t kF54GetReport = 0x01;
inline constexpr uint8_t kF54ForceCal = 0x02;
inline constexpr uint8_t kF54ForceUpdate = 0x04;
// How long a command may take, and how often its bits are polled (seconds).
inline constexpr double kF54CommandTimeLimit = 2.0;
inline constexpr double kF54CommandPollPeriod = 0.002;

// Sets the bit, waits until the device clears it, then lets the device settle
// for a second. The wait's result.
int32_t ForceUpdate(const std::string& serialNumber);
int32_t ForceCal(const std::string& serialNumber);

// Whether the get-report bit reads 0; false when the register cannot be read.
bool IsGetReportClear(const std::string& serialNumber);

// Polls until no command is pending (at most 200 polls, 20 ms apart); false when one still is.
bool WaitCommandIdle(const std::string& serialNumber);
