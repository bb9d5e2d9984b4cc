/*
 * Runs one of two pin tests, chosen by the constructor's flag, on a single report byte. Run
 * captures the byte, splits it into bits and lets CheckBits judge those that the expected bytes
 * select. The bits stay in the object for Report to log.
 */
#include "tavrel/tests/gpio.h"

#include <iostream>

#include "tavrel/common/operator_pause.h"
#include "tavrel/runner/verdict.h"

namespace {

constexpr size_t kGpioPins = 8;

}  // namespace

GPIOTest::GPIOTest(const TestSettings& settings, bool opens, std::vector<uint8_t> expected)
    : opens_(opens), out_(&std::cout), in_(&std::cin) {
    ApplySettings(settings);
    testCode_ = opens ? 43 : 42;
    testName_ = opens ? "GpioOpens" : "GpioShorts";
    reportType_ = opens ? 28 : 27;
    suspendSignalClarity_ = false;
    waitForIdleCommand_ = true;
    sixteenBitValues_ = false;
    failureNotation_ = kNotationColumn;
    SetExpectedData(std::move(expected));
}

int32_t GPIOTest::Run(const std::string& serialNumber) {
    rows_ = 1;
    columns_ = 1;
    if (opens_) {
        *out_ << "\n\n Connect the GPIO pins to ground.\n";
        WaitForOperator(*out_, *in_);
    }
    uint8_t report = 0;
    const bool captured = CaptureOrReport(serialNumber, std::span<uint8_t>(&report, 1));
    measuredPins_ = ByteToBits(report);
    int32_t result = kResultFail;
    if (captured) {
        // The opens test looks at the pins expected low, the shorts test at those expected high.
        std::vector<bool> judged(kGpioPins, false);
        for (size_t pin = 0; pin < kGpioPins && pin < expectedData_.size(); ++pin) {
            // With expected bytes {0, 1} the opens test judges pin 0 and the shorts test pin 1;
            // pins past the end of the expected data are not judged.
            judged[pin] = (expectedData_[pin] != 0) != opens_;
        }
        result = CheckBits(judged, measuredPins_, expectedData_, failures_) ? kResultPass : kResultFail;
    }
    // Outside the branch above, so the operator is also told to remove the ground after a failed
    // capture.
    if (opens_) {
        *out_ << "\n Open the GPIO pins.\n";
        WaitForOperator(*out_, *in_);
    }
    return result;
}

void GPIOTest::Report(const std::string&) {
    LogPins(measuredPins_);
}
