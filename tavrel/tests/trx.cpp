/*
 * Unpacks the report bytes into one flag per pin, then asks the device which electrodes it uses
 * and judges those pins alone. Run stores the flags before any early return, so Report logs the
 * bits of the latest run even when it failed.
 */
#include "tavrel/tests/trx.h"

#include <algorithm>

#include "tavrel/runner/verdict.h"

namespace {

constexpr int kTrxReportBytes = 13;
// Thirteen bytes carry 104 bits, so bits 100 to 103 are logged but not judged.
constexpr size_t kTrxJudgedPins = 100;

}  // namespace

TRXTests::TRXTests(const TestSettings& settings, std::vector<uint8_t> expected) {
    ApplySettings(settings);
    testCode_ = 37;
    testName_ = "TRxToTRxAndTRxToVddTest";
    reportType_ = 26;
    reportSize_ = kTrxReportBytes;
    sixteenBitValues_ = false;
    suspendSignalClarity_ = false;
    waitForIdleCommand_ = true;
    failureNotation_ = kNotationColumn;
    SetExpectedData(std::move(expected));
}

int32_t TRXTests::Run(const std::string& serialNumber) {
    std::vector<uint8_t> report(kTrxReportBytes, 0);
    const bool captured = CaptureOrReport(serialNumber, report);
    measuredBits_.clear();
    for (uint8_t byte : report) {
        const std::vector<bool> bits = ByteToBits(byte);
        // Bytes are appended in report order: pin 19 is bit 3 of byte 2, since 2 * 8 + 3 = 19.
        measuredBits_.insert(measuredBits_.end(), bits.begin(), bits.end());
    }
    if (!captured) return kResultFail;

    ElectrodeList used = ReadReceiverElectrodes(serialNumber);
    const ElectrodeList transmitters = ReadTransmitterElectrodes(serialNumber);
    used.insert(used.end(), transmitters.begin(), transmitters.end());
    std::sort(used.begin(), used.end());
    // A device that names no electrode would pass without a single pin judged.
    if (used.empty()) {
        ReportProblem("The device names no transmitter or receiver electrodes: no pin can be judged");
        return kResultFail;
    }
    std::vector<bool> mask(kTrxJudgedPins, false);
    for (uint8_t electrode : used) {
        // Numbers from 100 up would fall outside the mask; a repeated electrode just sets its flag
        // again.
        if (electrode < kTrxJudgedPins) mask[electrode] = true;
    }
    return CheckBits(mask, measuredBits_, expectedData_, failures_) ? kResultPass : kResultFail;
}

void TRXTests::Report(const std::string&) {
    LogPins(measuredBits_);
}
