#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A module is tested only while it runs its firmware, as F01's device status
// (its data register 0) tells: bit 6 clear. One whose bit 6 is set runs its
// bootloader (a firmware write cut short leaves it there) and one whose status
// could not be read has shown nothing: neither is tested, and both fail.
// Answers why, after "the device is not tested: "; empty when bit 6 is clear.
// The low four bits of a bootloader's status name the check that failed:
// 4 configuration CRC, 5 firmware CRC, 6 CRC in progress, 7 guest code CRC.
std::string NotRunningFirmware(std::optional<uint8_t> deviceStatus);
