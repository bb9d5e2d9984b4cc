#pragma once

#include <cstdint>

// Flags and failure texts the engine's requests and the transactions built on them share.

// Flags of CTplxApi::SendCmdAndGetResponse.
inline constexpr uint32_t kRequestFlags = 1;
// Bit 1: do not wait for a halted ASIC.
inline constexpr uint32_t kRequestFlagsNoHaltWait = 2;
// Transaction flag: register data travels as 8-bit values.
inline constexpr uint32_t kFlagData8 = 0x4;

inline constexpr const char* kLineTooLongText = "The command line does not fit the bridge's line buffer";
inline constexpr const char* kNoConnectionText = "No connection to the controller";
