#pragma once

// Bench modules with a 30 x 18 sensor behind F54 (transmitter electrodes 2-31,
// receiver electrodes 40-57, one button at transmitter 5 and receiver 42),
// identified once per test program through the HID library.

#include <cstdint>
#include <string>
#include <vector>

#include "support/vbench_process.h"
#include "tavrel/runner/base_test.h"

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
    kModuleCount,
};

inline constexpr int kRows = 30;
inline constexpr int kColumns = 18;
inline constexpr int kFirstTransmitter = 2;
inline constexpr int kFirstReceiver = 40;

// The bench's raw values: 2000 +- 20 thousandths per cell.
inline constexpr double kBase = 2.0;

class SensorBench {
  public:
    // Started and identified on first use; null (with a test failure) when that failed.
    static SensorBench* Get();

    const std::string& Serial(Module module) const { return serials_[module]; }
    // Back to the power-on register image, as after a reset.
    void Reset(Module module);
    orvane::test::VbenchProcess& bench() { return bench_; }
    static std::string Where(Module module) { return "hid:" + std::to_string(static_cast<size_t>(module)); }
    std::vector<uint8_t> Peek(Module module, uint16_t address, size_t count);

    // The whole run frame of a test on a freshly reset module, with what it
    // printed and what it appended to the log (which is then emptied).
    struct FrameRun {
        int32_t code = 0;
        std::string console;
        std::string log;
    };
    FrameRun Execute(IBaseTest& test, Module module);

  private:
    bool Start();

    orvane::test::VbenchProcess bench_;
    std::vector<std::string> serials_ = std::vector<std::string>(kModuleCount);
};

// Register addresses of the scenario's modules.
inline constexpr uint16_t kF01Control0 = 0x0046;
inline constexpr uint16_t kF01Control1 = 0x0047;
inline constexpr uint16_t kF54Command = 0x0218;
inline constexpr uint16_t kF54ReportType = 0x0210;
inline constexpr uint16_t kF55Control3 = 0x0306;

}  // namespace sensor_bench
