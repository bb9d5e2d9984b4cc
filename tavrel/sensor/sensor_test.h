#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tavrel/runner/base_test.h"
#include "tavrel/sensor/electrodes.h"

// A test that measures the sensor through F54 reports. Begin applies the
// test's settings (CBC off, no sleep, a narrowed interrupt enable) and End
// puts back what Begin changed, or resets the device.
class ISensorTest : public IBaseTest {
  public:
    bool Begin(const std::string& serialNumber) override;
    void End(const std::string& serialNumber) override;

    // Captures one report of the test's type into the buffer, which must hold
    // ReportSize() bytes: 0, or the failing step's code with CaptureError()
    // saying what failed.
    int32_t CaptureReport(const std::string& serialNumber, std::span<uint8_t> buffer);
    // Asks for the report and reads it (the report type is already selected).
    int32_t GetReport(const std::string& serialNumber, std::span<uint8_t> buffer);
    const std::string& CaptureError() const { return captureError_; }

    // The report size, or rows x columns (doubled for 16-bit values) when it is 0.
    size_t ReportSize() const;

  protected:
    // Captures into a zero-filled buffer; on failure the message goes to the
    // console and the log, and false tells the test to fail without judging.
    bool CaptureOrReport(const std::string& serialNumber, std::span<uint8_t> buffer);
    // A problem that fails the test, on the console and in the log.
    void ReportProblem(const std::string& message);
    // The failures' image positions as electrode numbers.
    void MapFailuresToElectrodes(const std::string& serialNumber);
    // Measured pins against the expected data in the log's flag table.
    void LogPins(const std::vector<bool>& measured) const;

  private:
    void FailCapture(const std::string& message) { captureError_ = message; }
    void WriteBackF55Control3(const std::string& serialNumber, std::span<const uint8_t> saved);

    std::string captureError_;
    // Whether Begin could read what End writes back.
    bool noSleepSaved_ = false;
    bool interruptEnableSaved_ = false;
};
