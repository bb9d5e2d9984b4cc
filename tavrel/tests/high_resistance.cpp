/*
 * Captures three 16-bit values, converts them into a one-row matrix and has CheckImageRange judge
 * that matrix. Report prints the same matrix beside its limits, so it depends on an earlier Run.
 */
#include "tavrel/tests/high_resistance.h"

#include <vector>

#include "tavrel/log/writers.h"
#include "tavrel/runner/verdict.h"
#include "tavrel/sensor/report_values.h"

namespace {

constexpr int kHighResistanceValues = 3;

}  // namespace

HighResistanceTest::HighResistanceTest(const TestSettings& settings, const Pellumo::ConfigFile::PairMatrix* limit) {
    ApplySettings(settings);
    testCode_ = 12;
    testName_ = "HighResistanceTest";
    reportType_ = 4;
    // Two bytes per value: 2 * 3 = 6 bytes.
    reportSize_ = 2 * kHighResistanceValues;
    suspendSignalClarity_ = true;
    waitForIdleCommand_ = true;
    sixteenBitValues_ = true;
    rows_ = 1;
    columns_ = kHighResistanceValues;
    failureNotation_ = kNotationRowColumn;
    limit_ = limit;
}

int32_t HighResistanceTest::Run(const std::string& serialNumber) {
    // Made anew before the capture, so a failed one does not leave the previous run's values in
    // Image().
    image_ = std::make_unique<Pellumo::ConfigFile::Matrix>(1, kHighResistanceValues);
    passMap_ = std::make_unique<Pellumo::ConfigFile::BitMatrix>(1, kHighResistanceValues);
    std::vector<uint8_t> report(ReportSize(), 0);
    if (!CaptureOrReport(serialNumber, report)) return kResultFail;
    RawToValues(LittleEndianValues(report), *image_);
    return CheckImageRange();
}

void HighResistanceTest::Report(const std::string&) {
    // There is no image before the first Run, and no table without limits.
    if (limit_ == nullptr || !image_) return;
    LogRangeTable(LogBuffer::Instance(), *limit_, *image_, kHighResistanceValues, 1);
}
