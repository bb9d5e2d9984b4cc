#pragma once

#include <cstdint>
#include <string>

#include "tavrel/sensor/sensor_test.h"

// Captures the high resistance report (report type 4: three signed 16-bit
// values in thousandths) and judges each against its pair of the
// "HighResistance" sheet.
class HighResistanceTest : public ISensorTest {
  public:
    // The limit is the sheet's pair matrix; the test does not own it.
    HighResistanceTest(const TestSettings& settings, const Pellumo::ConfigFile::PairMatrix* limit);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    const Pellumo::ConfigFile::Matrix* Image() const { return image_.get(); }
};
