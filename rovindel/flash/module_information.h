#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// What ReadModuleInformation learns about a module, per MCU, in UI and
// bootloader mode; the value getters answer from it.
namespace rovindel {

// The bootloader's identity as its 25-byte record holds it.
struct BootloaderInformation {
    uint8_t productId[11] = {};  // 10 bytes and a zero
    uint8_t family = 0;
    uint8_t firmwareRevision = 0;
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t bootId[3] = {};      // 2 bytes and a zero
    uint8_t build[3] = {};       // F01 query 18-20 in bootloader mode
    int32_t buildId = -1;        // -1 when unknown
};

struct McuInformation {
    bool multiMcu = false;
    bool slave = false;
    bool inBootloader = false;
    bool unlocked = false;
    uint8_t productId[11] = {};  // 10 bytes and a zero
    std::optional<std::array<uint8_t, 4>> configId;  // when the flash properties announce one
    uint8_t family = 0;
    uint8_t firmwareRevision = 0;
    BootloaderInformation bootloader;
    uint32_t buildNumber = 0;
    std::vector<uint8_t> publicFunctions;
    std::vector<uint8_t> privateFunctions;
    std::optional<uint16_t> packageId;
    std::optional<uint16_t> packageRevision;
    std::optional<uint16_t> maskRevision;
    std::optional<std::array<uint8_t, 17>> toolId;      // 16 bytes and a zero
    std::optional<std::array<uint8_t, 17>> firmwareId;  // 16 bytes and a zero
};

struct ModuleInformation {
    uint8_t deviceStatus = 0;
    uint8_t interruptStatus = 0;
    uint32_t firstMcu = 0;
    uint32_t endMcu = 1;
    uint32_t mcuCount = 1;
    std::vector<McuInformation> mcus;
};

// The range of MCUs a command works on: one MCU, the chosen one or the first.
struct McuRange {
    uint32_t first = 0;
    uint32_t end = 1;
    uint32_t count = 1;
};

}  // namespace rovindel
