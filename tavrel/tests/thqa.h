#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavrel/runner/base_test.h"

// Compares the 256-byte THQA blob in the device's F34 control 1 with the
// expected "Blob" limit.
class THQATest : public ICommonTest {
  public:
    static constexpr size_t kBlobSize = 256;

    THQATest();
    int32_t Run(const std::string& serialNumber) override;
    void Report(const std::string& serialNumber) override;

    const std::string& ReportText() const { return report_; }

  private:
    std::string report_;
};

// The report's dump: eight blanks and sixteen bytes a line in upper-case
// hexadecimal; a last line holds what is left.
std::string ThqaLines(const std::vector<uint8_t>& bytes);
