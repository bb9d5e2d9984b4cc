#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "tavrel/sensor/sensor_test.h"

// The GPIO opens test ("GpioOpens", report type 28, with the pins grounded by
// the operator: pins expected low must read 0) and the GPIO shorts test
// ("GpioShorts", report type 27: pins expected high must read 1), on one byte
// whose bit k is pin k. Pins expected otherwise are not judged.
class GPIOTest : public ISensorTest {
  public:
    // `expected`: one byte per pin, 0 low, anything else high.
    GPIOTest(const TestSettings& settings, bool opens, std::vector<uint8_t> expected);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    // Where the operator's instructions go and the Enter comes from (standard output and input by default).
    void SetConsole(std::ostream& out, std::istream& in) {
        out_ = &out;
        in_ = &in;
    }
    const std::vector<bool>& MeasuredPins() const { return measuredPins_; }

  private:
    bool opens_;
    std::vector<bool> measuredPins_;
    std::ostream* out_;
    std::istream* in_;
};
