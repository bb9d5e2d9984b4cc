#pragma once

#include <cstdint>
#include <string>

#include "tavrel/sensor/sensor_test.h"

// Captures the full raw capacitance image (report type 20, one signed 16-bit
// value in thousandths per transmitter and receiver crossing) and judges every
// value against its (upper, lower) pair of the "FullRawCapacitance" sheet.
class FullRawCapacitanceTest : public ISensorTest {
  public:
    // The limit is the sheet's pair matrix; the test does not own it.
    FullRawCapacitanceTest(const TestSettings& settings, const Pellumo::ConfigFile::PairMatrix* limit);

    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    // One whole test run (with its verdict, log record and report) whose image
    // is copied into `image` (empty when none was captured).
    int32_t CaptureImage(const std::string& serialNumber, Pellumo::ConfigFile::Matrix& image);
    // Whether the last run captured an image to judge.
    bool ImageCaptured() const { return imageCaptured_; }
    const Pellumo::ConfigFile::Matrix* Image() const { return image_.get(); }

  private:
    bool imageCaptured_ = false;
};
