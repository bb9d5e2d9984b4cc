/*
 * Captures one full raw capacitance report, turns its bytes into image values and checks them
 * against the limits. Run does the measurement and keeps the image for Report. CaptureImage serves
 * callers that want the image itself: it runs the test through Execute and copies the result out.
 */
#include "tavrel/tests/full_raw.h"

#include <vector>

#include "tavrel/log/writers.h"
#include "tavrel/sensor/report_values.h"
#include "tavrel/runner/verdict.h"

using Pellumo::ConfigFile::Matrix;

FullRawCapacitanceTest::FullRawCapacitanceTest(const TestSettings& settings,
                                               const Pellumo::ConfigFile::PairMatrix* limit) {
    ApplySettings(settings);
    testCode_ = 3;
    testName_ = "FullRawCapacitanceTest";
    reportType_ = 20;
    reportSize_ = 0;
    overrideF55Control3_ = true;
    suspendSignalClarity_ = true;
    waitForIdleCommand_ = true;
    sixteenBitValues_ = true;
    failureNotation_ = kNotationTransmitterReceiverToo;
    limit_ = limit;
}

int32_t FullRawCapacitanceTest::Run(const std::string& serialNumber) {
    // Set again only after a good capture. A failed capture still leaves image_ allocated at full
    // size, so this flag, not image_, tells callers whether anything was measured.
    imageCaptured_ = false;
    rows_ = ReadRowCount(serialNumber);
    columns_ = ReadColumnCount(serialNumber);
    image_ = std::make_unique<Matrix>(rows_, columns_);
    passMap_ = std::make_unique<Pellumo::ConfigFile::BitMatrix>(rows_, columns_);
    if (rows_ == 0 || columns_ == 0) {
        ReportProblem("The sensor reports " + std::to_string(rows_) + " rows and " + std::to_string(columns_) +
                      " columns: there is no image to judge");
        return kResultFail;
    }
    // With reportSize_ at 0 and 16-bit values, 10 rows and 20 columns need 400 bytes.
    std::vector<uint8_t> report(ReportSize(), 0);
    if (!CaptureOrReport(serialNumber, report)) return kResultFail;
    imageCaptured_ = true;
    RawToValues(LittleEndianValues(report), *image_);
    const int32_t result = CheckImageRange();
    MapFailuresToElectrodes(serialNumber);
    return result;
}

void FullRawCapacitanceTest::Report(const std::string& serialNumber) {
    if (limit_ == nullptr || !image_) return;
    LogRangeTable(LogBuffer::Instance(), *limit_, *image_, ElectrodeLabels(ReadReceiverElectrodes(serialNumber)),
                  ElectrodeLabels(ReadTransmitterElectrodes(serialNumber)));
}

int32_t FullRawCapacitanceTest::CaptureImage(const std::string& serialNumber, Matrix& image) {
    // Dropping the old image first means that if Execute ends without Run creating one, the caller
    // gets an empty matrix and not an earlier capture.
    image_.reset();
    imageCaptured_ = false;
    const int32_t code = Execute(serialNumber);
    image = image_ ? *image_ : Matrix();
    return code;
}
