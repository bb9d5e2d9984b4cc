#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "module/config.h"

namespace vbench {

// The F54 analog-test function of a module whose PDT lists function 0x54: command register 0
// (bit 0 get report, bit 1 force calibration, bit 2 force update: they clear themselves once the
// command is done, after the sensor's command delay, or never in the stuck mode), data 0 the report
// type, data 1-2 the report index (little-endian), and data 3 the report data as a FIFO: every
// read at its one address answers the next report bytes. A get-report of a type the sensor does
// not produce leaves an empty report and the report type 0. Until the first get report after a
// reset the report data is a plain register. Query and control registers are plain bytes from the
// scenario.
class AnalogFunction {
  public:
    AnalogFunction(const SensorConfig& sensor, const PdtFunction& f54);

    // A write of `count` bytes from `address` has been stored in the image.
    void AfterWrite(uint16_t address, size_t count, std::vector<uint8_t>* image);
    // Before a read: command bits whose time has come clear themselves.
    void BeforeRead(std::vector<uint8_t>* image);
    // A read that starts at the report data takes its bytes from the FIFO.
    void OverrideRead(uint16_t start, std::vector<uint8_t>* bytes);
    // A read of the report data that runs past the report's end is not acknowledged.
    bool ReadRunsPast(uint16_t address, size_t count) const;
    // Power-up and reset: no command pending, no report.
    void Reset();

    uint16_t command_register() const { return command_; }
    uint16_t report_data_register() const { return static_cast<uint16_t>(data_ + 3); }
    uint64_t reports() const { return reports_; }

  private:
    SensorConfig sensor_;
    uint16_t command_ = 0;
    uint16_t data_ = 0;
    bool pending_ = false;
    bool reported_ = false;  // a get report since the last reset
    std::chrono::steady_clock::time_point issued_{};
    std::vector<uint8_t> report_;
    size_t position_ = 0;
    uint64_t reports_ = 0;
};

}  // namespace vbench
