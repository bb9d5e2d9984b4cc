#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrel/sensor/sensor_test.h"

// The guard-pin short test ("GuardPinShort", report type 50): thirteen bytes,
// one per guard pin, each compared with its expected byte.
class GuardPinShortTest : public ISensorTest {
  public:
    GuardPinShortTest(const TestSettings& settings, std::vector<uint8_t> expected);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    const std::vector<bool>& MeasuredPins() const { return measuredPins_; }

  private:
    std::vector<bool> measuredPins_;
};
