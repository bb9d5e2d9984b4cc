/*
 * Captures one byte per guard pin and takes the verdict from CheckBytes, which compares them with
 * the expected bytes. Run keeps the pins as flags for Report to log.
 */
#include "tavrel/tests/guard_pin.h"

#include "tavrel/runner/verdict.h"

namespace {

constexpr int kGuardPins = 13;

}  // namespace

GuardPinShortTest::GuardPinShortTest(const TestSettings& settings, std::vector<uint8_t> expected) {
    ApplySettings(settings);
    testCode_ = 50;
    testName_ = "GuardPinShort";
    reportType_ = 50;
    rows_ = 1;
    columns_ = kGuardPins;
    sixteenBitValues_ = false;
    suspendSignalClarity_ = false;
    waitForIdleCommand_ = true;
    failureLabel_ = "Guard Pin- ";
    failureNotation_ = kNotationLabel;
    SetExpectedData(std::move(expected));
}

int32_t GuardPinShortTest::Run(const std::string& serialNumber) {
    std::vector<uint8_t> report(kGuardPins, 0);
    const bool captured = CaptureOrReport(serialNumber, report);
    measuredPins_.clear();
    // Any nonzero byte becomes a set pin in the log, while the verdict works on the bytes
    // themselves.
    for (uint8_t byte : report) measuredPins_.push_back(byte != 0);
    passMap_ = std::make_unique<Pellumo::ConfigFile::BitMatrix>(1, kGuardPins);
    // The pins and pass map are replaced before this exit, so a failed capture leaves none from an
    // earlier run.
    if (!captured) return kResultFail;
    return CheckBytes(expectedData_, report, kGuardPins, *passMap_, failures_);
}

void GuardPinShortTest::Report(const std::string&) {
    LogPins(measuredPins_);
}
