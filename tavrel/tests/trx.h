#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrel/sensor/sensor_test.h"

// The transmitter/receiver short test ("TRxToTRxAndTRxToVddTest", report type
// 26): thirteen bytes in which bit k is electrode pin k. Only the pins the
// device uses as transmitter or receiver electrodes (0-99) are judged, each
// against its expected bit.
class TRXTests : public ISensorTest {
  public:
    // `expected`: one byte per pin from pin 0, 0 for a clear bit.
    TRXTests(const TestSettings& settings, std::vector<uint8_t> expected);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    const std::vector<bool>& MeasuredBits() const { return measuredBits_; }

  private:
    std::vector<bool> measuredBits_;
};
