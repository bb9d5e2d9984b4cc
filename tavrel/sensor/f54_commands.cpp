/*
 * Gives the F54 force commands and watches the command register's bits. ForceUpdate and ForceCal
 * share one path that sets a bit, waits and then pauses, while the other two functions only read
 * the register.
 */
#include "tavrel/sensor/f54_commands.h"

#include "platform/threads/clock.h"
#include "tavrel/device/registry/named_access.h"
#include "tavrel/device/result.h"

namespace {

int32_t ForceCommand(const std::string& serialNumber, uint8_t bit) {
    // The command register's other bits go back as they are.
    uint8_t value = 0;
    // After a failed read the command is sent with its own bit alone. Otherwise 0x08 with bit 0x04
    // is written as 0x0C.
    if (ReadNamedRegister(serialNumber, Registers::kF54Command0, &value, 1) != kTavrelSuccess) value = 0;
    const int32_t status = WriteCommandAndWait(serialNumber, static_cast<uint8_t>(value | bit), kF54CommandTimeLimit,
                                               kF54CommandPollPeriod);
    // The device needs this long before its measurements follow the new settings.
    constexpr uint32_t kSettleMs = 1000;
    // The pause follows a failed wait too, so each force command takes at least a second.
    platform::Sleep(kSettleMs);
    return status;
}

}  // namespace

int32_t ForceUpdate(const std::string& serialNumber) {
    return ForceCommand(serialNumber, kF54ForceUpdate);
}

int32_t ForceCal(const std::string& serialNumber) {
    return ForceCommand(serialNumber, kF54ForceCal);
}

bool IsGetReportClear(const std::string& serialNumber) {
    uint8_t value = 0;
    if (ReadNamedRegister(serialNumber, Registers::kF54Command0, &value, 1) != kTavrelSuccess) return false;
    return (value & kF54GetReport) == 0;
}

bool WaitCommandIdle(const std::string& serialNumber) {
    constexpr int kPolls = 200;
    constexpr uint32_t kPollMs = 20;
    constexpr uint8_t kCommandBits = kF54GetReport | kF54ForceCal | kF54ForceUpdate;
    for (int poll = 0; poll < kPolls; ++poll) {
        // Starts as all commands pending; a failed read just uses up one poll.
        uint8_t value = kCommandBits;
        const bool read = ReadNamedRegister(serialNumber, Registers::kF54Command0, &value, 1) == kTavrelSuccess;
        // Sleeps even when the register is already idle; giving up takes at least 200 x 20 ms, or
        // 4 seconds.
        platform::Sleep(kPollMs);
        if (read && (value & kCommandBits) == 0) return true;
    }
    return false;
}
