/*
 * Turns a device status byte into the reason for not testing the device; an unreadable status is a
 * reason too.
 */
#include "tavrel/runner/run_mode.h"

#include <cstdio>

namespace {

constexpr uint8_t kInBootloader = 0x40;

const char* FailedCheck(uint8_t status) {
    // The mask drops the bootloader bit: status 0x45 gives 5, the firmware CRC.
    switch (status & 0x0F) {
        case 4: return ", configuration CRC failed";
        case 5: return ", firmware CRC failed";
        case 6: return ", CRC in progress";
        case 7: return ", guest code CRC failed";
        default: return "";
    }
}

}  // namespace

std::string NotRunningFirmware(std::optional<uint8_t> deviceStatus) {
    if (!deviceStatus) {
        return "its device status (F$01 data 0) could not be read, so nothing shows that it runs its firmware";
    }
    if ((*deviceStatus & kInBootloader) == 0) return {};
    // A byte prints as four characters, so with the terminator it needs five of these eight.
    char status[8];
    std::snprintf(status, sizeof status, "0x%02X", *deviceStatus);
    return std::string("it is in its bootloader (device status ") + status + FailedCheck(*deviceStatus) +
           ") and runs no firmware; a run with the flash step writes its firmware whole";
}
