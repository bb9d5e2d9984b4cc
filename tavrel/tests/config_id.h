#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "tavrel/runner/base_test.h"

// Compares the 4-byte configuration ID in the device's F34 control 0 with the
// expected "ID" limit.
class ConfigIDTest : public ICommonTest {
  public:
    ConfigIDTest();
    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    const std::string& ReportText() const { return report_; }

  private:
    std::array<uint8_t, 4> expectedId_{};
    std::string report_;
};
