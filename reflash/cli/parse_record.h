#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rovindel/rovindel.h"

// What the command line asks for, filled by the parser and read by the checks,
// the settings step and the run. Values are kept as their argument texts until
// the settings step reads them, so its messages can show them as given.
namespace reflash {

enum Command : int {
    kCommandNone = 0,
    kCommandReadConfig = 1,
    kCommandWriteConfig = 2,
    kCommandCrcCheck = 3,
    kCommandFirmwareUpdate = 4,
    kCommandReadInfo = 5,
    kCommandLockdown = 6,
    kCommandQuerySensorId = 7,
};

// Physical protocol numbers of the engine.
enum Protocol : int {
    kProtocolI2c = 1,
    kProtocolSpi = 2,
    kProtocolPs2 = 3,
    kProtocolUsb = 4,
    kProtocolSmbus = 6,
    kProtocolNative = 7,
    kProtocolHidOverI2c = 8,
    kProtocolHidOverUsb = 9,
};

// "-imageMoraineCheck true" uses this threshold.
inline constexpr int32_t kDefaultImageThreshold = 1526900;

struct ParseRecord {
    int command = kCommandNone;
    std::optional<std::string> commandArgument;
    // "-Wconfig <file>": the configuration block to write once the settings are passed.
    std::optional<std::string> wconfigFile;
    int protocol = kProtocolI2c;

    // Up to two each: user mode first, then bootloader.
    std::vector<std::string> addresses;
    std::vector<std::string> attention;
    std::vector<std::string> pullups;
    std::vector<std::string> spiModes;
    std::vector<std::string> slaveSelects;

    std::optional<std::string> speed, target, bitRate, byteDelay, vdd, vio, vled, vtx, serialNumber;
    std::optional<std::string> eraseTimeout, eraseDelay, resetDelay, busSelect, bulkBlock, transaction;
    std::optional<std::string> networkAddress, port, lumeTarget;

    bool turbo = false;
    bool calculateCrc = false;
    bool inSystem = false;
    bool exitAfterReset = false;
    bool download = false;
    bool moraineGiven = false;
    bool internalDebug = false;
    bool imageCheck = false;
    bool usageError = false;

    int32_t imageThreshold = 0;
    std::optional<uint16_t> pinMask;
    std::optional<uint16_t> pullupMask;

    // Commands that take an image file or a build number.
    bool TakesImage() const {
        return command == kCommandWriteConfig || command == kCommandCrcCheck || command == kCommandFirmwareUpdate ||
               command == kCommandLockdown;
    }
};

}  // namespace reflash
