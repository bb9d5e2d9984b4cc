#pragma once

// Bench modules with a 30 x 18 sensor behind F54 (transmitter electrodes 2-31,
// receiver electrodes 40-57, one button at transmitter 5 and receiver 42), one
// HID device on USB each, with serial number TVR-SENSOR-<module> and build ID
// 0x5000 + module.

#include <cstddef>
#include <cstdint>
#include <string>

namespace sensor_bench {

enum Module : size_t {
    kHealthy,
    kOpenTransmitter,    // transmitter row 4 open
    kShortedReceivers,   // receiver columns 2 and 3 shorted
    kHighResistance,     // transmitter row 7 fades along its length; the high resistance report reads high
    kStuckCommand,       // F54 command bits never clear
    kShortReport,        // F12 says 30 rows, the sensor has 29: the report is short
    kNotMeasured,        // F54 query 10 bit 0 set
    kPinFaults,          // healthy image; GPIO pin 1 open, GPIO pin 2 shorted, guard pin 4 and electrode pin 10 shorted
    kNoElectrodeLists,   // F55 without its electrode lists (query 2 bit 0 clear)
    kModuleCount,
};

inline constexpr int kRows = 30;
inline constexpr int kColumns = 18;
inline constexpr int kFirstTransmitter = 2;
inline constexpr int kFirstReceiver = 40;

// The bench's raw values: 2000 +- 20 thousandths per cell.
inline constexpr double kBase = 2.0;

// Register addresses of the scenario's modules.
inline constexpr uint16_t kF01Control0 = 0x0046;
inline constexpr uint16_t kF01Control1 = 0x0047;
inline constexpr uint16_t kF54Command = 0x0218;
inline constexpr uint16_t kF54ReportType = 0x0210;
inline constexpr uint16_t kF55Control3 = 0x0306;

// The scenario text of every module, in Module order.
std::string SensorScenario();

}  // namespace sensor_bench
